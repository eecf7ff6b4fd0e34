// SPDX-License-Identifier: MIT
'use strict';
// The event loop keeps turning while an asynchronous Lines call works: a
// 5 ms interval ticks on through a call of a second or more, its largest gap
// far shorter than the call (a blocked loop shows one gap as long as it).
const assert = require('node:assert/strict');
const { test } = require('node:test');
const { ostrel, KEY } = require('./support');

const tokens = new ostrel.Tokens(KEY);

// Shortest records: most of a call's time per byte of memory.
const inputOf = (records) => Buffer.alloc(2 * records, 'a\n');

async function timed(input) {
    const start = performance.now();
    await tokens.encryptLinesAsync(input);
    return performance.now() - start;
}

test('a 5 ms interval keeps ticking through an encryptLinesAsync call of a second or more', async () => {
    // Sized from a shorter call, for a call of about 1.5 s on this machine.
    const probe = 1 << 20;
    const perRecord = (await timed(inputOf(probe))) / probe;
    let records = Math.min(Math.ceil(1500 / perRecord), 60e6);
    for (;;) {
        const input = inputOf(records);
        const ticks = [];
        const interval = setInterval(() => ticks.push(performance.now()), 5);
        const start = performance.now();
        await tokens.encryptLinesAsync(input);
        const end = performance.now();
        clearInterval(interval);
        const duration = end - start;
        if (duration < 1000 && records < 60e6) {
            records = Math.min(records * 2, 60e6);
            continue;
        }
        const times = [start, ...ticks, end];
        const largestGap = Math.max(...times.slice(1).map((time, i) => time - times[i]));
        const figures = `${records} records in ${duration.toFixed(0)} ms, ${ticks.length} ticks, largest gap ${largestGap.toFixed(1)} ms`;
        assert.ok(duration >= 1000, figures);
        assert.ok(ticks.length >= 20, figures);
        assert.ok(largestGap < duration / 4, figures);
        console.log(figures);
        return;
    }
});
