#!/bin/bash
# SPDX-License-Identifier: MIT
# The SQLite extension through the sqlite3 shell's .load: the golden tokens
# under every key, the error table, loading without a key, and the refusal
# of views and triggers.
# Usage: shell_test.sh SQLITE3 EXTENSION GOLDEN_TOKENS ERROR_CASES
set -euo pipefail
sqlite3=$1
extension=${2%.so}
golden=$3
error_cases=$4
table_key=fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the SQL on standard input in a fresh in-memory database with the
# extension loaded under OSTREL_KEY=$1; stdout and stderr together.
run() {
    OSTREL_KEY=$1 "$sqlite3" -batch -bail :memory: -cmd ".load $extension" 2>&1
}

# Every golden token, as a blob text and back, under each of the four keys.
for key in $(cut -f1 "$golden" | sort -u); do
    {
        echo "CREATE TABLE golden (text BLOB, token TEXT);"
        awk -F'\t' -v key="$key" '$1 == key { printf "INSERT INTO golden VALUES (x'\''%s'\'', '\''%s'\'');\n", $2, $3 }' "$golden"
        echo "SELECT count(*), sum(ostrel_encrypt(text) = token), sum(ostrel_decrypt_blob(token) = text) FROM golden;"
    } > "$work/golden.sql"
    expected=$(awk -F'\t' -v key="$key" '$1 == key' "$golden" | wc -l)
    got=$(run "$key" < "$work/golden.sql")
    [[ $got == "$expected|$expected|$expected" ]] || fail "golden tokens under $key: $got"
done

# A text comes back as text, and NULL gives NULL.
got=$(run "$table_key" <<< "SELECT ostrel_decrypt(ostrel_encrypt('Hello, world')), ostrel_encrypt(NULL) IS NULL;")
[[ $got == "Hello, world|1" ]] || fail "round trip: $got"

# The key check value of the table's key (OpenSSL's BF_set_key gives the
# same; the Python test checks that), and of the example key.
got=$(run "$table_key" <<< "SELECT ostrel_key_check();")
[[ $got == 38b5a2 ]] || fail "key check of the table's key: $got"
got=$(run ExampleKeyTextOfThirtyTwoLetters <<< "SELECT ostrel_key_check();")
[[ $got == ea7ef6 ]] || fail "key check of the example key: $got"

# The error table: each case on its own, with the exact message. (A tab is
# white space to `read`, which would merge empty fields; \037 is not.)
grep -v '^#' "$error_cases" | tr '\t' '\037' | while IFS=$'\037' read -r function kind argument message _; do
    if [[ $kind == blob ]]; then
        literal="x'$argument'"
    else
        literal="CAST(x'$argument' AS TEXT)"
    fi
    got=$(run "$table_key" <<< "SELECT $function($literal);" || true)
    [[ $got == *": $message" ]] || { echo "FAIL: $function($literal): $got"; exit 1; }
done || failures=$((failures + 1))

# Loading without a usable key fails with the key's message.
for key in "" shortKey; do
    got=$(OSTREL_KEY=$key "$sqlite3" -batch :memory: ".load $extension" 2>&1 || true)
    case $key in
        "") want="Key text is not set" ;;
        *) want="Key text is shorter than 20 bytes" ;;
    esac
    [[ $got == *"$want"* ]] || fail "load with OSTREL_KEY='$key': $got"
done
got=$(env -u OSTREL_KEY "$sqlite3" -batch :memory: ".load $extension" 2>&1 || true)
[[ $got == *"Key text is not set"* ]] || fail "load without OSTREL_KEY: $got"

# A database's own schema cannot call the functions.
got=$(run "$table_key" <<'SQL' || true
CREATE TABLE t (x TEXT);
INSERT INTO t VALUES ('secret');
CREATE VIEW v AS SELECT ostrel_encrypt(x) FROM t;
SELECT * FROM v;
SQL
)
[[ $got == *"unsafe use of ostrel_encrypt()"* ]] || fail "view: $got"
got=$(run "$table_key" <<'SQL' || true
CREATE TABLE t (token TEXT);
CREATE TABLE leak (text TEXT);
CREATE TRIGGER copy AFTER INSERT ON t BEGIN INSERT INTO leak VALUES (ostrel_decrypt(new.token)); END;
INSERT INTO t VALUES (ostrel_encrypt('secret'));
SQL
)
[[ $got == *"unsafe use of ostrel_decrypt()"* ]] || fail "trigger: $got"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "sqlite3 shell: golden tokens, error table, loading and direct-only refusals hold"
