// SPDX-License-Identifier: MIT
'use strict';
// Ostrel tokens for Node.js: texts to lowercase-hex Blowfish-ECB tokens and
// back, keyed once, over Ostrel's C interface. See index.d.ts for each call.
const { constants } = require('node:buffer');
const util = require('node:util');
const { isMainThread } = require('node:worker_threads');
const native = require('./native');
const { OstrelError, KeyTextError, makeError } = require('./errors');
const { checkBytes, checkToken, checkArray, checkInstance, lenientOf, nullsOf, pathOf } = require('./arguments');
const { linesStream } = require('./streams');

native.setUp(makeError, constants.MAX_STRING_LENGTH);

// libuv's pool has UV_THREADPOOL_SIZE threads (4 unless set, at most 1024):
// an asynchronous Lines call splits its input into that many parts.
function poolThreads() {
    const size = Number.parseInt(process.env.UV_THREADPOOL_SIZE ?? '', 10);
    return Number.isInteger(size) && size > 0 ? Math.min(size, 1024) : 4;
}

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const kOpened = Symbol('opened');

/**
 * One key, keyed once. Immutable; use it from any number of calls. Each
 * worker thread opens its own.
 */
class Tokens {
    #handle;
    #lenient;

    constructor(key, options, handle) {
        if (key === kOpened) {
            this.#handle = handle;
            this.#lenient = options;
        } else {
            checkBytes('key', key);
            this.#lenient = lenientOf(options);
            this.#handle = native.open(key, this.#lenient);
        }
        Object.freeze(this);
    }

    /**
     * Keyed with the environment variable OSTREL_KEY, read now: the main
     * thread's from the process's environment, its bytes as they are; a
     * worker's from its own process.env, which the process's is not.
     */
    static fromEnv(options) {
        const lenient = lenientOf(options);
        if (isMainThread) {
            return new Tokens(kOpened, lenient, native.openEnv(lenient));
        }
        const key = process.env.OSTREL_KEY ?? ''; // unset reads as empty: "Key text is not set"
        checkBytes('process.env.OSTREL_KEY', key);
        return new Tokens(kOpened, lenient, native.open(key, lenient));
    }

    /** Keyed with the first line of the key file at `path`. */
    static fromFile(path, options) {
        const file = pathOf(path);
        const lenient = lenientOf(options);
        try {
            return new Tokens(kOpened, lenient, native.openFile(file, lenient));
        } catch (error) {
            if (Object.hasOwn(error, 'cause')) {
                error.cause.path = String(file); // the system's error names the file, as Node's do
                error.cause.message += `, '${error.cause.path}'`;
            }
            throw error;
        }
    }

    get lenient() {
        return this.#lenient;
    }

    /** The key's check value: six hex digits that tell keys apart and show nothing of them. */
    keyCheck() {
        return native.keyCheck(this.#handle);
    }

    encrypt(text) {
        checkBytes('text', text);
        return native.encrypt(this.#handle, text);
    }

    decrypt(token) {
        checkToken('token', token);
        return native.decrypt(this.#handle, token);
    }

    decryptString(token) {
        const text = this.decrypt(token);
        try {
            return utf8.decode(text);
        } finally {
            text.fill(0);
        }
    }

    rekey(token, other) {
        checkToken('token', token);
        return native.rekey(this.#handle, Tokens.#handleOf('other', other), token);
    }

    encryptMany(texts, options) {
        const nulls = Tokens.#checkMany('texts', texts, options, checkBytes);
        return native.encryptMany(this.#handle, texts, nulls);
    }

    decryptMany(tokens, options) {
        const nulls = Tokens.#checkMany('tokens', tokens, options, checkToken);
        return native.decryptMany(this.#handle, tokens, nulls);
    }

    rekeyMany(tokens, other, options) {
        const to = Tokens.#handleOf('other', other);
        const nulls = Tokens.#checkMany('tokens', tokens, options, checkToken);
        return native.rekeyMany(this.#handle, to, tokens, nulls);
    }

    encryptLines(input) {
        checkBytes('input', input);
        return native.encryptLines(this.#handle, input, 0)[0];
    }

    decryptLines(input) {
        checkToken('input', input);
        return native.decryptLines(this.#handle, input, 0)[0];
    }

    rekeyLines(input, other) {
        checkToken('input', input);
        return native.rekeyLines(this.#handle, Tokens.#handleOf('other', other), input, 0)[0];
    }

    async encryptLinesAsync(input) {
        checkBytes('input', input);
        return native.encryptLinesAsync(this.#handle, input, poolThreads());
    }

    async decryptLinesAsync(input) {
        checkToken('input', input);
        return native.decryptLinesAsync(this.#handle, input, poolThreads());
    }

    async rekeyLinesAsync(input, other) {
        checkToken('input', input);
        const to = Tokens.#handleOf('other', other);
        return native.rekeyLinesAsync(this.#handle, to, input, poolThreads());
    }

    encryptStream() {
        const handle = this.#handle;
        return linesStream((input, before) => native.encryptLines(handle, input, before), native.textLimit);
    }

    decryptStream() {
        const handle = this.#handle;
        return linesStream((input, before) => native.decryptLines(handle, input, before), native.tokenLimit);
    }

    rekeyStream(other) {
        const handle = this.#handle;
        const to = Tokens.#handleOf('other', other);
        return linesStream((input, before) => native.rekeyLines(handle, to, input, before), native.tokenLimit);
    }

    [util.inspect.custom](depth, options, inspect) {
        return `Tokens { lenient: ${inspect(this.#lenient, options)} }`;
    }

    static #handleOf(name, other) {
        checkInstance(name, other, Tokens, (value) => value instanceof Object && #handle in value);
        return other.#handle;
    }

    // A Many call's items, each checked by `check`, and its options: true
    // when a failing item gives null.
    static #checkMany(name, items, options, check) {
        checkArray(name, items);
        const nulls = nullsOf(options);
        for (let index = 0; index < items.length; ++index) {
            check(name, items[index], index);
        }
        return nulls;
    }
}

module.exports = { Tokens, OstrelError, KeyTextError, version: native.version };
