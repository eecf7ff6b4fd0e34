// SPDX-License-Identifier: MIT
'use strict';
// Every error the package throws: its class, code, status and exact message.
const assert = require('node:assert/strict');
const { constants } = require('node:buffer');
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
        // A token string is counted in characters, whatever their UTF-8 length.
        [() => strict.decrypt('0123456789abcd\u00e9'), OstrelError, 'OSTREL_E_TOKEN_LENGTH', 16, 'Token length is not a multiple of 16'],
        [() => strict.decrypt('0123456789abcde\u00e9'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
        [() => strict.decrypt('0123456789abcde\u{1f989}'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
        [() => strict.decrypt('0123456789abcde\ud800'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
        [() => strict.decrypt('\u0661123456789abcdef'), OstrelError, 'OSTREL_E_NOT_HEX', 18, NOT_HEX],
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

test("arguments of the wrong type throw Node's TypeError, naming the type only", () => {
    const inputs = 'of type string or an instance of Buffer or Uint8Array';
    const cases = [
        [() => new Tokens(), `The "key" argument must be ${inputs}. Received undefined`],
        [() => new Tokens(42), `The "key" argument must be ${inputs}. Received type number`],
        [() => new Tokens(KEY, { lenient: 'yes' }), 'The "options.lenient" property must be of type boolean. Received type string'],
        [() => new Tokens(KEY, 'lenient'), 'The "options" argument must be of type object. Received type string'],
        [() => strict.encrypt(null), `The "text" argument must be ${inputs}. Received null`],
        [() => strict.encrypt(new Uint16Array(4)), `The "text" argument must be ${inputs}. Received an instance of Uint16Array`],
        [() => strict.encrypt(['a']), `The "text" argument must be ${inputs}. Received an instance of Array`],
        [() => strict.encrypt(Object.create(null)), `The "text" argument must be ${inputs}. Received type object`],
        [() => strict.encrypt(() => KEY), `The "text" argument must be ${inputs}. Received type function`],
        [() => strict.decrypt(123n), `The "token" argument must be ${inputs}. Received type bigint`],
        [() => strict.decryptString({}), `The "token" argument must be ${inputs}. Received an instance of Object`],
        [() => strict.rekey('0123456789abcdef', KEY), 'The "other" argument must be an instance of Tokens. Received type string'],
        [() => strict.encryptMany('abc'), 'The "texts" argument must be an instance of Array. Received type string'],
        [() => strict.encryptMany(['a', 7]), `The "texts[1]" argument must be ${inputs}. Received type number`],
        [() => strict.encryptLines(new ArrayBuffer(4)), `The "input" argument must be ${inputs}. Received an instance of ArrayBuffer`],
        [() => Tokens.fromFile(3), `The "path" argument must be ${inputs} or URL. Received type number`],
    ];
    for (const [call, message] of cases) {
        assert.throws(call, { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message });
    }
    assert.throws(() => Tokens.fromFile('/tmp/key\0other'), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_VALUE',
        message: "The argument 'path' must be a string, Uint8Array, or URL without null bytes",
    });
    assert.throws(() => strict.encryptMany(['a'], { errors: 'skip' }), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_VALUE',
        message: "The property 'options.errors' must be one of: 'throw', 'null'. Received type string",
    });
});

test('a key or text passed in the wrong place shows in no message', () => {
    const key = 'NewKeyTextThatNoMessageMayShow';
    const text = 'A private text that no message may show';
    const keyed = new Tokens(key);
    const token = keyed.encrypt(text);
    const misplaced = [
        () => strict.rekey(token, key),
        () => strict.rekey(key, token),
        () => strict.rekeyMany([token], key),
        () => strict.rekeyLines(token, key),
        () => strict.rekeyStream(key),
        () => new Tokens(KEY, key),
        () => new Tokens(KEY, { lenient: key }),
        () => Tokens.fromFile(`/nonexistent/${key}\0`),
        () => strict.encryptMany(text),
        () => strict.encryptMany([text], text),
        () => strict.encryptMany([text], { errors: text }),
        () => strict.decryptMany([token], key),
        () => strict.encrypt(Symbol(text)),
    ];
    for (const call of misplaced) {
        assert.throws(call, (error) => {
            assert.equal(error.name, 'TypeError');
            for (const secret of [key, text, token]) {
                assert.ok(!error.message.includes(secret.slice(0, 6)), error.message);
            }
            return true;
        });
    }
});

test('a lone surrogate in a text, key, path or text lines is refused, never made U+FFFD', async () => {
    const cases = [
        ['key', () => new Tokens(`${KEY}\ud800`)],
        ['text', () => strict.encrypt('a\udc00b')],
        ['texts[1]', () => strict.encryptMany(['a', '\ud83d'])],
        ['input', () => strict.encryptLines('a\n\udfff\n')],
        ['input', () => strict.encryptLinesAsync('\ud800')],
        ['path', () => Tokens.fromFile('/tmp/\ud800')],
    ];
    for (const [name, call] of cases) {
        const refusal = {
            name: 'TypeError',
            code: 'ERR_INVALID_ARG_VALUE',
            message: `The "${name}" argument holds a lone surrogate, which UTF-8 cannot encode`,
        };
        await assert.rejects(async () => call(), refusal);
    }
    // A pair is one character, taken; U+FFFD itself is text like any other.
    assert.equal(strict.decryptString(strict.encrypt('\u{1f989}\ufffd')), '\u{1f989}\ufffd');
});

test('a token string is its characters, beyond ASCII each one byte that is no digit, lenient too', () => {
    const token = lenient.encrypt('Hello, world');
    const oneByteEach = (string) => Buffer.from(string.replace(/[^\0-\x7f]/gu, '?'));
    for (const odd of ['\u00e9', '\u{1f989}', '\ud800', '\u0661']) {
        for (const at of [0, 7, 16, token.length]) {
            const string = token.slice(0, at) + odd + token.slice(at);
            const expected = (() => {
                try {
                    return lenient.decrypt(oneByteEach(string));
                } catch (error) {
                    return error.code;
                }
            })();
            let actual;
            try {
                actual = lenient.decrypt(string);
            } catch (error) {
                actual = error.code;
            }
            assert.deepEqual(actual, expected, `${JSON.stringify(odd)} at ${at}`);
            assert.deepEqual(
                lenient.decryptLines(`${token}\n${string}\n`),
                lenient.decryptLines(Buffer.concat([Buffer.from(`${token}\n`), oneByteEach(string), Buffer.from('\n')])),
            );
        }
    }
});

test('a text or token whose result no string can hold is refused before the work', () => {
    // A token is two digits a byte of the padded text; no memory of these
    // inputs is touched, since the refusal reads only their lengths.
    const longestText = Math.floor(constants.MAX_STRING_LENGTH / 16) * 8;
    for (const length of [longestText + 1, longestText + 8, 512 * 2 ** 20 - 8]) {
        assert.throws(() => strict.encrypt(Buffer.allocUnsafeSlow(length)), {
            name: 'OstrelError',
            code: 'OSTREL_E_TEXT_LONG',
            status: 12,
            message: 'Text is too long',
        });
    }
    assert.throws(() => strict.rekey(Buffer.allocUnsafeSlow(constants.MAX_STRING_LENGTH + 1), lenient), {
        name: 'OstrelError',
        code: 'OSTREL_E_TOKEN_LONG',
        status: 17,
        message: 'Token is too long',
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
    // Gathered into one records call, an item keeps its single call's status.
    assert.throws(() => strict.decryptMany([token, tokenOfZeroByte()]), {
        index: 1,
        code: 'OSTREL_E_TOKEN_TEXT_NUL',
        message: "item 1: Token's text holds a NUL byte",
    });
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
