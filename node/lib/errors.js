// SPDX-License-Identifier: MIT
'use strict';
// The package's errors. The addon makes them through makeError, which it is
// given once: the status, its name (.code) and its exact message all come
// from the C interface.
const util = require('node:util');
const { ownOption } = require('./arguments');

/** A text, token or key that Ostrel refuses. */
class OstrelError extends Error {
    constructor(message, options = {}) {
        const [status, code, line, index, cause] = ['status', 'code', 'line', 'index', 'cause'].map((name) =>
            ownOption(options, name, undefined),
        );
        super(message, cause === undefined ? undefined : { cause });
        this.name = new.target.name;
        this.status = status;
        this.code = code;
        if (line !== undefined) {
            this.line = line;
        }
        if (index !== undefined) {
            this.index = index;
        }
    }
}

/** A key text or key file that cannot key a Tokens object. */
class KeyTextError extends OstrelError {}

// The system's error behind a key file that cannot be read.
function systemError(errnum) {
    const [code, message] = util.getSystemErrorMap().get(-errnum) ?? [`E${errnum}`, `errno ${errnum}`];
    return Object.assign(new Error(`${code}: ${message}`), { errno: -errnum, code });
}

// The error of a status; `line` (from 1) in a Lines call, `item` (from 1,
// for the index from 0) in a Many call, 0 when none.
function makeError(status, code, message, isKeyError, line, errnum, item) {
    const Type = isKeyError ? KeyTextError : OstrelError;
    const where = line ? `line ${line}: ` : item ? `item ${item - 1}: ` : '';
    const error = new Type(`${where}${message}`, {
        status,
        code,
        line: line || undefined,
        index: item ? item - 1 : undefined,
        cause: errnum ? systemError(errnum) : undefined,
    });
    Error.captureStackTrace(error, makeError); // the stack starts at the package's call
    return error;
}

module.exports = { OstrelError, KeyTextError, makeError };
