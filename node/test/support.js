// SPDX-License-Identifier: MIT
'use strict';
// What the package's tests share: the package in the build tree, the golden
// tokens, keys, and Blowfish from Node's own OpenSSL as a peer.
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const packageDir = process.env.OSTREL_NODE_PACKAGE;
const dataDir = process.env.OSTREL_TEST_DATA;
if (!packageDir || !dataDir) {
    throw new Error('run under ctest: OSTREL_NODE_PACKAGE and OSTREL_TEST_DATA name the package and the test data');
}
const ostrel = require(packageDir);

const KEY = 'ExampleKeyTextOfThirtyTwoLetters';
const OTHER_KEY = 'AnotherKeyTextOfThirtyTwoLetters';

// [{ key, text (Buffer), token }] from tests/data/golden-tokens.txt.
function goldenTokens() {
    return fs
        .readFileSync(path.join(dataDir, 'golden-tokens.txt'), 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => {
            const [key, hex, token] = line.split('\t');
            return { key, text: Buffer.from(hex, 'hex'), token };
        });
}

// A deterministic generator, so that a failing case can be run again.
function random(seed) {
    let state = seed >>> 0 || 1;
    const next = () => {
        state ^= state << 13;
        state ^= state >>> 17;
        state ^= state << 5;
        return (state >>> 0) / 4294967296;
    };
    return {
        below: (n) => Math.floor(next() * n),
        // `length` bytes of 1..255 (no NUL, which texts cannot hold).
        bytes(length, low = 1, high = 255) {
            const out = Buffer.alloc(length);
            for (let i = 0; i < length; ++i) {
                out[i] = low + Math.floor(next() * (high - low + 1));
            }
            return out;
        },
    };
}

// A text the strict rules take: no NUL, and not a multiple of 8 ending in 1 to 7.
function wholeText(rng, length) {
    const text = rng.bytes(length);
    if (length % 8 === 0 && text[length - 1] < 8) {
        text[length - 1] += 8;
    }
    return text;
}

// The tokens of `texts` (Buffers) under `key` (a string or Buffer), and the
// key's check value, from the peer; null when it cannot run.
// Runs `script` in a child Node with OpenSSL's legacy provider, giving it
// `input` as JSON on stdin; its JSON answer, or null when this Node cannot
// load Blowfish (the reason is in skipReason).
let skipReason = null;
function legacyPeer(script, input) {
    const child = spawnSync(process.execPath, ['--openssl-legacy-provider', '-e', script], {
        input: JSON.stringify(input),
        encoding: 'utf8',
        maxBuffer: 1 << 28,
    });
    if (child.status === 3) {
        skipReason = `Node cannot load Blowfish from OpenSSL's legacy provider: ${child.stderr.trim()}`;
        return null;
    }
    if (child.status !== 0) {
        throw new Error(`the legacy-provider peer failed: ${child.stderr}`);
    }
    return JSON.parse(child.stdout);
}

// The peer's Blowfish-ECB: the padding, the cipher and the hex digits, each
// written here from the format, apart from Ostrel's code.
const PEER = `
const crypto = require('node:crypto');
let cipherOf;
try {
    crypto.createCipheriv('bf-ecb', Buffer.alloc(20), null);
    cipherOf = (key) => { const c = crypto.createCipheriv('bf-ecb', key, null); c.setAutoPadding(false); return c; };
} catch (error) { console.error(error.message); process.exit(3); }
const { key, texts } = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
const material = Buffer.from(key, 'hex').subarray(0, 20);
const tokenOf = (text) => {
    const pad = text.length % 8 === 0 ? 0 : 8 - (text.length % 8);
    const padded = Buffer.concat([text, Buffer.alloc(pad, pad)]);
    const c = cipherOf(material);
    return Buffer.concat([c.update(padded), c.final()]).toString('hex');
};
const tokens = texts.map((hex) => tokenOf(Buffer.from(hex, 'hex')));
const check = tokenOf(Buffer.alloc(8)).slice(0, 6);
process.stdout.write(JSON.stringify({ tokens, check }));
`;

function peerTokens(key, texts) {
    return legacyPeer(PEER, { key: Buffer.from(key).toString('hex'), texts: texts.map((text) => text.toString('hex')) });
}

function tool(args, options = {}) {
    return execFileSync(process.env.OSTREL_TOOL, args, { maxBuffer: 1 << 30, ...options });
}

function tempDir() {
    return fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'ostrel-node-'));
}

module.exports = {
    ostrel,
    KEY,
    OTHER_KEY,
    goldenTokens,
    random,
    wholeText,
    peerTokens,
    skipReason: () => skipReason,
    tool,
    tempDir,
    packageDir,
};
