#!/bin/sh
# Installs the build tree into a scratch prefix, then builds hosts against it
# through the CMake package and through pkg-config, and runs them.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in include/ostrel/ostrel.h include/ostrel/blowfish.h bin/ostrel share/man/man1/ostrel.1 \
    share/bash-completion/completions/ostrel share/zsh/vendor-completions/_ostrel; do
    test -e "$prefix/$file" || { echo "not installed: $file"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name libostrel.so.1)")
test -e "$libdir/libostrel_blowfish.a"

cmake -S "$source/tests/host" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/host"
"$work/cmake-host/blowfish_host"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++11 -Wall -Wextra -Werror "$source/tests/host/host.cpp" -o "$work/pc-host" \
    $(pkg-config --cflags --libs ostrel)
LD_LIBRARY_PATH=$libdir "$work/pc-host"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror "$source/tests/host/blowfish_host.cpp" \
    -o "$work/pc-blowfish-host" $(pkg-config --cflags --libs ostrel-blowfish)
"$work/pc-blowfish-host"

# The installed tool and library make the same token.
test "$("$prefix/bin/ostrel" encrypt "hello from a host")" = "$("$work/cmake-host/host")"
echo "installed tree: both hosts built and ran"
