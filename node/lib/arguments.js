// SPDX-License-Identifier: MIT
'use strict';
// Argument checks, with the TypeErrors and codes of Node's own APIs.

// What the messages say of the value received: its type, never the value,
// which may be a key or a text passed in the wrong place.
function received(value) {
    if (value === null || value === undefined) {
        return ` Received ${value}`;
    }
    if (typeof value === 'object') {
        const name = Object.getPrototypeOf(value)?.constructor?.name;
        return typeof name === 'string' && name !== '' ? ` Received an instance of ${name}` : ' Received type object';
    }
    return ` Received type ${typeof value}`;
}

function nodeError(Type, code, message) {
    const error = new Type(message);
    error.code = code;
    Error.captureStackTrace(error, nodeError);
    return error;
}

function invalidType(what, expected, value) {
    return nodeError(TypeError, 'ERR_INVALID_ARG_TYPE', `The ${what} must be ${expected}.${received(value)}`);
}

const kBytes = 'of type string or an instance of Buffer or Uint8Array';

// A string that UTF-16 holds but UTF-8 cannot: a lone surrogate, which
// would become U+FFFD on its way to the addon.
const isWellFormed = String.prototype.isWellFormed
    ? (text) => text.isWellFormed()
    : (text) => !/\p{Surrogate}/u.test(text); // Node.js 18

// The argument's name: `name`, or item `index` of it.
const nameOf = (name, index) => (index === undefined ? name : `${name}[${index}]`);

function checkWellFormed(name, value, index) {
    if (typeof value === 'string' && !isWellFormed(value)) {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            `The "${nameOf(name, index)}" argument holds a lone surrogate, which UTF-8 cannot encode`,
        );
    }
}

// A token or token lines: a string (its characters) or a Uint8Array; with
// `index`, item `index` of the argument `name`.
function checkToken(name, value, index) {
    if (typeof value !== 'string' && !(value instanceof Uint8Array)) {
        throw invalidType(`"${nameOf(name, index)}" argument`, kBytes, value);
    }
}

// A text, key or text lines: a string (taken as UTF-8, so whole characters
// only) or a Uint8Array.
function checkBytes(name, value, index) {
    checkToken(name, value, index);
    checkWellFormed(name, value, index);
}

function checkArray(name, value) {
    if (!Array.isArray(value)) {
        throw invalidType(`"${name}" argument`, 'an instance of Array', value);
    }
}

function checkInstance(name, value, Type, has) {
    if (!has(value)) {
        throw invalidType(`"${name}" argument`, `an instance of ${Type.name}`, value);
    }
}

// The option `name` of `options`, or `fallback`: own properties only, so
// that nothing set on Object.prototype changes a call.
function ownOption(options, name, fallback) {
    return Object.hasOwn(options, name) ? options[name] : fallback;
}

function optionsOf(options) {
    if (options === undefined) {
        return {};
    }
    if (options === null || typeof options !== 'object') {
        throw invalidType('"options" argument', 'of type object', options);
    }
    return options;
}

// { lenient: boolean, texts: 'utf8' | 'printable' | null } of a
// constructor, unchecked against each other: the C interface refuses a
// class with lenient as it refuses any flags it does not know.
function keyingOf(options) {
    const given = optionsOf(options);
    const lenient = ownOption(given, 'lenient', false);
    if (typeof lenient !== 'boolean') {
        throw invalidType('"options.lenient" property', 'of type boolean', lenient);
    }
    const texts = ownOption(given, 'texts', null) ?? null;
    if (texts !== null && texts !== 'utf8' && texts !== 'printable') {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            `The property 'options.texts' must be one of: 'utf8', 'printable', null.${received(texts)}`,
        );
    }
    return { lenient, texts };
}

// { errors: 'throw' | 'null' } of a Many call: true for 'null'.
function nullsOf(options) {
    const errors = ownOption(optionsOf(options), 'errors', 'throw');
    if (errors !== 'throw' && errors !== 'null') {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            `The property 'options.errors' must be one of: 'throw', 'null'.${received(errors)}`,
        );
    }
    return errors === 'null';
}

// A key file's path: a string, Buffer or Uint8Array, or a file: URL, with
// no null byte, which would end the path early.
function pathOf(path) {
    if (path instanceof URL) {
        return require('node:url').fileURLToPath(path);
    }
    if (typeof path !== 'string' && !(path instanceof Uint8Array)) {
        throw invalidType('"path" argument', `${kBytes} or URL`, path);
    }
    checkWellFormed('path', path);
    if (typeof path === 'string' ? path.includes('\0') : path.includes(0)) {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            "The argument 'path' must be a string, Uint8Array, or URL without null bytes",
        );
    }
    return path;
}

module.exports = { checkBytes, checkToken, checkArray, checkInstance, isWellFormed, ownOption, keyingOf, nullsOf, pathOf };
