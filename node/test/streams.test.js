// SPDX-License-Identifier: MIT
'use strict';
// Streams: lines across chunks, the last partial line, line numbers through
// the whole stream, errors that destroy the stream, and 100 MB equal to the
// tool's own output.
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { test } = require('node:test');
const { ostrel, KEY, OTHER_KEY, tool, tempDir, packageDir } = require('./support');

const { Tokens } = ostrel;
const tokens = new Tokens(KEY);

// Everything `stream` gives for `chunks` written to it.
async function through(stream, chunks) {
    const out = [];
    await pipeline(Readable.from(chunks, { objectMode: false }), stream, new Writable({
        write(chunk, encoding, callback) {
            out.push(chunk);
            callback();
        },
    }));
    return Buffer.concat(out);
}

test('lines split anywhere across chunks give what one Lines call gives', async () => {
    const input = Buffer.from('first\nsecond line\n\u00e9t\u00e9\nx\nlast without newline');
    const expected = tokens.encryptLines(input);
    for (let cut = 0; cut <= input.length; ++cut) {
        const chunks = [input.subarray(0, cut), input.subarray(cut)].filter((chunk) => chunk.length > 0);
        assert.deepEqual(await through(tokens.encryptStream(), chunks), expected, `cut at ${cut}`);
    }
    const bytes = [...input].map((byte) => Buffer.from([byte]));
    assert.deepEqual(await through(tokens.encryptStream(), bytes), expected);
    const tokenLines = expected;
    const texts = tokens.decryptLines(tokenLines);
    assert.deepEqual(await through(tokens.decryptStream(), [tokenLines.subarray(0, 20), tokenLines.subarray(20)]), texts);
    const other = new Tokens(OTHER_KEY);
    assert.deepEqual(await through(tokens.rekeyStream(other), [tokenLines]), other.encryptLines(input));
    assert.deepEqual(await through(tokens.encryptStream(), []), Buffer.alloc(0));
});

test('a failing line destroys the stream with its error, numbered through the stream', async () => {
    const chunks = ['a\nb\nc', 'c\nd\n', '\n', 'e\n'];
    const stream = tokens.encryptStream();
    await assert.rejects(through(stream, chunks), {
        name: 'OstrelError',
        code: 'OSTREL_E_TEXT_EMPTY',
        line: 5,
        message: 'line 5: Text is empty',
    });
    assert.ok(stream.destroyed);
    assert.equal(stream.errored?.line, 5);
    // The last line, flushed at the end, is numbered too.
    await assert.rejects(through(tokens.decryptStream(), [`${tokens.encrypt('a')}\n`, '0123']), { line: 2, code: 'OSTREL_E_TOKEN_LENGTH' });
});

test('a carried line longer than the limit fails at once, not at its newline', async () => {
    const { linesStream } = require(path.join(packageDir, 'lib', 'streams.js'));
    const turned = [];
    const turn = (input, before) => {
        turned.push([input.toString(), before]);
        if (input.length > 8 && !input.includes(10)) {
            throw Object.assign(new Error('too long'), { line: before + 1 });
        }
        return [Buffer.from(input), input.filter((byte) => byte === 10).length];
    };
    const stream = linesStream(turn, 8);
    await assert.rejects(through(stream, ['ab\ncd', 'efgh', 'ijk', 'never read\n']), { message: 'too long', line: 2 });
    assert.deepEqual(turned, [['ab\n', 0], ['cdefghijk', 1]]);
});

test('100 MB through encryptStream equal the tool, and back through decryptStream', async () => {
    const dir = tempDir();
    try {
        // Lines of 1 to 64 base64 characters: random, and all taken by the strict rules.
        const input = path.join(dir, 'texts');
        const out = fs.openSync(input, 'w');
        let written = 0;
        while (written < 100 * 1024 * 1024) {
            const random = crypto.randomBytes(3 << 20).toString('base64');
            const lines = [];
            for (let at = 0; at < random.length; ) {
                const length = 1 + (random.charCodeAt(at) % 64);
                lines.push(random.slice(at, at + length));
                at += length;
            }
            const block = `${lines.join('\n')}\n`;
            fs.writeSync(out, block);
            written += block.length;
        }
        fs.closeSync(out);
        const expected = path.join(dir, 'tool-tokens');
        tool(['encrypt'], {
            stdio: [fs.openSync(input, 'r'), fs.openSync(expected, 'w'), 'inherit'],
            env: { ...process.env, OSTREL_KEY: KEY },
        });
        const actual = path.join(dir, 'stream-tokens');
        await pipeline(fs.createReadStream(input), tokens.encryptStream(), fs.createWriteStream(actual));
        const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
        assert.equal(fs.statSync(actual).size, fs.statSync(expected).size);
        assert.equal(digest(actual), digest(expected));
        const back = path.join(dir, 'back');
        await pipeline(fs.createReadStream(actual), tokens.decryptStream(), fs.createWriteStream(back));
        assert.equal(digest(back), digest(input));
    } finally {
        fs.rmSync(dir, { recursive: true });
    }
});
