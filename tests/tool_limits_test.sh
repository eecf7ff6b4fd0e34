#!/bin/sh
# SPDX-License-Identifier: MIT
# The tool refuses records one byte over the size limits with the library's
# messages, without holding them whole, and goes on with the next record.
# Usage: tool_limits_test.sh PATH_TO_OSTREL MAX_TEXT_BYTES MAX_TOKEN_CHARS [POINTER_BITS]
# Exits 77 (skipped) when an address-space limit (ulimit -v) leaves too little
# room: the tool reads an overlong token up to the limit before refusing it.
# A 32-bit tool (POINTER_BITS 32) is given the overlong text alone: its
# buffer for the token, grown past 1 GiB beside the one it copies from, is
# more than 32 bits of address space hold.
set -eu
tool=$1
max_text=$2
max_token=$3
pointer_bits=${4:-64}
export OSTREL_KEY=LimitsTestKeyTextOfThirtyTwoLett

limit=$(ulimit -v)
needed=$((2 * max_token / 1024))
if [ "$limit" != unlimited ] && [ "$limit" -lt "$needed" ]; then
    echo "skipped: the address-space limit (ulimit -v) is $limit KiB, the tool needs about $needed"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

over() { # over COUNT: COUNT letters, a newline, then one good record
    head -c "$1" /dev/zero | tr '\0' a
    printf '\nab\n'
}

status=0
over $((max_text + 1)) | "$tool" encrypt > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(cat "$work/err")" = "ostrel: record 1: Text is too long"
test "$(sed -n 2p "$work/out")" = "$("$tool" encrypt ab)"

if [ "$pointer_bits" -lt 64 ]; then
    echo "the tool refused the overlong text"
    echo "skipped: the overlong token, whose buffer a $pointer_bits-bit address space cannot hold"
    exit 77
fi

status=0
over $((max_token + 1)) | "$tool" decrypt > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(head -1 "$work/err")" = "ostrel: record 1: Token is too long"
echo "the tool refused both overlong records"
