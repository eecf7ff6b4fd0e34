// SPDX-License-Identifier: MIT
'use strict';
// Ostrel tokens for Node.js: texts to lowercase-hex Blowfish-ECB tokens and
// back, keyed once, over Ostrel's C interface. See index.d.ts for each call.
const { constants } = require('node:buffer');
const util = require('node:util');
const { isMainThread } = require('node:worker_threads');
const native = require('./native');
const { OstrelError, KeyTextError, makeError } = require('./errors');
const { checkBytes, checkToken, checkArray, checkInstance, isWellFormed, keyingOf, nullsOf, pathOf } = require('./arguments');
const { linesStream } = require('./streams');

native.setUp(makeError, constants.MAX_STRING_LENGTH, constants.MAX_LENGTH);

// libuv's pool has UV_THREADPOOL_SIZE threads (4 unless set, at most 1024):
// an asynchronous Lines call runs on one of them and on as many threads in
// all, but never more than the process may run on.
function poolThreads() {
    const size = Number.parseInt(process.env.UV_THREADPOOL_SIZE ?? '', 10);
    return Math.min(Number.isInteger(size) && size > 0 ? Math.min(size, 1024) : 4, native.usableCpus);
}

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const kOpened = Symbol('opened');

// The text as a string; bytes that are not valid UTF-8 throw a TypeError.
// The Buffer is wiped.
function stringOf(text) {
    try {
        return utf8.decode(text);
    } finally {
        text.fill(0);
    }
}

// The handle's flags for the C interface.
function flagsOf({ lenient, texts }) {
    const classFlag = texts === 'utf8' ? native.utf8Flag : texts === 'printable' ? native.printableFlag : 0;
    return (lenient ? native.lenientFlag : 0) | classFlag;
}

// A Many call's items, each checked by `check`, and its options: true when
// a failing item gives null.
function checkMany(name, items, options, check) {
    checkArray(name, items);
    const nulls = nullsOf(options);
    for (let index = 0; index < items.length; ++index) {
        check(name, items[index], index);
    }
    return nulls;
}

// Whether every item is a string, and all of them joined fit in one string.
function joinable(items) {
    let units = 0;
    for (let index = 0; index < items.length; ++index) {
        if (typeof items[index] !== 'string') {
            return false;
        }
        units += items[index].length + 1;
    }
    return units <= constants.MAX_STRING_LENGTH;
}

// A Many call whose results are strings. Items that are all strings go
// joined by NUL bytes, the results coming back as one string split at
// them: `joined(all, nulls)` gives that string, or undefined where the
// items cannot go so (see the addon). Array.prototype.join and
// String.prototype.split each cost about 13 ns an item, where reading each
// item and making each result through Node-API cost about 100 ns: a million
// 20-byte texts in arrays of 1,000 took 162 ns a record so, and take 90 ns
// joined. The results' strings are slices of the one string, as split
// makes them. Other items, and any that cannot go joined, go one by one
// through `many(nulls)`.
function stringsMany(name, items, options, check, joined, many) {
    checkArray(name, items);
    const nulls = nullsOf(options);
    if (items.length > 0 && joinable(items)) {
        const all = items.join('\0');
        // A lone surrogate in any item stays one in the joined string.
        const results = check !== checkBytes || isWellFormed(all) ? joined(all, nulls) : undefined;
        if (results !== undefined) {
            const list = results.split('\0');
            if (nulls) {
                for (let index = 0; index < list.length; ++index) {
                    if (list[index] === '') {
                        list[index] = null; // a failing item's result is empty
                    }
                }
            }
            return list;
        }
    }
    for (let index = 0; index < items.length; ++index) {
        check(name, items[index], index);
    }
    return many(nulls);
}

// The handle of the Tokens object `value`, the argument `name`; set by Tokens.
let handleOf;

/**
 * One key, keyed once. Immutable; use it from any number of calls. Each
 * worker thread opens its own.
 */
class Tokens {
    #handle;
    #lenient;
    #texts;

    constructor(key, options, handle) {
        let keying = options;
        if (key === kOpened) {
            this.#handle = handle;
        } else {
            checkBytes('key', key);
            keying = keyingOf(options);
            this.#handle = native.open(key, flagsOf(keying));
        }
        this.#lenient = keying.lenient;
        this.#texts = keying.texts;
        Object.freeze(this);
    }

    static {
        handleOf = (name, other) => {
            checkInstance(name, other, Tokens, (value) => value instanceof Object && #handle in value);
            return other.#handle;
        };
    }

    /**
     * Keyed with the environment variable OSTREL_KEY, read now: the main
     * thread's from the process's environment, its bytes as they are; a
     * worker's from its own process.env, which the process's is not.
     */
    static fromEnv(options) {
        const keying = keyingOf(options);
        if (isMainThread) {
            return new Tokens(kOpened, keying, native.openEnv(flagsOf(keying)));
        }
        const key = process.env.OSTREL_KEY ?? ''; // unset reads as empty: "Key text is not set"
        checkBytes('process.env.OSTREL_KEY', key);
        return new Tokens(kOpened, keying, native.open(key, flagsOf(keying)));
    }

    /** Keyed with the first line of the key file at `path`. */
    static fromFile(path, options) {
        const file = pathOf(path);
        const keying = keyingOf(options);
        try {
            return new Tokens(kOpened, keying, native.openFile(file, flagsOf(keying)));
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

    /** The class of every text: 'utf8', 'printable', or null for every text but NUL. */
    get texts() {
        return this.#texts;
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
        return stringOf(this.decrypt(token));
    }

    rekey(token, other) {
        checkToken('token', token);
        return native.rekey(this.#handle, handleOf('other', other), token);
    }

    encryptMany(texts, options) {
        const handle = this.#handle;
        return stringsMany(
            'texts',
            texts,
            options,
            checkBytes,
            (all, nulls) => native.encryptJoined(handle, all, texts.length, all.length, nulls),
            (nulls) => native.encryptMany(handle, texts, nulls),
        );
    }

    decryptMany(tokens, options) {
        const nulls = checkMany('tokens', tokens, options, checkToken);
        return native.decryptMany(this.#handle, tokens, nulls);
    }

    rekeyMany(tokens, other, options) {
        const handle = this.#handle;
        const to = handleOf('other', other);
        return stringsMany(
            'tokens',
            tokens,
            options,
            checkToken,
            (all, nulls) => native.rekeyJoined(handle, to, all, tokens.length, all.length, nulls),
            (nulls) => native.rekeyMany(handle, to, tokens, nulls),
        );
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
        return native.rekeyLines(this.#handle, handleOf('other', other), input, 0)[0];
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
        const to = handleOf('other', other);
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
        const to = handleOf('other', other);
        return linesStream((input, before) => native.rekeyLines(handle, to, input, before), native.tokenLimit);
    }

    [util.inspect.custom](depth, options, inspect) {
        const texts = this.#texts === null ? '' : `, texts: ${inspect(this.#texts, options)}`;
        return `Tokens { lenient: ${inspect(this.#lenient, options)}${texts} }`;
    }
}

/**
 * Which of several keys a token is under, for tokens of more than one key
 * while they move to a new one: 1 to 16 strict Tokens of one class, the
 * first the primary, the key tokens move to. Immutable.
 */
class Keyring {
    #ring;
    #tokens;

    constructor(primary, ...others) {
        const members = [primary, ...others];
        const handles = members.map((member, index) => handleOf(index === 0 ? 'primary' : `others[${index - 1}]`, member));
        this.#ring = native.openRing(handles);
        this.#tokens = Object.freeze(members);
        Object.freeze(this);
    }

    /** The Tokens of the ring, the primary first. */
    get tokens() {
        return this.#tokens;
    }

    /** The index, in ring order, of the key the token is under. */
    attribute(token) {
        checkToken('token', token);
        return native.attribute(this.#ring, token);
    }

    decrypt(token) {
        checkToken('token', token);
        return native.ringDecrypt(this.#ring, token);
    }

    decryptString(token) {
        return stringOf(this.decrypt(token));
    }

    /** The primary's token of the token's text: a primary's token comes back as it is. */
    rekey(token) {
        checkToken('token', token);
        return native.ringRekey(this.#ring, token);
    }

    /** The text's token under every key, in ring order, for look-ups while tokens of several keys are mixed. */
    tokensOf(text) {
        checkBytes('text', text);
        return this.#tokens.map((member) => member.encrypt(text));
    }

    attributeMany(tokens, options) {
        const nulls = checkMany('tokens', tokens, options, checkToken);
        return native.attributeMany(this.#ring, tokens, nulls);
    }

    decryptMany(tokens, options) {
        const nulls = checkMany('tokens', tokens, options, checkToken);
        return native.ringDecryptMany(this.#ring, tokens, nulls);
    }

    rekeyMany(tokens, options) {
        const ring = this.#ring;
        return stringsMany(
            'tokens',
            tokens,
            options,
            checkToken,
            (all, nulls) => native.ringRekeyJoined(ring, all, tokens.length, all.length, nulls),
            (nulls) => native.ringRekeyMany(ring, tokens, nulls),
        );
    }

    decryptLines(input) {
        checkToken('input', input);
        return native.ringDecryptLines(this.#ring, input, 0)[0];
    }

    rekeyLines(input) {
        checkToken('input', input);
        return native.ringRekeyLines(this.#ring, input, 0)[0];
    }

    async decryptLinesAsync(input) {
        checkToken('input', input);
        return native.ringDecryptLinesAsync(this.#ring, input, poolThreads());
    }

    async rekeyLinesAsync(input) {
        checkToken('input', input);
        return native.ringRekeyLinesAsync(this.#ring, input, poolThreads());
    }

    decryptStream() {
        const ring = this.#ring;
        return linesStream((input, before) => native.ringDecryptLines(ring, input, before), native.tokenLimit);
    }

    rekeyStream() {
        const ring = this.#ring;
        return linesStream((input, before) => native.ringRekeyLines(ring, input, before), native.tokenLimit);
    }

    /**
     * How many token lines of `input` are under each key, in ring order, and
     * how many are ambiguous, under no key, or malformed.
     */
    census(input) {
        checkToken('input', input);
        const counts = native.census(this.#ring, this.#tokens.length, input);
        const [ambiguous, none, malformed] = counts.slice(-3);
        const total = counts.reduce((sum, count) => sum + count, 0);
        return { keys: counts.slice(0, -3), ambiguous, none, malformed, total };
    }

    [util.inspect.custom](depth, options, inspect) {
        return `Keyring { keys: ${this.#tokens.length}, texts: ${inspect(this.#tokens[0].texts, options)} }`;
    }
}

module.exports = { Tokens, Keyring, OstrelError, KeyTextError, version: native.version };
