// SPDX-License-Identifier: MIT
'use strict';
// Loads the compiled addon that the package holds, and says plainly when it
// was built for another platform or processor than this one.
const { os, cpu, version } = require('../package.json');

function load() {
    const built = `${os.join('/')}-${cpu.join('/')}`;
    const here = `${process.platform}-${process.arch}`;
    if (!os.includes(process.platform) || !cpu.includes(process.arch)) {
        throw new Error(
            `ostrel ${version}: this package's addon is built for ${built}, not for ${here}; ` +
                "build the package on this platform from Ostrel's sources (CMake)",
        );
    }
    try {
        return require('../build/ostrel.node');
    } catch (error) {
        throw new Error(`ostrel ${version}: cannot load its addon (built for ${built}): ${error.message}`, {
            cause: error,
        });
    }
}

module.exports = load();
