// SPDX-License-Identifier: MIT
'use strict';
// Input in a SharedArrayBuffer that a worker rewrites while the calls read
// it: every call turns one reading of it, so memory is never corrupted and
// each result is that of some state the input had. Each case runs for a
// bounded time.
const assert = require('node:assert/strict');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const { ostrel, KEY, OTHER_KEY } = require('./support');

const { Tokens, OstrelError } = ostrel;
const strict = new Tokens(KEY);
const lenient = new Tokens(KEY, { lenient: true });
const other = new Tokens(OTHER_KEY, { lenient: true });
const kMillisecondsEach = 700;

// A worker that writes `values` in turn to every `step`-th byte of `view`,
// from `first` and but the last, until stopped, while `during` runs.
async function rewriting(view, { first, step, values }, during) {
    const stop = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(
        `
const { workerData: { view, stop, first, step, values } } = require('node:worker_threads');
for (let round = 0; Atomics.load(stop, 0) === 0; ++round) {
    const value = values[round % values.length];
    for (let i = first; i < view.length - 1; i += step) {
        view[i] = value;
    }
}`,
        { eval: true, workerData: { view, stop, first, step, values } },
    );
    const exited = new Promise((resolve, reject) => {
        worker.once('error', reject);
        worker.once('exit', resolve);
    });
    try {
        await new Promise((resolve) => setTimeout(resolve, 20)); // the worker is writing
        return await during();
    } finally {
        Atomics.store(stop, 0, 1);
        assert.equal(await exited, 0);
    }
}

// Runs `call` again and again for the bounded time; how many calls ran.
async function repeatedly(call) {
    let calls = 0;
    for (const end = performance.now() + kMillisecondsEach; performance.now() < end; ++calls) {
        await call();
    }
    return calls;
}

// Lines of 'a's whose odd bytes the worker turns from 'a' to '\n' and back:
// every state is lines of one or more 'a's, the last byte a newline.
function textLines(length) {
    const view = new Uint8Array(new SharedArrayBuffer(length));
    view.fill(0x61);
    view[length - 1] = 10;
    return { view, rewrites: { first: 1, step: 2, values: [10, 0x61] } };
}

// The texts of `tokenLines` are a state of textLines(length).
function assertTextState(tokenLines, length) {
    const texts = strict.decryptLines(tokenLines);
    assert.equal(texts.length, length);
    assert.equal(texts[length - 1], 10);
    for (let i = 0; i < length; i += 2) {
        assert.equal(texts[i], 0x61);
    }
    for (let i = 1; i < length; i += 2) {
        assert.ok(texts[i] === 0x61 || texts[i] === 10);
    }
}

test('encrypting lines that a worker rewrites: each result is one state of them', async () => {
    const length = 1 << 16;
    const { view, rewrites } = textLines(length);
    await rewriting(view, rewrites, async () => {
        const calls = await repeatedly(() => assertTextState(strict.encryptLines(view), length));
        assert.ok(calls > 0);
        await repeatedly(async () => assertTextState(await strict.encryptLinesAsync(view), length));
        // Single calls: one record of 'a's and newlines, or a refusal of the newline never seen.
        await repeatedly(() => assert.match(strict.decryptString(strict.encrypt(view)), /^a[a\n]*\n$/));
    });
});

test('a stream of chunks that a worker rewrites turns one state of each', async () => {
    const length = 1 << 14;
    const { view, rewrites } = textLines(length);
    await rewriting(view, rewrites, () =>
        repeatedly(async () => {
            const out = [];
            const chunks = [view.subarray(0, 5000), view.subarray(5000, 9001), view.subarray(9001)];
            await pipeline(Readable.from(chunks), strict.encryptStream(), new Writable({
                write(chunk, encoding, callback) {
                    out.push(chunk);
                    callback();
                },
            }));
            assertTextState(Buffer.concat(out), length);
        }),
    );
});

test('decrypting and rekeying token lines that a worker rewrites', async () => {
    // Tokens of 'aaaaaaa' whose newlines the worker turns into digits and
    // back: the lines then merge into longer tokens, which lenient handles
    // read; a line's refusal is the only failure.
    const token = lenient.encrypt('aaaaaaa');
    const count = 4096;
    const view = new Uint8Array(new SharedArrayBuffer(count * 17));
    view.set(Buffer.from(`${token}\n`.repeat(count)));
    const refusals = new Set(['OSTREL_E_TEXT_DELIMITER', 'OSTREL_E_BUFFER_LENGTH']);
    const turnOrRefuse = async (call) => {
        try {
            const out = await call();
            assert.ok(out.length > 0 && out[out.length - 1] === 10);
        } catch (error) {
            assert.ok(error instanceof OstrelError && refusals.has(error.code), error);
        }
    };
    await rewriting(view, { first: 16, step: 17 * 3, values: [0x30, 10] }, async () => {
        await repeatedly(() => turnOrRefuse(() => lenient.decryptLines(view)));
        await repeatedly(() => turnOrRefuse(() => lenient.rekeyLines(view, other)));
        await repeatedly(() => turnOrRefuse(() => lenient.decryptLinesAsync(view)));
    });
});
