// SPDX-License-Identifier: MIT
'use strict';
// Streams of lines: each chunk's whole lines go through one Lines call; a
// partial line is carried to the next chunk, and the last one is turned at
// the end. Lines are numbered through the whole stream.
const { Transform } = require('node:stream');
const { isSharedArrayBuffer } = require('node:util').types;

// A Transform that turns lines with turnLines(input, linesBefore) ->
// [Buffer, records], which throws for a failing line, numbering it after
// linesBefore. `limit` is the longest line it takes (the text or token
// limit): a carried line that grows longer fails at once rather than fill
// the memory.
function linesStream(turnLines, limit) {
    let pieces = []; // the partial line: copies of our own, wiped when done
    let carried = 0;
    let lines = 0;

    const drop = () => {
        for (const piece of pieces) {
            piece.fill(0);
        }
        pieces = [];
        carried = 0;
    };
    // The carried line as one Buffer of our own; the pieces are wiped.
    const takeCarried = () => {
        const line = Buffer.concat(pieces, carried);
        drop();
        return line;
    };
    const turnOwn = (input) => {
        try {
            return turnLines(input, lines);
        } finally {
            input.fill(0);
        }
    };

    // Options of a null prototype: Node reads only what is set here, never
    // what someone set on Object.prototype (objectMode, say).
    return new Transform(Object.assign(Object.create(null), {
        transform(written, encoding, callback) {
            try {
                // A chunk in shared memory, which other threads may write
                // meanwhile, is copied: its lines are found and turned in
                // one reading of it.
                const chunk = isSharedArrayBuffer(written.buffer) ? Buffer.from(written) : written;
                const end = chunk.lastIndexOf(10) + 1;
                if (end > 0) {
                    const whole = chunk.subarray(0, end);
                    let turned;
                    if (carried > 0) {
                        const input = Buffer.concat([...pieces, whole], carried + end);
                        drop();
                        turned = turnOwn(input);
                    } else {
                        turned = turnLines(whole, lines);
                    }
                    this.push(turned[0]);
                    lines += turned[1];
                }
                if (end < chunk.length) {
                    pieces.push(Buffer.from(chunk.subarray(end)));
                    carried += chunk.length - end;
                    if (carried > limit) {
                        turnOwn(takeCarried()); // throws: the line is too long
                    }
                }
                callback();
            } catch (error) {
                drop();
                callback(error);
            }
        },
        flush(callback) {
            try {
                if (carried > 0) {
                    this.push(turnOwn(takeCarried())[0]);
                }
                callback();
            } catch (error) {
                callback(error);
            }
        },
        destroy(error, callback) {
            drop();
            callback(error);
        },
    }));
}

module.exports = { linesStream };
