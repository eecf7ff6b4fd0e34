// SPDX-License-Identifier: MIT
'use strict';
// Text classes and keyrings: which key a token is under, held to a model of
// the rule computed apart from Ostrel (tests/data/mixed_corpus.py, on
// libgcrypt's Blowfish).
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { test } = require('node:test');
const { ostrel, KEY, OTHER_KEY, tempDir } = require('./support');

const { Tokens, Keyring, OstrelError, KeyTextError } = ostrel;
const THIRD_KEY = 'YetAnotherKeyTextOfThirtyTwoLetts';
const KEYS = [KEY, OTHER_KEY];
const MALFORMED = new Set(['OSTREL_E_TOKEN_EMPTY', 'OSTREL_E_TOKEN_LENGTH', 'OSTREL_E_TOKEN_LONG', 'OSTREL_E_NOT_HEX']);

// The model, run by Debian's Python.
function model(...args) {
    const script = path.join(process.env.OSTREL_TEST_DATA, 'mixed_corpus.py');
    return execFileSync('/usr/bin/python3', [script, ...args.slice(1)], { input: args[0], encoding: 'utf8' })
        .split('\n')
        .filter((line) => line !== '');
}

// 3,000 tokens under the two keys: every kind of text, foreign padding, a few malformed.
const mixed = model('', 'tokens', '20270103', '3000', ...KEYS);
// What the model makes of each under a class ('any', 'utf8', 'printable'):
// the key's index, or 'ambiguous', 'none', 'malformed'.
const expectedUnder = (texts) =>
    model(mixed.join('\n') + '\n', 'attribute', texts, ...KEYS).map((answer) =>
        /^\d+$/.test(answer) ? Number(answer) : answer,
    );

const ringOf = (texts, keys = KEYS) => new Keyring(...keys.map((key) => new Tokens(key, { texts })));

// What a call gives: its result, or the name of the attribution's failure.
function outcome(call) {
    try {
        return call();
    } catch (error) {
        if (!(error instanceof OstrelError)) {
            throw error;
        }
        if (error.code === 'OSTREL_E_UNDER_NO_KEY') {
            return 'none';
        }
        if (error.code === 'OSTREL_E_AMBIGUOUS') {
            return 'ambiguous';
        }
        if (MALFORMED.has(error.code)) {
            return 'malformed';
        }
        throw error;
    }
}

const lines = (records) => Buffer.concat(records.flatMap((record) => [Buffer.from(record), Buffer.from('\n')]));

function assertRefused(call, code, message, Type = OstrelError) {
    assert.throws(call, (error) => {
        assert.ok(error instanceof Type, error);
        assert.equal(error.code, code);
        assert.equal(error.message, message);
        return true;
    });
}

test('a class takes its texts and refuses the others, both ways', () => {
    const any = new Tokens(KEY);
    const cases = [
        ['utf8', ['café', 'tab\tline\nreturn\r', '\u{10ffff}', ' ~'], [Buffer.from('caf\xe9', 'latin1'), '\x01', '\x7f', Buffer.from([0xed, 0xa0, 0x80])]],
        ['printable', [' ', '~', 'plain text 0-9'], ['\t', '\x7f', 'é', '\x1f']],
    ];
    for (const [texts, inside, outside] of cases) {
        const classed = new Tokens(KEY, { texts });
        assert.equal(classed.texts, texts);
        for (const text of inside) {
            assert.equal(classed.encrypt(text), any.encrypt(text));
            assert.deepEqual(classed.decrypt(any.encrypt(text)), Buffer.from(text));
        }
        for (const text of outside) {
            assertRefused(() => classed.encrypt(text), 'OSTREL_E_TEXT_CLASS', "Text is outside the handle's text class");
            assertRefused(() => classed.decrypt(any.encrypt(text)), 'OSTREL_E_TOKEN_TEXT_CLASS', "Token's text is outside the handle's text class");
        }
        // The bulk forms take the same rules.
        assertRefused(() => classed.encryptMany([inside[0], outside[0]]), 'OSTREL_E_TEXT_CLASS', "item 1: Text is outside the handle's text class");
        assertRefused(() => classed.encryptLines(lines([inside[0], outside[1]])), 'OSTREL_E_TEXT_CLASS', "line 2: Text is outside the handle's text class");
    }
    assert.equal(any.texts, null);
});

test('the class is kept by every way of keying, and refused with lenient as the C interface refuses it', (t) => {
    const dir = tempDir();
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'key');
    fs.writeFileSync(file, `${KEY}\n`, { mode: 0o600 });
    process.env.OSTREL_KEY = KEY;
    for (const made of [new Tokens(KEY, { texts: 'utf8' }), Tokens.fromEnv({ texts: 'utf8' }), Tokens.fromFile(file, { texts: 'utf8' })]) {
        assert.equal(made.texts, 'utf8');
        assert.equal(require('node:util').inspect(made), "Tokens { lenient: false, texts: 'utf8' }");
        assertRefused(() => made.encrypt('\x01'), 'OSTREL_E_TEXT_CLASS', "Text is outside the handle's text class");
    }
    assert.equal(new Tokens(KEY, { texts: null }).texts, null);
    for (const texts of ['utf8', 'printable']) {
        assertRefused(() => new Tokens(KEY, { lenient: true, texts }), 'OSTREL_E_BAD_FLAGS', 'Unknown flags');
        assertRefused(() => Tokens.fromFile(file, { lenient: true, texts }), 'OSTREL_E_BAD_FLAGS', 'Unknown flags');
    }
    for (const [texts, received] of [['UTF8', 'type string'], ['ascii', 'type string'], [4, 'type number'], [true, 'type boolean']]) {
        assert.throws(() => new Tokens(KEY, { texts }), {
            name: 'TypeError',
            code: 'ERR_INVALID_ARG_VALUE',
            message: `The property 'options.texts' must be one of: 'utf8', 'printable', null. Received ${received}`,
        });
    }
});

for (const texts of ['any', 'utf8', 'printable']) {
    test(`every token of a mixed corpus is attributed as the rule says (${texts})`, () => {
        const ring = ringOf(texts === 'any' ? null : texts);
        const expected = expectedUnder(texts);
        assert.deepEqual(mixed.map((token) => outcome(() => ring.attribute(token))), expected);
        assert.deepEqual(ring.attributeMany(mixed, { errors: 'null' }), expected.map((e) => (typeof e === 'number' ? e : null)));
        const count = (what) => expected.filter((e) => e === what).length;
        assert.deepEqual(ring.census(lines(mixed)), {
            keys: [count(0), count(1)],
            ambiguous: count('ambiguous'),
            none: count('none'),
            malformed: count('malformed'),
            total: mixed.length,
        });
        // What the documentation warns of: without a class almost every token is ambiguous.
        assert.ok(texts === 'any' ? count('ambiguous') > mixed.length / 2 : count('ambiguous') < 10);
    });
}

// tests/data/mixed-tokens.txt, the fixture every interface's keyring tests
// share, written apart from Ostrel by mixed_corpus.py: the ring's keys (the
// primary first), each refusal's message by status name, and for each token
// what a ring makes of it in the classes any, utf8 and printable (its key's
// index or a status name), its text and its token under the primary.
function sharedFixture() {
    const keys = [];
    const messages = {};
    const rows = [];
    for (const line of fs.readFileSync(path.join(process.env.OSTREL_TEST_DATA, 'mixed-tokens.txt'), 'utf8').split('\n')) {
        const [kind, ...fields] = line.split('\t');
        if (kind === 'key') {
            keys.push(fields[0]);
        } else if (kind === 'message') {
            messages[fields[0]] = fields[1];
        } else if (kind === 'token') {
            const outcomes = fields.slice(1, 4).map((field) => (/^\d+$/.test(field) ? Number(field) : field));
            const [text, rekeyed] = fields.slice(4, 6).map((field) => (field === '-' ? null : field));
            rows.push({ token: fields[0], outcomes, text: text && Buffer.from(text, 'hex'), rekeyed });
        }
    }
    return { keys, messages, rows };
}

test('the shared mixed tokens in every class: key, text and rekeyed token, or the refusal', () => {
    const { keys, messages, rows } = sharedFixture();
    ['any', 'utf8', 'printable'].forEach((texts, column) => {
        const ring = ringOf(texts === 'any' ? null : texts, keys);
        for (const { token, outcomes, text, rekeyed } of rows) {
            const expected = outcomes[column];
            const calls = [['attribute', expected], ['decrypt', text], ['rekey', rekeyed]];
            for (const [call, result] of calls) {
                if (typeof expected === 'number') {
                    assert.deepEqual(ring[call](token), result, `${call} ${token} (${texts})`);
                } else {
                    assertRefused(() => ring[call](token), expected, messages[expected]);
                }
            }
        }
        const many = rows.map(({ token }) => token);
        assert.deepEqual(ring.attributeMany(many, { errors: 'null' }), rows.map(({ outcomes }) => (typeof outcomes[column] === 'number' ? outcomes[column] : null)));
        assert.deepEqual(ring.rekeyMany(many, { errors: 'null' }), rows.map(({ outcomes, rekeyed }) => (typeof outcomes[column] === 'number' ? rekeyed : null)));
    });
});

test('decrypt and rekey follow the attribution, one at a time and Many', () => {
    const ring = ringOf('utf8');
    const [primary] = ring.tokens;
    const expected = expectedUnder('utf8');
    const texts = [];
    const rekeyed = [];
    mixed.forEach((token, i) => {
        const key = expected[i];
        if (typeof key !== 'number') {
            assert.equal(outcome(() => ring.decrypt(token)), key);
            assert.equal(outcome(() => ring.rekey(token)), key);
            texts.push(null);
            rekeyed.push(null);
            return;
        }
        const text = ring.tokens[key].decrypt(token);
        assert.deepEqual(ring.decrypt(token), text);
        assert.equal(ring.rekey(token), key === 0 ? token : primary.encrypt(text));
        texts.push(text);
        rekeyed.push(ring.rekey(token));
    });
    assert.deepEqual(ring.decryptMany(mixed, { errors: 'null' }), texts);
    assert.deepEqual(ring.rekeyMany(mixed, { errors: 'null' }), rekeyed);
    // A second pass changes nothing: each token comes back as it is, or
    // fails (a primary's token that happens to read under the old key too).
    const done = rekeyed.filter((token) => token !== null);
    const again = ring.rekeyMany(done, { errors: 'null' });
    assert.ok(again.every((token, i) => token === done[i] || token === null));
    assert.ok(again.filter((token) => token === null).length < 3);
});

test('Lines, asynchronous and stream forms equal the single calls; failures name the line or item', async () => {
    const ring = ringOf('printable');
    const readable = mixed.filter((token) => typeof outcome(() => ring.attribute(token)) === 'number');
    const unreadable = mixed.find((token) => outcome(() => ring.attribute(token)) === 'none');
    const data = lines(readable);
    const decrypted = lines(readable.map((token) => ring.decrypt(token)));
    const rekeyed = lines(readable.map((token) => ring.rekey(token)));
    assert.deepEqual(ring.decryptLines(data), decrypted);
    assert.deepEqual(ring.rekeyLines(data), rekeyed);
    assert.deepEqual(ring.decryptLines(data.toString('latin1')), decrypted);
    // Enough lines for several parts on several threads.
    const many = Buffer.concat(Array(40).fill(data));
    assert.deepEqual(await ring.decryptLinesAsync(many), Buffer.concat(Array(40).fill(decrypted)));
    assert.deepEqual(await ring.rekeyLinesAsync(many), Buffer.concat(Array(40).fill(rekeyed)));
    for (const [stream, expected] of [[ring.decryptStream(), decrypted], [ring.rekeyStream(), rekeyed]]) {
        const out = [];
        const chunks = [data.subarray(0, 1000), data.subarray(1000, 1001), data.subarray(1001)];
        await pipeline(Readable.from(chunks), stream, new Writable({
            write(chunk, encoding, callback) {
                out.push(chunk);
                callback();
            },
        }));
        assert.deepEqual(Buffer.concat(out), expected);
    }

    const line = readable.length + 1;
    const failing = Buffer.concat([data, Buffer.from(`${unreadable}\n`), data]);
    const noKey = (where) => ({ name: 'OstrelError', code: 'OSTREL_E_UNDER_NO_KEY', message: `${where}Token reads under none of the keys` });
    assert.throws(() => ring.rekeyLines(failing), { ...noKey(`line ${line}: `), line });
    assert.throws(() => ring.decryptLines(failing), { ...noKey(`line ${line}: `), line });
    await assert.rejects(ring.rekeyLinesAsync(Buffer.concat([many, failing])), noKey(`line ${40 * readable.length + line}: `));
    await assert.rejects(ring.decryptLinesAsync(failing), { ...noKey(`line ${line}: `), line });
    await assert.rejects(pipeline(Readable.from([failing]), ring.rekeyStream(), new Writable({ write: (c, e, done) => done() })), noKey(`line ${line}: `));
    for (const call of ['attributeMany', 'decryptMany', 'rekeyMany']) {
        assert.throws(() => ring[call]([readable[0], unreadable, '']), { ...noKey('item 1: '), index: 1 });
    }
    assert.throws(() => ring.rekeyLines(`${readable[0]}\n\n`), { code: 'OSTREL_E_TOKEN_EMPTY', message: 'line 2: Token is empty' });
});

test('an ambiguous token and a malformed one are refused by every call as attribute refuses them', () => {
    const ring = ringOf(null);
    const expected = expectedUnder('any');
    const ambiguous = mixed[expected.indexOf('ambiguous')];
    for (const [token, code, message] of [
        [ambiguous, 'OSTREL_E_AMBIGUOUS', 'Token reads under more than one key'],
        ['abc', 'OSTREL_E_TOKEN_LENGTH', 'Token length is not a multiple of 16'],
        ['', 'OSTREL_E_TOKEN_EMPTY', 'Token is empty'],
        ['0123456789ABCDEF', 'OSTREL_E_NOT_HEX', 'Token holds a character that is not a lowercase hex digit'],
        ['é'.repeat(16), 'OSTREL_E_NOT_HEX', 'Token holds a character that is not a lowercase hex digit'],
    ]) {
        for (const call of ['attribute', 'decrypt', 'rekey']) {
            assertRefused(() => ring[call](token), code, message);
        }
        assertRefused(() => ring.rekeyMany([token]), code, `item 0: ${message}`);
    }
});

test('tokensOf gives the text\'s token under every key in ring order, in the ring\'s class', () => {
    const ring = ringOf('utf8', [KEY, OTHER_KEY, THIRD_KEY]);
    assert.deepEqual(ring.tokensOf('café'), [KEY, OTHER_KEY, THIRD_KEY].map((key) => new Tokens(key).encrypt('café')));
    assertRefused(() => ring.tokensOf('tab\x01'), 'OSTREL_E_TEXT_CLASS', "Text is outside the handle's text class");
    const lone = ringOf('printable', [KEY]);
    const token = lone.tokens[0].encrypt('text');
    assert.equal(lone.attribute(token), 0);
    assert.equal(lone.rekey(token), token);
});

test('keyrings that cannot be made, and the ring object', () => {
    const same = new Tokens(KEY, { texts: 'utf8' });
    assertRefused(() => new Keyring(same, new Tokens(`${KEY}differs after twenty`, { texts: 'utf8' })), 'OSTREL_E_KEY_TWICE', 'Keyring holds one key twice', KeyTextError);
    const badRing = ['OSTREL_E_BAD_KEYRING', 'Keyring needs 1 to 16 strict handles of one text class'];
    const sixteen = Array.from({ length: 17 }, (_, i) => new Tokens(`${String(i).padStart(2, '0')}${KEY}`, { texts: 'utf8' }));
    for (const members of [[new Tokens(KEY, { lenient: true })], [same, new Tokens(OTHER_KEY, { texts: 'printable' })], [same, new Tokens(OTHER_KEY)], sixteen]) {
        assert.throws(() => new Keyring(...members), (error) => {
            assert.ok(!(error instanceof KeyTextError));
            assert.deepEqual([error.code, error.message], badRing);
            return true;
        });
    }
    assert.equal(new Keyring(...sixteen.slice(0, 16)).tokens.length, 16);
    assert.throws(() => new Keyring(same, KEY), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_TYPE',
        message: 'The "others[0]" argument must be an instance of Tokens. Received type string',
    });
    assert.throws(() => new Keyring(), { code: 'ERR_INVALID_ARG_TYPE', message: 'The "primary" argument must be an instance of Tokens. Received undefined' });

    const ring = ringOf('utf8');
    assert.ok(Object.isFrozen(ring) && Object.isFrozen(ring.tokens));
    assert.deepEqual(ring.tokens.map((member) => member.keyCheck()), KEYS.map((key) => new Tokens(key).keyCheck()));
    assert.equal(require('node:util').inspect(ring), "Keyring { keys: 2, texts: 'utf8' }");
    assert.throws(() => ring.attribute(42), { code: 'ERR_INVALID_ARG_TYPE' });
});
