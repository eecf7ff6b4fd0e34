#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the package's index.d.ts with tsc --noEmit against check.ts, with
# the TypeScript that types/package-lock.json pins, installed by `npm ci`
# into WORK (again only when the lock file changes).
#
#   types_test.sh TYPES_DIR PACKAGE_DIR WORK
set -eu
types=$1 package=$2 work=$3
if ! command -v npm > /dev/null; then
    echo "npm is not installed: skipped"
    exit 77
fi
mkdir -p "$work"
cp "$types/package.json" "$types/tsconfig.json" "$types/check.ts" "$work/"
if ! cmp -s "$types/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
    cp "$types/package-lock.json" "$work/"
    (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$work/ostrel"
cp "$package/index.d.ts" "$work/ostrel/index.d.ts"
cd "$work"
node node_modules/typescript/bin/tsc --version
node node_modules/typescript/bin/tsc -p tsconfig.json
echo "index.d.ts: checked"
