// SPDX-License-Identifier: MIT
// The Node.js package: a Tokens object keyed once from OSTREL_KEY.
//
//     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters node encrypt.js 'Hello, world'
'use strict';
const { Tokens, OstrelError } = require('ostrel');

const text = process.argv[2] ?? 'Hello, world';
try {
    const tokens = Tokens.fromEnv();
    const token = tokens.encrypt(text);
    console.log(token);
    if (tokens.decryptString(token) !== text) {
        process.exitCode = 1;
    }
} catch (error) {
    if (!(error instanceof OstrelError)) throw error;
    console.error(`encrypt.js: ${error.message}`);  // and error.status
    process.exitCode = 1;
}
