// SPDX-License-Identifier: MIT
'use strict';
// Many, Lines and their asynchronous forms give exactly what single calls give.
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { ostrel, KEY, OTHER_KEY, random, wholeText } = require('./support');

const { Tokens } = ostrel;

// `count` texts without newlines, of 1 to `longest` bytes.
function lineTexts(rng, count, longest) {
    return Array.from({ length: count }, () => {
        const text = wholeText(rng, 1 + rng.below(longest));
        for (let i = 0; i < text.length; ++i) {
            if (text[i] === 10) {
                text[i] = 11;
            }
        }
        if (text.length % 8 === 0 && text[text.length - 1] < 8) {
            text[text.length - 1] = 0x41;
        }
        return text;
    });
}

const joined = (records) => Buffer.concat(records.flatMap((record) => [Buffer.from(record), Buffer.from('\n')]));

for (const lenient of [false, true]) {
    test(`Many and Lines equal single calls (${lenient ? 'lenient' : 'strict'})`, async () => {
        const tokens = new Tokens(KEY, { lenient });
        const other = new Tokens(OTHER_KEY, { lenient });
        const texts = lineTexts(random(lenient ? 2 : 1), 2000, 70);
        const singles = texts.map((text) => tokens.encrypt(text));
        const rekeyed = texts.map((text) => other.encrypt(text));

        assert.deepEqual(tokens.encryptMany(texts), singles);
        assert.deepEqual(tokens.decryptMany(singles), texts);
        assert.deepEqual(tokens.rekeyMany(singles, other), rekeyed);

        assert.deepEqual(tokens.encryptLines(joined(texts)), joined(singles));
        assert.deepEqual(tokens.decryptLines(joined(singles)), joined(texts));
        assert.deepEqual(tokens.rekeyLines(joined(singles), other), joined(rekeyed));

        assert.deepEqual(await tokens.encryptLinesAsync(joined(texts)), joined(singles));
        assert.deepEqual(await tokens.decryptLinesAsync(joined(singles)), joined(texts));
        assert.deepEqual(await tokens.rekeyLinesAsync(joined(singles), other), joined(rekeyed));
    });
}

test('Lines: a last line without a newline counts, a CR belongs to its line, no input is no lines', async () => {
    const tokens = new Tokens(KEY);
    const a = tokens.encrypt('a');
    const aCR = tokens.encrypt('a\r');
    assert.equal(tokens.encryptLines('a\na').toString(), `${a}\n${a}\n`);
    assert.equal(tokens.encryptLines('a\r\n').toString(), `${aCR}\n`);
    assert.equal(tokens.decryptLines(`${aCR}\n${a}`).toString(), 'a\r\na\n');
    for (const call of ['encryptLines', 'decryptLines']) {
        assert.deepEqual(tokens[call](''), Buffer.alloc(0));
        assert.deepEqual(await tokens[`${call}Async`](Buffer.alloc(0)), Buffer.alloc(0));
    }
    assert.equal((await tokens.encryptLinesAsync('a')).toString(), `${a}\n`);
});

test('Lines: a decrypted text holding a newline is refused, with lenient handles too', async () => {
    for (const lenient of [false, true]) {
        const tokens = new Tokens(KEY, { lenient });
        const token = tokens.encrypt('two\nlines');
        assert.equal(tokens.decryptString(token), 'two\nlines');
        const input = `${tokens.encrypt('one')}\n${token}\n`;
        const refusal = { line: 2, code: 'OSTREL_E_TEXT_DELIMITER', status: 24, message: 'line 2: Text holds the record delimiter' };
        assert.throws(() => tokens.decryptLines(input), refusal);
        await assert.rejects(tokens.decryptLinesAsync(input), refusal);
        assert.equal(tokens.rekeyLines(input, tokens).toString(), input); // rekeying never shows the text
    }
});

test('async calls split long inputs at lines over the pool, numbering lines through the whole', async () => {
    const tokens = new Tokens(KEY);
    const texts = lineTexts(random(9), 60000, 40); // about 1.3 MB: parts of several threads
    const input = joined(texts);
    const expected = tokens.encryptLines(input);
    assert.deepEqual(await tokens.encryptLinesAsync(input), expected);
    assert.deepEqual(await tokens.decryptLinesAsync(expected), input);
    // Several calls at once share the pool and keep their own results.
    const all = await Promise.all([1, 2, 3, 4, 5, 6].map(() => tokens.encryptLinesAsync(input)));
    for (const result of all) {
        assert.deepEqual(result, expected);
    }
    // The first failing line wins, wherever its part is.
    for (const failing of [1, 31234, 59999, 60000]) {
        const broken = texts.slice();
        broken[failing - 1] = Buffer.alloc(0);
        const brokenInput = joined(broken);
        assert.throws(() => tokens.encryptLines(brokenInput), { line: failing, code: 'OSTREL_E_TEXT_EMPTY' });
        await assert.rejects(tokens.encryptLinesAsync(brokenInput), {
            line: failing,
            message: `line ${failing}: Text is empty`,
        });
    }
    // The input is the async call's own copy: changing the caller's buffer at once changes nothing.
    const mine = Buffer.from(input);
    const pending = tokens.encryptLinesAsync(mine);
    mine.fill(0x41);
    assert.deepEqual(await pending, expected);
});

// Each item's single call: its result, or its error's code.
function singleOutcome(call) {
    try {
        return call();
    } catch (error) {
        assert.ok(error instanceof ostrel.OstrelError, error);
        return error.code;
    }
}

test('Many calls equal single calls item by item, whatever the items hold', () => {
    const rng = random(30);
    for (const lenient of [false, true]) {
        const tokens = new Tokens(KEY, { lenient });
        const other = new Tokens(OTHER_KEY, { lenient });
        const good = tokens.encrypt('Hello, world');
        // Texts and tokens with NUL bytes, newlines, nothing, bad digits,
        // characters beyond ASCII, as strings, Buffers and shared memory.
        const kinds = [
            () => wholeText(rng, 1 + rng.below(40)),
            () => Buffer.from('a\0b'),
            () => '\0',
            () => 'two\nlines',
            () => '',
            () => `${good}\0`,
            () => good.toUpperCase(),
            () => `${good.slice(0, 16)}\u00e9${good.slice(17)}`,
            () => good.slice(0, 15),
            () => good,
            () => tokens.encrypt('with a\nnewline'),
            () => {
                const shared = new Uint8Array(new SharedArrayBuffer(good.length));
                shared.set(Buffer.from(good));
                return shared;
            },
        ];
        const mixed = Array.from({ length: 3000 }, () => kinds[rng.below(kinds.length)]());
        const calls = [
            ['encrypt', (item) => tokens.encrypt(item), (list, options) => tokens.encryptMany(list, options)],
            ['decrypt', (item) => tokens.decrypt(item), (list, options) => tokens.decryptMany(list, options)],
            ['rekey', (item) => tokens.rekey(item, other), (list, options) => tokens.rekeyMany(list, other, options)],
        ];
        // Strings only too: those go joined into one string where they can.
        for (const items of [mixed, mixed.filter((item) => typeof item === 'string')]) {
            for (const [name, one, many] of calls) {
                const what = `${name} (${lenient ? 'lenient' : 'strict'}, ${items === mixed ? 'mixed' : 'strings'})`;
                const singles = items.map((item) => singleOutcome(() => one(item)));
                const nulls = singles.map((outcome) => (typeof outcome === 'string' && outcome.startsWith('OSTREL_E_') ? null : outcome));
                assert.deepEqual(many(items, { errors: 'null' }), nulls, what);
                // The first failing item throws, whether it is gathered or goes alone.
                for (let start = 0; start < 40; ++start) {
                    for (const length of [4, 60]) {
                        const list = items.slice(start, start + length);
                        const first = list.findIndex((_, i) => nulls[start + i] === null);
                        if (first < 0) {
                            assert.deepEqual(many(list), singles.slice(start, start + length), what);
                            continue;
                        }
                        assert.throws(() => many(list), (error) => {
                            assert.equal(error.index, first);
                            assert.equal(error.code, singles[start + first]);
                            assert.match(error.message, new RegExp(`^item ${first}: `));
                            return true;
                        }, what);
                    }
                }
            }
        }
    }
    assert.deepEqual(new Tokens(KEY).encryptMany([]), []);
});
