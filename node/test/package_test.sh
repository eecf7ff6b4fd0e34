#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The package as its users get it: installed by `cmake --install` under a
# prefix and required through NODE_PATH; packed by `npm pack` and installed
# offline from the tarball into a fresh project, where no compiler may run;
# refused with a clear message on a processor it was not built for.
#
#   package_test.sh BUILD_DIR GOLDEN_TOKENS
set -euo pipefail
build=$1 golden=$2
if ! command -v npm > /dev/null; then
    echo "npm is not installed: skipped"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A golden line's key, text and token, checked by each installed package.
IFS=$'\t' read -r key hex token < <(grep -m1 -P '\t[0-9a-f]{24}\t' "$golden")
check='
const ostrel = require("ostrel");
const [where, key, hex, token] = process.argv.slice(1);
const file = require.resolve("ostrel");
if (!file.startsWith(where)) throw new Error(`ostrel from ${file}, not from ${where}`);
const tokens = new ostrel.Tokens(key);
if (tokens.encrypt(Buffer.from(hex, "hex")) !== token) throw new Error("not the golden token");
if (tokens.decrypt(token).toString("hex") !== hex) throw new Error("not the golden text");
console.log(`ostrel ${ostrel.version} from ${file}: the golden token`);
'

echo "== cmake --install"
cmake --install "$build" --prefix "$work/prefix" --component node > /dev/null
installed=$work/prefix/lib/node_modules/ostrel
(cd "$work" && NODE_PATH=$work/prefix/lib/node_modules node -e "$check" "$installed" "$key" "$hex" "$token")
node -e '
const manifest = require(process.argv[1]);
for (const field of ["main", "types", "engines", "os", "cpu", "files"]) {
    if (!(field in manifest)) throw new Error(`package.json has no ${field}`);
}
if (manifest.engines.node !== ">=18") throw new Error(`engines: ${manifest.engines.node}`);
' "$installed/package.json"

echo "== npm pack, and npm install of the tarball offline in a fresh project"
version=$(node -p "require('$installed/package.json').version")
(cd "$work" && npm pack "$installed" --silent > /dev/null)
tarball=$work/ostrel-$version.tgz
[[ -f $tarball ]] || { echo "npm pack made no $tarball"; exit 1; }
tar -tzf "$tarball" | sort
mkdir "$work/app"
(
    cd "$work/app"
    npm init -y > /dev/null
    # Any attempt to compile fails.
    CC=/bin/false CXX=/bin/false npm_config_node_gyp=/bin/false \
        npm install --offline --no-audit --no-fund --loglevel=error "$tarball"
    node -e "$check" "$work/app/node_modules/ostrel" "$key" "$hex" "$token"
)

echo "== the loader on a processor the addon was not built for"
cp -r "$installed" "$work/elsewhere"
node -e '
const file = process.argv[1] + "/package.json";
const manifest = require(file);
manifest.cpu = ["s390x"];
require("fs").writeFileSync(file, JSON.stringify(manifest));
try {
    require(process.argv[1]);
    throw new Error("loaded");
} catch (error) {
    if (!/addon is built for linux-s390x, not for linux-/.test(error.message)) throw error;
    console.log(error.message);
}' "$work/elsewhere"
