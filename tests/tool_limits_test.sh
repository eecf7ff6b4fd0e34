#!/bin/bash
# SPDX-License-Identifier: MIT
# The tool refuses records one byte over the size limits with the library's
# messages, without holding them whole, and goes on with the next record. In
# field mode the limits are the field's: a record over them whose field is
# within them is turned, and one too long to hold passes through as it is.
# The largest token, through a pipe, comes back whole. A 32-bit tool is given
# every case too: its buffers grow no further than the longest record needs.
# Usage: tool_limits_test.sh PATH_TO_OSTREL MAX_TEXT_BYTES MAX_TOKEN_CHARS
# Exits 77 (skipped) when an address-space limit (ulimit -v) leaves too little
# room: the tool reads an overlong token up to the limit before refusing it.
set -eu
tool=$1
max_text=$2
max_token=$3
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

status=0
over $((max_token + 1)) | "$tool" decrypt > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(head -1 "$work/err")" = "ostrel: record 1: Token is too long"

letters() { # letters COUNT LETTER
    head -c "$1" /dev/zero | tr '\0' "$2"
}

# The longest text's token, read through a pipe, and the record after it.
{ letters "$max_text" x; echo; echo ab; } | "$tool" encrypt > "$work/tokens"
test "$(head -1 "$work/tokens" | wc -c)" -eq $((2 * max_text + 1))
cat "$work/tokens" | "$tool" decrypt > "$work/out"
test "$(head -1 "$work/out" | wc -c)" -eq $((max_text + 1))
test "$(sed -n 2p "$work/out")" = ab
rm "$work/tokens"

# Field 2 within the text limit, the record over it: field 2 is turned, and
# the other fields are kept.
field=$((max_text - 64))
{ printf '1\t'; letters "$field" f; printf '\t'; letters 1000 z; printf '\nlast\tab\n'; } > "$work/in"
status=0
"$tool" encrypt -f 2 < "$work/in" > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 0
test ! -s "$work/err"
test "$(cut -f 1,3 "$work/out" | head -c 10)" = "$(printf '1\tzzzzzzzz')"
test "$(head -1 "$work/out" | cut -f 2 | wc -c)" -eq $((2 * field + 1))
# ECB: the field's token starts with the token of its first block.
test "$(head -1 "$work/out" | cut -f 2 | head -c 16)" = "$("$tool" encrypt ffffffff)"

# A record too long to hold (64 MiB beside the longest field, and a read of
# 128 KiB more at most) passes through.
{ printf '1\t'; letters $((max_text + 65 * 1048576)) f; printf '\nlast\tab\n'; } > "$work/in"
status=0
"$tool" encrypt -f 2 < "$work/in" > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(cat "$work/err")" = "ostrel: record 1: Record is too long"
head -1 "$work/in" | cmp - <(head -1 "$work/out")
test "$(sed -n 2p "$work/out")" = "last	$("$tool" encrypt ab)"
# It fails at its first part, so --max-failures stops the run before any of
# it goes out.
status=0
"$tool" encrypt -f 2 --max-failures 0 < "$work/in" > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 2
test "$(cat "$work/err")" = "ostrel: record 1: Record is too long
ostrel: stopped at record 1: more than 0 records failed (--max-failures)"
test ! -s "$work/out"
echo "the tool refused both overlong records and held the fields' limits"
