// SPDX-License-Identifier: MIT
'use strict';
// Every error the package throws: its class, code, status and exact message.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { ostrel, KEY, OTHER_KEY, tempDir } = require('./support');

const { Tokens, OstrelError, KeyTextError } = ostrel;
const strict = new Tokens(KEY);
const lenient = new Tokens(KEY, { lenient: true });

// A strict token whose blocks decrypt to a zero byte: found by trying,
// since no text the strict rules take makes one.
function tokenOfZeroByte() {
    for (let i = 0; ; ++i) {
        const token = i.toString(16).padStart(16, '0');
        try {
            strict.decrypt(token);
        } catch (error) {
            if (error.code === 'OSTREL_E_TOKEN_TEXT_NUL') {
                return token;
            }
        }
    }
}

const NOT_WHOLE = 'Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 bytes';
const NOT_HEX = 'Token holds a character that is not a lowercase hex digit';

test('each status as its error: class, code, status and the exact message', () => {
    const dir = tempDir();
    const longLine = path.join(dir, 'long');
    fs.writeFileSync(longLine, `${'k'.repeat(5000)}\n`);
    const cases = [
        [() => new Tokens(''), KeyTextError, 'OSTREL_E_KEY_NOT_SET', 3, 'Key text is not set'],
        [() => new Tokens('short'), KeyTextError, 'OSTREL_E_KEY_SHORT', 4, 'Key text is shorter than 20 bytes'],
        [() => new Tokens(`Example\0KeyTextOfThirtyTwo`), KeyTextError, 'OSTREL_E_KEY_NUL', 5, 'Key text holds a NUL byte'],
        [() => new Tokens(`\ufeff${KEY}`), KeyTextError, 'OSTREL_E_KEY_BOM', 6, 'Key text starts with a byte-order mark'],
        [() => Tokens.fromFile(path.join(dir, 'missing')), KeyTextError, 'OSTREL_E_KEY_FILE', 7, 'Key file cannot be read'],
        [() => Tokens.fromFile(longLine), KeyTextError, 'OSTREL_E_KEY_LINE_LONG', 8, "Key file's first line is longer than 4096 bytes"],
        [() => strict.encrypt(''), OstrelError, 'OSTREL_E_TEXT_EMPTY', 11, 'Text is empty'],
        [() => strict.encrypt('a\0'), OstrelError, 'OSTREL_E_TEXT_NUL', 13, 'Text holds a NUL byte'],
        [() => strict.encrypt('1234567\x01'), OstrelError, 'OSTREL_E_NOT_WHOLE', 14, NOT_WHOLE],
        [() => strict.decrypt(''), OstrelError, 'OSTREL_E_TOKEN_EMPTY', 15, 'Token is empty'],
        [() => strict.decrypt('0123456789abcde'), OstrelError, 'OSTREL_E_TOKEN_LENGTH', 16, 'Token length is not a multiple of 16'],
        [() => strict.decrypt('0123456789ABCDEF'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
        // 14 digits and an é: 16 bytes of UTF-8, the last two no digits.
        [() => strict.decrypt('0123456789abcd\u00e9'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
        [() => strict.decrypt(tokenOfZeroByte()), OstrelError, 'OSTREL_E_TOKEN_TEXT_NUL', 19, "Token's text holds a NUL byte"],
        [() => lenient.decrypt('0123'), OstrelError, 'OSTREL_E_BUFFER_LENGTH', 20, 'Incorrect buffer length'],
        [() => strict.rekey('0123456789abcdeg', new Tokens(OTHER_KEY)), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
    ];
    try {
        for (const [call, Type, code, status, message] of cases) {
            assert.throws(call, (error) => {
                assert.equal(error.constructor, Type, code);
                assert.ok(error instanceof OstrelError && error instanceof Error);
                assert.equal(error.name, Type.name);
                assert.equal(error.code, code);
                assert.equal(error.status, status);
                assert.equal(error.message, message);
                assert.equal(error.line, undefined);
                return true;
            });
        }
    } finally {
        fs.rmSync(dir, { recursive: true });
    }
});

test("a key file that cannot be read has the system's error as its cause", () => {
    assert.throws(() => Tokens.fromFile('/nonexistent/key'), (error) => {
        assert.equal(error.cause.code, 'ENOENT');
        assert.equal(error.cause.errno, -2);
        assert.equal(error.cause.path, '/nonexistent/key');
        assert.equal(error.cause.message, "ENOENT: no such file or directory, '/nonexistent/key'");
        return true;
    });
    assert.throws(() => Tokens.fromFile('/'), (error) => error.code === 'OSTREL_E_KEY_FILE' && error.cause.code === 'EISDIR');
});

test("arguments of the wrong type throw Node's TypeError", () => {
    const inputs = 'of type string or an instance of Buffer or Uint8Array';
    const cases = [
        [() => new Tokens(), `The "key" argument must be ${inputs}. Received undefined`],
        [() => new Tokens(42), `The "key" argument must be ${inputs}. Received type number (42)`],
        [() => new Tokens(KEY, { lenient: 'yes' }), `The "options.lenient" property must be of type boolean. Received type string ('yes')`],
        [() => new Tokens(KEY, 'lenient'), `The "options" argument must be of type object. Received type string ('lenient')`],
        [() => strict.encrypt(null), `The "text" argument must be ${inputs}. Received null`],
        [() => strict.encrypt(new Uint16Array(4)), `The "text" argument must be ${inputs}. Received an instance of Uint16Array`],
        [() => strict.encrypt(['a']), `The "text" argument must be ${inputs}. Received an instance of Array`],
        [() => strict.decrypt(123n), `The "token" argument must be ${inputs}. Received type bigint (123n)`],
        [() => strict.decryptString({}), `The "token" argument must be ${inputs}. Received an instance of Object`],
        [() => strict.rekey('0123456789abcdef', KEY), `The "other" argument must be an instance of Tokens. Received type string ('${KEY.slice(0, 24)}...)`],
        [() => strict.encryptMany('abc'), `The "texts" argument must be an instance of Array. Received type string ('abc')`],
        [() => strict.encryptMany(['a', 7]), `The "texts[1]" argument must be ${inputs}. Received type number (7)`],
        [() => strict.encryptLines(new ArrayBuffer(4)), `The "input" argument must be ${inputs}. Received an instance of ArrayBuffer`],
        [() => Tokens.fromFile(3), `The "path" argument must be ${inputs} or URL. Received type number (3)`],
    ];
    for (const [call, message] of cases) {
        assert.throws(call, { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message });
    }
    assert.throws(() => Tokens.fromFile('/tmp/key\0other'), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
    assert.throws(() => strict.encryptMany(['a'], { errors: 'skip' }), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_VALUE',
        message: "The property 'options.errors' must be one of: 'throw', 'null'. Received 'skip'",
    });
});

test('the async calls reject rather than throw', async () => {
    await assert.rejects(strict.encryptLinesAsync(5), { code: 'ERR_INVALID_ARG_TYPE' });
    await assert.rejects(strict.encryptLinesAsync('a\n\n'), { code: 'OSTREL_E_TEXT_EMPTY', line: 2, message: 'line 2: Text is empty' });
});

test('Many calls name the failing item, or give null for it', () => {
    assert.throws(() => strict.decryptMany(['0123456789abcdef', 'xyz']), (error) => {
        assert.ok(error instanceof OstrelError);
        assert.equal(error.index, 1);
        assert.equal(error.code, 'OSTREL_E_TOKEN_LENGTH');
        assert.equal(error.status, 16);
        assert.equal(error.message, 'item 1: Token length is not a multiple of 16');
        return true;
    });
    const token = strict.encrypt('a');
    assert.deepEqual(strict.encryptMany(['a', '', 'b\0'], { errors: 'null' }), [token, null, null]);
    assert.deepEqual(strict.decryptMany([token, 'zz', token], { errors: 'null' }), [Buffer.from('a'), null, Buffer.from('a')]);
    assert.deepEqual(strict.rekeyMany(['0'], new Tokens(OTHER_KEY), { errors: 'null' }), [null]);
    // A wrong type is not a failing item: it throws even so.
    assert.throws(() => strict.encryptMany([1], { errors: 'null' }), { code: 'ERR_INVALID_ARG_TYPE' });
});

test('Lines calls throw on the first failing line, naming it', () => {
    const token = strict.encrypt('a');
    const cases = [
        [() => strict.encryptLines('a\nb\n\nc\n'), 3, 'OSTREL_E_TEXT_EMPTY', 'Text is empty'],
        [() => strict.encryptLines('a\nb\nc\x01\x01\x01\x01\x01\x01\x01'), 3, 'OSTREL_E_NOT_WHOLE', NOT_WHOLE],
        [() => strict.decryptLines(`${token}\n${token}\n${token.toUpperCase()}`), 3, 'OSTREL_E_NOT_HEX', NOT_HEX],
        [() => strict.decryptLines(`${token}\r\n`), 1, 'OSTREL_E_TOKEN_LENGTH', 'Token length is not a multiple of 16'],
        [() => strict.rekeyLines(`${token}\nabc\n`, new Tokens(OTHER_KEY)), 2, 'OSTREL_E_TOKEN_LENGTH', 'Token length is not a multiple of 16'],
    ];
    for (const [call, line, code, message] of cases) {
        assert.throws(call, (error) => {
            assert.ok(error instanceof OstrelError);
            assert.equal(error.line, line);
            assert.equal(error.code, code);
            assert.equal(error.message, `line ${line}: ${message}`);
            return true;
        });
    }
});
