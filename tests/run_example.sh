#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one program of examples/ under the README's example key and checks
# that it exits 0 and that the first line it prints is the example text's
# token, computed apart from Ostrel's code (tests/data/example-token.txt).
# Usage: run_example.sh EXAMPLE_TOKEN_FILE [--stdin FILE] COMMAND [ARGUMENT...]
set -eu
golden=$1
shift
stdin=/dev/null
if [ "$1" = --stdin ]; then
    stdin=$2
    shift 2
fi
OSTREL_KEY=$(cut -f 1 "$golden")
export OSTREL_KEY
expected=$(cut -f 3 "$golden")
output=$("$@" < "$stdin")
first=$(printf '%s\n' "$output" | head -n 1)
if [ "$first" != "$expected" ]; then
    printf 'expected %s first, got:\n%s\n' "$expected" "$output"
    exit 1
fi
echo "$first"
