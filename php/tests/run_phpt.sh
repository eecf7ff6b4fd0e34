#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs PHPT tests with PHP's own run-tests.php, the extension loaded from the
# build tree and no php.ini. A test that run-tests.php skips exits 77, which
# ctest reports as skipped.
#
#   run_phpt.sh PHP RUN_TESTS MODULE TEST.phpt...
set -euo pipefail
php=$1 run_tests=$2 module=$3
shift 3
export NO_INTERACTION=1 TEST_PHP_EXECUTABLE=$php OSTREL_PHP_MODULE=$module
# run-tests.php writes a file of its own beside itself: each run gets a copy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$run_tests" "$work/run-tests.php"
run_tests=$work/run-tests.php
status=0
output=$("$php" -n "$run_tests" -p "$php" -n -d "extension=$module" -q --no-color --show-diff \
    --set-timeout 300 "$@" 2>&1) || status=$?
output=$(tr '\r' '\n' <<< "$output")
if ((status != 0)); then
    echo "$output"
    exit "$status"
fi
grep -E '^(PASS|SKIP) ' <<< "$output" || true
if grep -q '^SKIP ' <<< "$output" && ! grep -q '^PASS ' <<< "$output"; then
    exit 77
fi
