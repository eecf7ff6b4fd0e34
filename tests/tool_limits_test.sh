#!/bin/sh
# The tool refuses records one byte over the size limits with the library's
# messages, without holding them whole, and goes on with the next record.
# Usage: tool_limits_test.sh PATH_TO_OSTREL
set -eu
tool=$1
export OSTREL_KEY=LimitsTestKeyTextOfThirtyTwoLett
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

over() { # over COUNT: COUNT letters, a newline, then one good record
    head -c "$1" /dev/zero | tr '\0' a
    printf '\nab\n'
}

status=0
over 536870905 | "$tool" encrypt > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(cat "$work/err")" = "ostrel: record 1: Text is too long"
test "$(sed -n 2p "$work/out")" = "$("$tool" encrypt ab)"

status=0
over 1073741810 | "$tool" decrypt > "$work/out" 2> "$work/err" || status=$?
test "$status" -eq 1
test "$(head -1 "$work/err")" = "ostrel: record 1: Token is too long"
echo "the tool refused both overlong records"
