// SPDX-License-Identifier: MIT
'use strict';
// Worker threads: each loads the addon into its own environment and opens
// its own Tokens from the one key file they share; nothing else is shared.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { Worker, SHARE_ENV } = require('node:worker_threads');
const { ostrel, KEY, OTHER_KEY, tempDir, packageDir } = require('./support');

const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const { Tokens } = require(workerData.packageDir);
const tokens = Tokens.fromFile(workerData.keyFile);
const texts = Array.from({ length: workerData.count }, (_, i) => 'worker ' + workerData.id + ' text ' + i);
const tokenList = tokens.encryptMany(texts);
const back = tokens.decryptMany(tokenList).map(String);
tokens.encryptLinesAsync(texts.join('\\n')).then((lines) => {
    parentPort.postMessage({ tokens: tokenList, back, lines: lines.toString(), check: tokens.keyCheck() });
});
`;

function run(workerData) {
    return new Promise((resolve, reject) => {
        const worker = new Worker(WORKER, { eval: true, workerData });
        let result;
        worker.once('message', (message) => {
            result = message;
        });
        worker.once('error', reject);
        worker.once('exit', (code) => (code === 0 ? resolve(result) : reject(new Error(`worker exit ${code}`))));
    });
}

test('workers open their own Tokens from a shared key file, and agree with the main thread', async () => {
    const dir = tempDir();
    try {
        const keyFile = path.join(dir, 'key');
        fs.writeFileSync(keyFile, `${KEY}\n`, { mode: 0o600 });
        const main = new ostrel.Tokens(KEY);
        const count = 2000;
        const results = await Promise.all([0, 1, 2, 3, 4, 5].map((id) => run({ packageDir, keyFile, count, id })));
        results.forEach((result, id) => {
            const texts = Array.from({ length: count }, (_, i) => `worker ${id} text ${i}`);
            assert.deepEqual(result.tokens, main.encryptMany(texts));
            assert.deepEqual(result.back, texts);
            assert.equal(result.lines, main.encryptLines(texts.join('\n')).toString());
            assert.equal(result.check, main.keyCheck());
        });
    } finally {
        fs.rmSync(dir, { recursive: true });
    }
});

test('a worker that ends while its asynchronous call works leaves the process sound', async () => {
    const source = `
const { Tokens } = require(${JSON.stringify(packageDir)});
const tokens = new Tokens(${JSON.stringify(KEY)});
tokens.encryptLinesAsync(Buffer.alloc(8 << 20, 'abc\\n'));
process.exit(0);
`;
    for (let i = 0; i < 5; ++i) {
        const worker = new Worker(source, { eval: true });
        const code = await new Promise((resolve) => worker.once('exit', resolve));
        assert.equal(code, 0);
    }
    // And one terminated from outside, mid-call.
    const worker = new Worker(`${source.replace('process.exit(0);', '')}`, { eval: true });
    await new Promise((resolve) => setTimeout(resolve, 20));
    await worker.terminate();
    const tokens = new ostrel.Tokens(KEY);
    assert.equal((await tokens.encryptLinesAsync('still\nworks\n')).toString(), tokens.encryptLines('still\nworks\n').toString());
});

test("Tokens.fromEnv in a worker reads the worker's own process.env", async () => {
    // The worker's answer: its key check value, or its error's code.
    const source = `
const { parentPort, workerData } = require('node:worker_threads');
const { Tokens } = require(${JSON.stringify(packageDir)});
if (workerData.set !== undefined) process.env.OSTREL_KEY = workerData.set;
if (workerData.unset) delete process.env.OSTREL_KEY;
try {
    parentPort.postMessage(Tokens.fromEnv().keyCheck());
} catch (error) {
    parentPort.postMessage(error.code);
}
`;
    const ask = (options) =>
        new Promise((resolve, reject) => {
            const worker = new Worker(source, { eval: true, workerData: {}, ...options });
            worker.once('message', resolve);
            worker.once('error', reject);
        });
    const keyCheck = new ostrel.Tokens(KEY).keyCheck();
    const otherCheck = new ostrel.Tokens(OTHER_KEY).keyCheck();
    const saved = process.env.OSTREL_KEY;
    try {
        process.env.OSTREL_KEY = OTHER_KEY; // the process's environment
        assert.equal(await ask({ env: { OSTREL_KEY: KEY } }), keyCheck);
        assert.equal(await ask({ env: {} }), 'OSTREL_E_KEY_NOT_SET');
        assert.equal(await ask({ env: { OSTREL_KEY: '' } }), 'OSTREL_E_KEY_NOT_SET');
        assert.equal(await ask({ workerData: { set: KEY } }), keyCheck);
        assert.equal(await ask({ workerData: { unset: true } }), 'OSTREL_E_KEY_NOT_SET');
        assert.equal(await ask({}), otherCheck); // a copy of the parent's, by default
        assert.equal(await ask({ env: SHARE_ENV }), otherCheck);
        assert.equal(ostrel.Tokens.fromEnv().keyCheck(), otherCheck);
    } finally {
        if (saved === undefined) {
            delete process.env.OSTREL_KEY;
        } else {
            process.env.OSTREL_KEY = saved;
        }
    }
});
