#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's block of exports for a prefix of one's own, as written: the
# build tree installed into that prefix (under a scratch HOME), the block
# evaluated, and then the tool, its manual and completion, a C host built
# with pkg-config alone, Python, Node.js, Ruby and SQLite find what they
# need there; and
# its way to uninstall removes every file and folder, in that prefix and in
# one whose path holds spaces.
# Usage: readme_prefix_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
HOME=$work
export HOME OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters
unset MANPATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH PYTHONPATH XDG_DATA_DIRS \
    NODE_PATH RUBYLIB || true

# The sh block that exports PKG_CONFIG_PATH.
awk '/^```sh$/ { block = ""; inside = 1; next }
     /^```$/ { if (inside && block ~ /export PKG_CONFIG_PATH/) printf "%s", block; inside = 0; next }
     inside { block = block $0 "\n" }' "$source/README.md" > "$work/exports.sh"
grep -q '^prefix=' "$work/exports.sh" || { echo "README.md: no block of exports found"; exit 1; }
. "$work/exports.sh"
cmake --install "$build" --prefix "$prefix" > /dev/null

expected=$("$build/tools/ostrel" encrypt "some text")
test "$(command -v ostrel)" = "$prefix/bin/ostrel"
test "$(ostrel encrypt "some text")" = "$expected"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$source/tests/host/tokens_host.c" -o "$work/host" \
    $(pkg-config --cflags --libs ostrel-tokens) -pthread
"$work/host" > "$work/host.out"
test "$(head -n 1 "$work/host.out")" = "$("$build/tools/ostrel" encrypt "hello from a host")"
echo "tool and pkg-config: found"

if command -v man > /dev/null; then
    test "$(man -w ostrel)" = "$prefix/share/man/man1/ostrel.1"
    echo "manual: found"
fi
if [ -r /usr/share/bash-completion/bash_completion ]; then
    bash -c '. /usr/share/bash-completion/bash_completion; __load_completion ostrel && complete -p ostrel' \
        | grep -q ' ostrel$'
    echo "bash completion: found"
fi
if [ -d "$prefix/lib/python3/dist-packages/ostrel" ]; then
    test "$(/usr/bin/python3 -c 'import ostrel; print(ostrel.Tokens.from_env().encrypt("some text"))')" \
        = "$expected"
    echo "Python: found"
fi
if [ -d "$prefix/lib/node_modules/ostrel" ] && command -v node > /dev/null; then
    test "$(node -e "console.log(require('ostrel').Tokens.fromEnv().encrypt('some text'))")" \
        = "$expected"
    echo "Node.js: found"
fi
if [ -d "$prefix/lib/ruby/vendor_ruby/ostrel" ] && command -v ruby > /dev/null; then
    test "$(ruby -rostrel -e 'puts Ostrel::Tokens.from_env.encrypt("some text")')" = "$expected"
    echo "Ruby: found"
fi
if [ -e "$OSTREL_SQLITE_EXTENSION.so" ] && command -v sqlite3 > /dev/null; then
    test "$(sqlite3 -cmd ".load $OSTREL_SQLITE_EXTENSION" :memory: "SELECT ostrel_encrypt('some text')")" \
        = "$expected"
    echo "SQLite: found"
fi

# The README's way to uninstall: the build tree's uninstall target, whose
# script is run here on a copy of this install's manifest alone, since the
# build tree may hold the manifests of other installs (the PostgreSQL
# extension's, into the server's own folders).
grep -q '^cmake --build build/release --target uninstall$' "$source/README.md" ||
    { echo "README.md: the uninstall command is not the one tested here"; exit 1; }
uninstall() { # uninstall PREFIX
    mkdir -p "$work/tree"
    cp "$build/install_manifest.txt" "$work/tree/install_manifest.txt"
    cmake -DOSTREL_BINARY_DIR="$work/tree" -P "$source/cmake/Uninstall.cmake" > /dev/null
    [ ! -e "$1" ] || { echo "left after uninstalling:"; find "$1"; exit 1; }
}
uninstall "$prefix"
echo "uninstalled: no file or folder left"
spaced="$work/a prefix/with spaces"
cmake --install "$build" --prefix "$spaced" > /dev/null
uninstall "$spaced"
echo "uninstalled from a prefix with spaces: no file or folder left"
