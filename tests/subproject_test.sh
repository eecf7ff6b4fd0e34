#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds a host that takes Ostrel in as source (add_subdirectory and
# FetchContent of this tree, no download) and one that finds it in the build
# tree (export()), and runs them. As a subproject Ostrel must add neither
# tests nor install rules of its own.
# Usage: subproject_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters
expected=$(OSTREL_KEY=$OSTREL_KEY "$build/tools/ostrel" encrypt "hello from a host")

host() { # host NAME CMAKE_ARGS...: configure, build and run one host
    name=$1
    shift
    cmake -S "$source/tests/host" -B "$work/$name" "$@" >"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log"; exit 1; }
    cmake --build "$work/$name" -j 4 >>"$work/$name.log" 2>&1 || { cat "$work/$name.log"; exit 1; }
    test "$("$work/$name/host")" = "$expected"
    "$work/$name/blowfish_host"
    for tokens_host in tokens_host tokens_cxx_host; do
        test "$("$work/$name/$tokens_host" | head -n 1)" = "$expected"
    done
}

for way in subdirectory fetchcontent; do
    host "$way" -DOSTREL_CONSUME="$way" -DOSTREL_SOURCE="$source"
    test -z "$(ctest --test-dir "$work/$way" -N | grep 'Test *#' || true)"
    cmake --install "$work/$way" --prefix "$work/$way-prefix" >/dev/null
    test -z "$(find "$work/$way-prefix" -type f 2>/dev/null)"
done
host buildtree -DOSTREL_CONSUME=package -DOstrel_DIR="$build"
echo "hosts built with Ostrel as a subdirectory, through FetchContent and from its build tree"
