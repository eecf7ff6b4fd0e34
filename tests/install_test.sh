#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix, then builds hosts against it
# through the CMake package and through pkg-config, and runs them: C++11 hosts
# of COstrel and the engine, a C99 host of the C interface and a C++17 host
# of its face.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/ostrel/ostrel.h include/ostrel/blowfish.h include/ostrel/tokens.h \
    include/ostrel/tokens.hpp bin/ostrel share/man/man1/ostrel.1 \
    share/bash-completion/completions/ostrel share/zsh/vendor-completions/_ostrel; do
    test -e "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name libostrel.so.1)")
test -e "$libdir/libostrel_blowfish.a"
test -e "$libdir/libostrel-tokens.so.1"

cmake -S "$source/tests/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/host"
"$work/cmake-host/blowfish_host"
"$work/cmake-host/tokens_host" > "$work/cmake-tokens-host.out"
"$work/cmake-host/tokens_cxx_host" > "$work/cmake-tokens-cxx-host.out"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++11 -Wall -Wextra -Werror "$source/tests/host/host.cpp" -o "$work/pc-host" \
    $(pkg-config --cflags --libs ostrel)
LD_LIBRARY_PATH=$libdir "$work/pc-host"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror "$source/tests/host/blowfish_host.cpp" \
    -o "$work/pc-blowfish-host" $(pkg-config --cflags --libs ostrel-blowfish)
"$work/pc-blowfish-host"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$source/tests/host/tokens_host.c" \
    -o "$work/pc-tokens-host" $(pkg-config --cflags --libs ostrel-tokens) -pthread
LD_LIBRARY_PATH=$libdir "$work/pc-tokens-host" > "$work/pc-tokens-host.out"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -pedantic -Werror "$source/tests/host/tokens_host.cpp" \
    -o "$work/pc-tokens-cxx-host" $(pkg-config --cflags --libs ostrel-tokens)
LD_LIBRARY_PATH=$libdir "$work/pc-tokens-cxx-host" > "$work/pc-tokens-cxx-host.out"
# The C interface's header compiles as C++11 too.
# shellcheck disable=SC2046
c++ -std=c++11 -Wall -Wextra -pedantic -Werror -fsyntax-only -x c++ \
    $(pkg-config --cflags ostrel-tokens) "$prefix/include/ostrel/tokens.h"

# The installed tool and both libraries make the same token.
expected=$("$prefix/bin/ostrel" encrypt "hello from a host")
test "$expected" = "$("$work/cmake-host/host")"
for out in cmake-tokens-host cmake-tokens-cxx-host pc-tokens-host pc-tokens-cxx-host; do
    test "$(head -n 1 "$work/$out.out")" = "$expected" || { echo "$out: another token"; exit 1; }
done
cmp "$work/cmake-tokens-host.out" "$work/pc-tokens-host.out"
grep -qx '11 Text is empty' "$work/pc-tokens-host.out"
grep -qx '2 Unknown flags' "$work/pc-tokens-cxx-host.out"
echo "installed tree: every host built and ran"
