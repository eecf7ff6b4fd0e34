#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// The Node.js package beside what a Node service has without it.
//
//   NODE_PATH=build/release/node node --openssl-legacy-provider --expose-gc bench/node_bench.js \
//       [--smoke] [--repeat R] [--baseline PACKAGE_DIR]
//
// Three ratios, each measured in this one run, runs taking turns so that a
// change in the machine's load falls on both sides alike (the median of R):
//   1. Tokens.encrypt of a 17-byte text against Node's legacy-provider
//      pipeline per token: createCipheriv('bf-ecb'), the padding,
//      toString('hex') (goal: 20 times);
//   2. encryptLines and encryptMany (in arrays of 1,000, and of the whole
//      million) of a million 20-byte records against a JavaScript loop of
//      encrypt over the same records (goal: 2 times each), the loop either
//      dropping its tokens or keeping them in arrays as encryptMany does;
//   3. encryptLinesAsync on libuv's pool (UV_THREADPOOL_SIZE, 4 unless set)
//      against encryptLines (goal: 3 times with 4 threads on 4 free cores,
//      as `taskset -c 0-3` gives them).
// With --baseline, every call of the package (single, Many, Lines,
// asynchronous, stream) against the same call of another build of it, such
// as the package built from an earlier commit, in turns too: a call more
// than 5% slower is named.
// The legacy pipeline is skipped, with the reason, where this Node cannot load Blowfish.
'use strict';
process.env.UV_THREADPOOL_SIZE ??= '4'; // before the pool starts
const crypto = require('node:crypto');
const os = require('node:os');
const path = require('node:path');
const { Readable, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { Tokens } = require(process.env.OSTREL_NODE_PACKAGE ? path.resolve(process.env.OSTREL_NODE_PACKAGE) : 'ostrel');

const KEY = 'ExampleKeyTextOfThirtyTwoLetters';
const args = process.argv.slice(2);
const smoke = args.includes('--smoke');
const repeatAt = args.indexOf('--repeat');
const repeat = repeatAt >= 0 ? Number(args[repeatAt + 1]) : smoke ? 1 : 7;
const records = smoke ? 20000 : 1000000;
const singleCalls = smoke ? 2000 : 200000;
const threads = Number(process.env.UV_THREADPOOL_SIZE);
const baselineAt = args.indexOf('--baseline');
const baseline = baselineAt >= 0 ? require(path.resolve(args[baselineAt + 1])) : null;

const tokens = new Tokens(KEY);
const text17 = 'seventeen bytes!!';

function legacyPipeline() {
    const material = Buffer.from(KEY).subarray(0, 20);
    try {
        crypto.createCipheriv('bf-ecb', material, null);
    } catch (error) {
        return { skipped: `${error.message} (run with --openssl-legacy-provider)` };
    }
    return {
        encrypt(text) {
            const bytes = Buffer.from(text);
            const pad = bytes.length % 8 === 0 ? 0 : 8 - (bytes.length % 8);
            const cipher = crypto.createCipheriv('bf-ecb', material, null);
            cipher.setAutoPadding(false);
            return Buffer.concat([cipher.update(Buffer.concat([bytes, Buffer.alloc(pad, pad)])), cipher.final()]).toString('hex');
        },
    };
}

// The median time, in ms, of each run; the runs take turns.
async function medians(runs) {
    const times = Object.fromEntries(Object.keys(runs).map((name) => [name, []]));
    for (let round = 0; round < repeat; ++round) {
        for (const [name, run] of Object.entries(runs)) {
            globalThis.gc?.(); // with --expose-gc: no run pays for the garbage of the one before
            const start = process.hrtime.bigint();
            await run();
            times[name].push(Number(process.hrtime.bigint() - start) / 1e6);
        }
    }
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)];
    return Object.fromEntries(Object.entries(times).map(([name, list]) => [name, median(list)]));
}

function row(what, ms, per, unit) {
    console.log(`${what.padEnd(58)} ${ms.toFixed(1).padStart(9)} ms  ${((ms * 1e6) / per).toFixed(0).padStart(6)} ns/${unit}`);
}

function ratio(what, ratioValue, goal, note = '') {
    const verdict = ratioValue >= goal ? 'meets' : 'misses';
    console.log(`  ${what}: ${ratioValue.toFixed(2)} times (goal ${goal}: ${verdict})${note}`);
}

async function main() {
    console.log(`node ${process.version}, ${os.cpus().length} CPUs, load ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}, ` +
        `UV_THREADPOOL_SIZE=${threads}, median of ${repeat}${globalThis.gc ? ', collected before each run' : ''}`);

    // 1. One token at a time.
    const legacy = legacyPipeline();
    if (legacy.skipped) {
        console.log(`legacy pipeline: skipped: ${legacy.skipped}`);
    } else if (legacy.encrypt(text17) !== tokens.encrypt(text17)) {
        throw new Error('the legacy pipeline and Tokens.encrypt disagree');
    }
    const single = await medians({
        ostrel: () => {
            for (let i = 0; i < singleCalls; ++i) tokens.encrypt(text17);
        },
        ...(legacy.skipped ? {} : {
            legacy: () => {
                for (let i = 0; i < singleCalls / 10; ++i) legacy.encrypt(text17);
            },
        }),
    });
    row('Tokens.encrypt, 17-byte text', single.ostrel, singleCalls, 'token');
    if (!legacy.skipped) {
        row("createCipheriv('bf-ecb') + padding + hex, per token", single.legacy, singleCalls / 10, 'token');
        ratio('encrypt against the legacy pipeline', (single.legacy * 10) / single.ostrel, 20);
    }

    // 2 and 3. A million 20-byte records.
    const texts = Array.from({ length: records }, (_, i) => `record ${String(i).padStart(12, '0')}`);
    const input = Buffer.from(`${texts.join('\n')}\n`);
    const expected = tokens.encryptLines(input);
    if (!(await tokens.encryptLinesAsync(input)).equals(expected)) {
        throw new Error('encryptLinesAsync and encryptLines disagree');
    }
    const batches = Array.from({ length: Math.ceil(texts.length / 1000) }, (_, i) => texts.slice(i * 1000, (i + 1) * 1000));
    const bulk = await medians({
        loop: () => {
            for (let i = 0; i < texts.length; ++i) tokens.encrypt(texts[i]);
        },
        loopKept: () => {
            for (const batch of batches) {
                const kept = new Array(batch.length);
                for (let i = 0; i < batch.length; ++i) kept[i] = tokens.encrypt(batch[i]);
            }
        },
        many: () => {
            for (const batch of batches) tokens.encryptMany(batch);
        },
        manyWhole: () => tokens.encryptMany(texts),
        lines: () => tokens.encryptLines(input),
        async: () => tokens.encryptLinesAsync(input),
    });
    row(`JavaScript loop of encrypt, ${records} 20-byte records`, bulk.loop, records, 'record');
    row('the loop keeping the tokens in arrays of 1,000', bulk.loopKept, records, 'record');
    row('encryptMany, the same records in arrays of 1,000', bulk.many, records, 'record');
    row('encryptMany, the same records in one array', bulk.manyWhole, records, 'record');
    row('encryptLines, the same records', bulk.lines, records, 'record');
    row(`encryptLinesAsync, ${threads} pool threads`, bulk.async, records, 'record');
    ratio('encryptMany (arrays of 1,000) against the loop', bulk.loop / bulk.many, 2);
    ratio('encryptMany (arrays of 1,000) against the loop keeping its tokens', bulk.loopKept / bulk.many, 2);
    ratio('encryptMany (one array) against the loop', bulk.loop / bulk.manyWhole, 2);
    ratio('encryptLines against the loop', bulk.loop / bulk.lines, 2);
    const cores = os.availableParallelism?.() ?? os.cpus().length;
    ratio(`encryptLinesAsync (${threads} threads) against encryptLines`, bulk.lines / bulk.async, 3,
        threads === 4 && cores >= 4 ? '' : ` (the goal is for 4 threads on 4 or more cores; here ${threads} on ${cores})`);

    if (baseline) {
        await againstBaseline(texts.slice(0, records / 5));
    }
}

// Each call of this package against the same call of the baseline's, on
// `texts`: the same work on both sides, in turns.
async function againstBaseline(texts) {
    const sides = {};
    const make = (Package) => {
        const tokens = new Package.Tokens(KEY);
        const other = new Package.Tokens('AnotherKeyTextOfThirtyTwoLetters');
        const tokenList = tokens.encryptMany(texts);
        const batches = (list) => Array.from({ length: Math.ceil(list.length / 1000) }, (_, i) => list.slice(i * 1000, (i + 1) * 1000));
        const textBatches = batches(texts);
        const tokenBatches = batches(tokenList);
        const textLines = Buffer.from(`${texts.join('\n')}\n`);
        const tokenLines = Buffer.from(`${tokenList.join('\n')}\n`);
        const chunks = (buffer) => Array.from({ length: Math.ceil(buffer.length / 65536) }, (_, i) => buffer.subarray(i * 65536, (i + 1) * 65536));
        const drain = () => new Writable({ write: (chunk, encoding, done) => done() });
        const few = Array.from({ length: singleCalls }, (_, i) => tokenList[i % tokenList.length]);
        const someTexts = Array.from({ length: singleCalls }, (_, i) => texts[i % texts.length]);
        return {
            encrypt: () => someTexts.forEach((text) => tokens.encrypt(text)),
            decrypt: () => few.forEach((token) => tokens.decrypt(token)),
            rekey: () => few.forEach((token) => tokens.rekey(token, other)),
            encryptMany: () => textBatches.forEach((batch) => tokens.encryptMany(batch)),
            decryptMany: () => tokenBatches.forEach((batch) => tokens.decryptMany(batch)),
            rekeyMany: () => tokenBatches.forEach((batch) => tokens.rekeyMany(batch, other)),
            encryptLines: () => tokens.encryptLines(textLines),
            decryptLines: () => tokens.decryptLines(tokenLines),
            rekeyLines: () => tokens.rekeyLines(tokenLines, other),
            encryptLinesAsync: () => tokens.encryptLinesAsync(textLines),
            decryptLinesAsync: () => tokens.decryptLinesAsync(tokenLines),
            rekeyLinesAsync: () => tokens.rekeyLinesAsync(tokenLines, other),
            encryptStream: () => pipeline(Readable.from(chunks(textLines)), tokens.encryptStream(), drain()),
            decryptStream: () => pipeline(Readable.from(chunks(tokenLines)), tokens.decryptStream(), drain()),
        };
    };
    sides.new = make({ Tokens });
    sides.old = make(baseline);
    const runs = {};
    for (const name of Object.keys(sides.new)) {
        runs[`new ${name}`] = sides.new[name];
        runs[`old ${name}`] = sides.old[name];
    }
    const times = await medians(runs);
    console.log(`against the baseline (${texts.length} 20-byte records; single calls on ${singleCalls}): time new / old`);
    for (const name of Object.keys(sides.new)) {
        const share = times[`new ${name}`] / times[`old ${name}`];
        const verdict = share > 1.05 ? 'SLOWER by more than 5%' : share < 0.95 ? 'faster' : 'the same within 5%';
        console.log(`  ${name.padEnd(20)} ${times[`new ${name}`].toFixed(1).padStart(8)} ms against ${times[`old ${name}`].toFixed(1).padStart(8)} ms: ${share.toFixed(2)} (${verdict})`);
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
