// SPDX-License-Identifier: MIT
'use strict';
// Argument checks, with the TypeErrors and codes of Node's own APIs.
const util = require('node:util');

// What Node's messages say of the value received.
function received(value) {
    if (value === null || value === undefined) {
        return ` Received ${value}`;
    }
    if (typeof value === 'function') {
        return ` Received function ${value.name || '<anonymous>'}`;
    }
    if (typeof value === 'object') {
        if (value.constructor?.name) {
            return ` Received an instance of ${value.constructor.name}`;
        }
        return ` Received ${util.inspect(value, { depth: -1 })}`;
    }
    let shown = util.inspect(value, { colors: false });
    if (shown.length > 28) {
        shown = `${shown.slice(0, 25)}...`;
    }
    return ` Received type ${typeof value} (${shown})`;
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

// A text, token, key or input: a string (taken as UTF-8) or a Uint8Array.
function checkBytes(name, value) {
    if (typeof value !== 'string' && !(value instanceof Uint8Array)) {
        throw invalidType(`"${name}" argument`, kBytes, value);
    }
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

function optionsOf(options) {
    if (options === undefined) {
        return {};
    }
    if (options === null || typeof options !== 'object') {
        throw invalidType('"options" argument', 'of type object', options);
    }
    return options;
}

// { lenient: boolean } of a constructor.
function lenientOf(options) {
    const { lenient = false } = optionsOf(options);
    if (typeof lenient !== 'boolean') {
        throw invalidType('"options.lenient" property', 'of type boolean', lenient);
    }
    return lenient;
}

// { errors: 'throw' | 'null' } of a Many call: true for 'null'.
function nullsOf(options) {
    const { errors = 'throw' } = optionsOf(options);
    if (errors !== 'throw' && errors !== 'null') {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            `The property 'options.errors' must be one of: 'throw', 'null'. Received ${util.inspect(errors)}`,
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
    if (typeof path === 'string' ? path.includes('\0') : path.includes(0)) {
        throw nodeError(
            TypeError,
            'ERR_INVALID_ARG_VALUE',
            `The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received ${util.inspect(path)}`,
        );
    }
    return path;
}

module.exports = { checkBytes, checkArray, checkInstance, lenientOf, nullsOf, pathOf };
