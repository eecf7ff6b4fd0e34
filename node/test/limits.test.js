// SPDX-License-Identifier: MIT
'use strict';
// The longest text whose token a string can hold: encrypted whole (the
// lengths just beyond it are refused first, in errors.test.js). About 800 MB.
const assert = require('node:assert/strict');
const { constants } = require('node:buffer');
const { test } = require('node:test');
const { ostrel, KEY } = require('./support');

test('the longest text whose token a string can hold gives its token', () => {
    const tokens = new ostrel.Tokens(KEY);
    const longest = Math.floor(constants.MAX_STRING_LENGTH / 16) * 8;
    const block = tokens.encrypt('aaaaaaaa'); // ECB: every block of the text gives these digits
    const token = tokens.encrypt(Buffer.alloc(longest, 'a'));
    assert.equal(token.length, 2 * longest);
    assert.equal(token.slice(0, 16), block);
    assert.equal(token.slice(-16), block);
});

test('a Many call of strings too long to join into one string takes them one by one', () => {
    const tokens = new ostrel.Tokens(KEY);
    const half = 'a'.repeat(Math.ceil(constants.MAX_STRING_LENGTH / 2));
    assert.deepEqual(tokens.encryptMany([half, half], { errors: 'null' }), [null, null]);
    assert.throws(() => tokens.encryptMany([half, half]), { code: 'OSTREL_E_TEXT_LONG', index: 0, message: 'item 0: Text is too long' });
});
