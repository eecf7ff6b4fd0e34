// SPDX-License-Identifier: MIT
'use strict';
// Single calls: golden tokens, an independent Blowfish, argument kinds,
// strict and lenient rules, keys from every source, and what a Tokens object
// shows of itself.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const util = require('node:util');
const { ostrel, KEY, OTHER_KEY, goldenTokens, random, wholeText, peerTokens, skipReason, tempDir } = require('./support');

const { Tokens } = ostrel;

test('golden tokens, both ways, strict and lenient', () => {
    const golden = goldenTokens();
    assert.ok(golden.length > 300);
    const byKey = new Map();
    for (const { key, text, token } of golden) {
        if (!byKey.has(key)) {
            byKey.set(key, [new Tokens(key), new Tokens(Buffer.from(key), { lenient: true })]);
        }
        for (const tokens of byKey.get(key)) {
            assert.equal(tokens.encrypt(text), token);
            assert.deepEqual(tokens.decrypt(token), text);
            assert.deepEqual(tokens.decrypt(Buffer.from(token)), text);
        }
    }
});

test("random keys and texts equal Node's own Blowfish (OpenSSL's legacy provider)", (t) => {
    const rng = random(20);
    for (let round = 0; round < 8; ++round) {
        let key = rng.bytes(20 + rng.below(20));
        if (key[0] === 0xef) {
            key[0] = 0x41; // not a byte-order mark
        }
        const texts = Array.from({ length: 50 }, () => wholeText(rng, 1 + rng.below(100)));
        const peer = peerTokens(key, texts);
        if (peer === null) {
            t.skip(skipReason());
            return;
        }
        const tokens = new Tokens(key);
        assert.deepEqual(texts.map((text) => tokens.encrypt(text)), peer.tokens);
        assert.deepEqual(peer.tokens.map((token) => tokens.decrypt(token)), texts);
        assert.equal(tokens.keyCheck(), peer.check);
    }
});

test('strings (UTF-8), Buffers and Uint8Arrays give the same bytes', () => {
    const text = 'Grüße, 世界 🦉';
    const bytes = Buffer.from(text);
    const view = new Uint8Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
    const keys = [KEY, Buffer.from(KEY), new Uint8Array(Buffer.from(KEY))];
    const expected = new Tokens(KEY).encrypt(bytes);
    for (const key of keys) {
        const tokens = new Tokens(key);
        for (const input of [text, bytes, view]) {
            assert.equal(tokens.encrypt(input), expected);
        }
        for (const token of [expected, Buffer.from(expected), new Uint8Array(Buffer.from(expected))]) {
            assert.deepEqual(tokens.decrypt(token), bytes);
            assert.equal(tokens.decryptString(token), text);
        }
    }
    // A Buffer that is a window on a larger one reads only its own bytes.
    const big = Buffer.concat([Buffer.from('xx'), bytes, Buffer.from('yy')]);
    assert.equal(new Tokens(KEY).encrypt(big.subarray(2, 2 + bytes.length)), expected);
    // Only the first 20 bytes of a key text count.
    assert.equal(new Tokens(KEY.slice(0, 20) + 'something else').encrypt(bytes), expected);
});

test('strict refuses what lenient takes as COstrel does', () => {
    const strict = new Tokens(KEY);
    const lenient = new Tokens(KEY, { lenient: true });
    const notWhole = Buffer.from('12345678abcdefg\x03');
    assert.throws(() => strict.encrypt(notWhole), { code: 'OSTREL_E_NOT_WHOLE' });
    const token = lenient.encrypt(notWhole);
    assert.equal(token.length, 32);
    assert.deepEqual(lenient.decrypt(token), notWhole.subarray(0, 13)); // the padding it seems to have goes
    const good = strict.encrypt('Hello, world');
    const withJunk = good.slice(0, 4) + 'zz' + good.slice(4) + '0';
    assert.throws(() => strict.decrypt(withJunk), { code: 'OSTREL_E_TOKEN_LENGTH' });
    assert.equal(lenient.decryptString(`${good}7`), 'Hello, world'); // an odd last digit is ignored
    const badPair = `${good.slice(0, 30)}zz`;
    assert.throws(() => strict.decrypt(badPair), { code: 'OSTREL_E_NOT_HEX' });
    assert.ok(Buffer.isBuffer(lenient.decrypt(badPair))); // the pair is skipped, as COstrel does
    assert.equal(lenient.lenient, true);
    assert.equal(strict.lenient, false);
    for (const tokens of [strict, lenient]) {
        assert.throws(() => tokens.encrypt(Buffer.from('a\0b')), { code: 'OSTREL_E_TEXT_NUL' });
    }
    assert.throws(() => lenient.encrypt(''), { code: 'OSTREL_E_BUFFER_LENGTH' });
});

test('decryptString refuses bytes that are not UTF-8; decrypt gives them', () => {
    const tokens = new Tokens(KEY);
    for (const bytes of [[0xff], [0xc3], [0xed, 0xa0, 0x80], [0x41, 0x80, 0x42]]) {
        const token = tokens.encrypt(Buffer.from(bytes));
        assert.deepEqual([...tokens.decrypt(token)], bytes);
        assert.throws(() => tokens.decryptString(token), { name: 'TypeError', code: 'ERR_ENCODING_INVALID_ENCODED_DATA' });
    }
    // A byte-order mark at the start is text, not dropped.
    assert.equal(tokens.decryptString(tokens.encrypt('\ufeffx')), '\ufeffx');
});

test('rekey gives the token of the same text under the other key', () => {
    const from = new Tokens(KEY);
    const to = new Tokens(OTHER_KEY);
    const rng = random(3);
    for (let i = 0; i < 100; ++i) {
        const text = wholeText(rng, 1 + rng.below(60));
        assert.equal(from.rekey(from.encrypt(text), to), to.encrypt(text));
    }
    assert.throws(() => from.rekey('0123456789abcdef', {}), { code: 'ERR_INVALID_ARG_TYPE', message: /"other" argument must be an instance of Tokens/ });
});

test('keys from the environment and from files follow the core key-line rules', () => {
    const expected = new Tokens(KEY).encrypt('Hello, world');
    const saved = process.env.OSTREL_KEY;
    try {
        process.env.OSTREL_KEY = KEY;
        const fromEnv = Tokens.fromEnv();
        process.env.OSTREL_KEY = OTHER_KEY; // read once, when made
        assert.equal(fromEnv.encrypt('Hello, world'), expected);
        delete process.env.OSTREL_KEY;
        assert.throws(() => Tokens.fromEnv(), { name: 'KeyTextError', code: 'OSTREL_E_KEY_NOT_SET', message: 'Key text is not set' });
    } finally {
        if (saved === undefined) {
            delete process.env.OSTREL_KEY;
        } else {
            process.env.OSTREL_KEY = saved;
        }
    }
    const dir = tempDir();
    try {
        const cases = [
            [`${KEY}\n`, 'a newline'],
            [`${KEY}\r\nsecond line\n`, 'CRLF and more lines'],
            [KEY, 'no newline at all'],
        ];
        for (const [content, what] of cases) {
            const file = path.join(dir, 'key');
            fs.writeFileSync(file, content);
            for (const name of [file, Buffer.from(file), new URL(`file://${file}`)]) {
                assert.equal(Tokens.fromFile(name).encrypt('Hello, world'), expected, what);
            }
            assert.equal(Tokens.fromFile(file, { lenient: true }).lenient, true);
        }
    } finally {
        fs.rmSync(dir, { recursive: true });
    }
});

test('options are read from their own properties only, never from Object.prototype', async () => {
    const polluted = { lenient: true, errors: 'null', objectMode: true, cause: { path: 'x' }, line: 9, index: 9 };
    const token = new Tokens(KEY).encrypt('Hello, world');
    try {
        Object.assign(Object.prototype, polluted);
        const tokens = new Tokens(KEY, {});
        assert.equal(tokens.lenient, false);
        assert.equal(new Tokens(KEY).lenient, false);
        assert.throws(() => tokens.encrypt('12345678abcdefg\x03'), { code: 'OSTREL_E_NOT_WHOLE' });
        assert.throws(() => tokens.encryptMany(['a', ''], {}), { code: 'OSTREL_E_TEXT_EMPTY', index: 1 });
        assert.throws(() => tokens.decryptMany([`${token}0`]), { code: 'OSTREL_E_TOKEN_LENGTH', index: 0 });
        assert.throws(() => Tokens.fromFile('/nonexistent', {}), (error) => {
            assert.equal(error.code, 'OSTREL_E_KEY_FILE');
            assert.equal(Object.hasOwn(error, 'line'), false);
            assert.equal(Object.hasOwn(error, 'index'), false);
            assert.equal(error.cause.path, '/nonexistent');
            return true;
        });
        // A stream of Buffers still, not of objects.
        const stream = tokens.encryptStream();
        stream.end('Hello, world\n');
        const [chunk] = await stream.toArray();
        assert.equal(chunk.toString(), `${token}\n`);
    } finally {
        for (const name of Object.keys(polluted)) {
            delete Object.prototype[name];
        }
    }
});

test('a Tokens object is immutable and shows no key', () => {
    const tokens = new Tokens(KEY);
    assert.ok(Object.isFrozen(tokens));
    assert.throws(() => {
        tokens.encrypt = () => 'x';
    }, TypeError);
    assert.equal(JSON.stringify(tokens), '{}');
    assert.equal(util.inspect(tokens), 'Tokens { lenient: false }');
    assert.equal(util.inspect(new Tokens(KEY, { lenient: true })), 'Tokens { lenient: true }');
    assert.equal(`${util.inspect(tokens, { showHidden: true, depth: 9 })}`.includes(KEY.slice(0, 8)), false);
    assert.deepEqual(Object.keys(tokens), []);
});

test("the caller's buffers are never changed", () => {
    const key = Buffer.from(KEY);
    const text = Buffer.from('Hello, world');
    const tokens = new Tokens(key);
    const token = Buffer.from(tokens.encrypt(text));
    const lines = Buffer.from('Hello\nworld\n');
    const copies = [key, text, token, lines].map((buffer) => Buffer.from(buffer));
    tokens.decrypt(token);
    tokens.decryptString(token);
    tokens.rekey(token, new Tokens(OTHER_KEY));
    tokens.encryptLines(lines);
    tokens.decryptLines(tokens.encryptLines(lines));
    assert.deepEqual([key, text, token, lines], copies);
    // The README's advice: the caller clears its own key once the object is made.
    key.fill(0);
    assert.equal(tokens.encrypt(text), token.toString());
});

test('the key check value: the same for strict and lenient, different keys differ', () => {
    const check = new Tokens(KEY).keyCheck();
    assert.match(check, /^[0-9a-f]{6}$/);
    assert.equal(new Tokens(KEY, { lenient: true }).keyCheck(), check);
    assert.equal(new Tokens(KEY.slice(0, 20)).keyCheck(), check);
    assert.notEqual(new Tokens(OTHER_KEY).keyCheck(), check);
});

test('the package names its version', () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(require('./support').packageDir, 'package.json'), 'utf8'));
    assert.equal(ostrel.version, manifest.version);
});
