#!/bin/bash
# SPDX-License-Identifier: MIT
# The PostgreSQL extension against a real server, started for each step by
# pg_virtualenv with the library preloaded and key files set.
#
# Usage: run.sh STEP BUILD_DIR SOURCE_DIR PG_PREFIX TOOL PG_REGRESS
#   install    copies the postgresql component into the server's directories
#   uninstall  removes what install copied
#   regress    pg_regress over tests/sql, then SQL against the library's tool
#   copy       COPY t TO STDOUT | ostrel rekey -f 2 | COPY t2 FROM STDIN
#   bench      a smoke run of the benchmark on a small table
#   online     attribution against the library's and ostrel_rekey_table
#              cancelled at random points while another session writes
#              (rekey_online.py)
#   example    examples/postgresql.sql under the README's example key, and
#              docs/postgresql.md's throwaway cluster as written
#
# The steps write into the server's own directories, so they run only as
# root with OSTREL_TEST_POSTGRESQL=1 (CI's .ci/postgresql sets it); anywhere
# else they exit 77, which ctest reports as skipped.
set -euo pipefail
step=$1 build=$2 source=$3 pg_prefix=$4 tool=$5 pg_regress=$6
here=$source/extensions/postgresql/tests
manifest=$build/extensions/postgresql/tests/installed-files.txt
keys=(fMFhNehiJpYGqKVmxKqeOsFCbzGOnLHu KpwpevURvGEoBkxACAgHkHuFjgebsOYM)

skip() {
    echo "skipped: $*"
    exit 77
}

if [[ ${OSTREL_TEST_POSTGRESQL:-} != 1 ]]; then
    skip "they install into the server's directories: run them as root with OSTREL_TEST_POSTGRESQL=1 (CI does)"
fi
((EUID == 0)) || { echo "OSTREL_TEST_POSTGRESQL=1 needs root"; exit 1; }
command -v pg_virtualenv > /dev/null || { echo "pg_virtualenv not found (postgresql-common)"; exit 1; }

# Inside pg_virtualenv: the key files, owned by the server's user and closed
# to everyone else, as the extension demands.
write_keys() {
    local keydir=$1 owner
    owner=$(psql -XAtc "SELECT usename FROM pg_user WHERE usesysid = 10")
    printf '%s\n' "${keys[0]}" > "$keydir/a.key"
    printf '%s\n' "${keys[1]}" > "$keydir/b.key"
    cp "$keydir/a.key" "$keydir/current.key"
    cp "$keydir/b.key" "$keydir/new.key"
    # The two keys of the fixture that every interface's keyring tests share.
    awk -F '\t' -v dir="$keydir" '$1 == "key" { print $2 > (dir (n++ ? "/mixed-earlier.key" : "/mixed-primary.key")) }' \
        "$source/tests/data/mixed-tokens.txt"
    chown "$owner" "$keydir"/*.key
    chmod 600 "$keydir"/*.key
    echo "$owner" > "$keydir/owner"
}

# Runs this script's STEP-inside under a throw-away server keyed from KEYDIR.
in_server() {
    local keydir
    keydir=$(mktemp -d)
    chmod 755 "$keydir"
    trap "rm -rf '$keydir'" EXIT
    pg_virtualenv -t \
        -o shared_preload_libraries=ostrel \
        -o "ostrel.key_file=$keydir/current.key" \
        -o "ostrel.new_key_file=$keydir/new.key" \
        "$0" "$step-inside" "$build" "$source" "$pg_prefix" "$tool" "$pg_regress" "$keydir"
}

# The sh block of docs/postgresql.md that holds PATTERN, as written (a block
# in a list item without its indent).
docs_block() {
    awk -v pattern="$1" '
        /^ *```sh$/ { match($0, /^ */); indent = RLENGTH; block = ""; inside = 1; next }
        /^ *```$/ { if (inside && index(block, pattern)) printf "%s", block; inside = 0; next }
        inside { block = block substr($0, indent + 1) "\n" }' "$source/docs/postgresql.md"
}

psql_quiet() {
    psql -X -q -v ON_ERROR_STOP=1 "$@"
}

case $step in
install)
    cmake --install "$build" --component postgresql --prefix "$pg_prefix"
    cp "$build/install_manifest_postgresql.txt" "$manifest"
    ;;
uninstall)
    [[ -f $manifest ]] || exit 0
    xargs -d '\n' rm -f -- < "$manifest"
    rm -f "$manifest"
    ;;
example)
    [[ -f $manifest ]] || { echo "the extension is not installed (the install step failed?)"; exit 1; }
    in_server
    # The docs' throwaway cluster, as written, under the example key.
    IFS=$'\t' read -r example_key _ example_token < "$source/tests/data/example-token.txt"
    recipe=$(docs_block pg_virtualenv)
    [[ -n $recipe ]] || { echo "docs/postgresql.md: no throwaway cluster recipe"; exit 1; }
    output=$(OSTREL_KEY=$example_key bash -euc "$recipe")
    grep -qx "$example_token" <<< "$output" ||
        { echo "docs/postgresql.md's throwaway cluster printed:"; echo "$output"; exit 1; }
    echo "docs/postgresql.md's throwaway cluster: the example token"
    ;;
regress | copy | bench | online)
    [[ -f $manifest ]] || { echo "the extension is not installed (the install step failed?)"; exit 1; }
    if [[ $step == copy ]] && ! "$tool" --help 2>&1 | grep -q 'ostrel rekey'; then
        skip "this ostrel tool has no rekey command yet"
    fi
    in_server
    ;;
regress-inside)
    keydir=$7
    write_keys "$keydir"
    export OSTREL_TEST_KEYDIR=$keydir
    export OSTREL_TEST_GOLDEN=$source/tests/data/golden-tokens.txt
    export OSTREL_TEST_MIXED=$source/tests/data/mixed-tokens.txt
    export OSTREL_TEST_ERRORS=$source/extensions/tests/error-cases.tsv
    export OSTREL_TEST_SQLDIR=$here/sql
    work=$build/extensions/postgresql/tests/regress
    rm -rf "$work"
    mkdir -p "$work"
    "$pg_regress" --bindir="$(dirname "$(command -v psql)")" \
        --inputdir="$here" --outputdir="$work" --dbname=ostrel_regress \
        setup golden errors grants parallel reload upgrade attribution rekey_table mixed_tokens ||
        { cat "$work/regression.diffs" 2>/dev/null; exit 1; }

    # Random texts: the SQL functions give the library's tokens.
    psql_quiet -d ostrel_regress -c "CREATE TABLE random_texts (text text, token text)"
    /usr/bin/python3 -c '
import random
r = random.Random()
for _ in range(2000):
    print("".join(r.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-_()") for _ in range(r.randrange(1, 80))))
' > "$keydir/texts"
    "$tool" encrypt -k "$keydir/a.key" < "$keydir/texts" > "$keydir/tokens"
    paste "$keydir/texts" "$keydir/tokens" |
        psql_quiet -d ostrel_regress -c "COPY random_texts FROM STDIN"
    mismatches=$(psql -XAt -v ON_ERROR_STOP=1 -d ostrel_regress -c \
        "SELECT count(*) FROM random_texts WHERE ostrel_encrypt(text) <> token OR ostrel_decrypt(token) <> text")
    [[ $mismatches == 0 ]] || { echo "SQL and the library differ on $mismatches random texts"; exit 1; }
    echo "2000 random texts: SQL tokens equal the library's"

    # The key check values equal OpenSSL's over the keys' 20 bytes, and the
    # tool's.
    checks=$(psql -XAt -v ON_ERROR_STOP=1 -d ostrel_regress -c "SELECT ostrel_key_check() || ' ' || ostrel_new_key_check()")
    openssl_checks=$(/usr/bin/python3 - "${keys[@]}" <<'PY'
import ctypes, ctypes.util, sys
crypto = ctypes.CDLL(ctypes.util.find_library("crypto"))
values = []
for key in sys.argv[1:]:
    schedule, block = ctypes.create_string_buffer(4 * (18 + 4 * 256)), ctypes.create_string_buffer(8)
    crypto.BF_set_key(schedule, 20, key.encode()[:20])
    crypto.BF_ecb_encrypt(bytes(8), block, schedule, 1)
    values.append(block.raw[:3].hex())
print(" ".join(values))
PY
)
    [[ $checks == "$openssl_checks" ]] || { echo "key check values $checks, OpenSSL's $openssl_checks"; exit 1; }
    tool_checks="$("$tool" key-check -k "$keydir/a.key") $("$tool" key-check -k "$keydir/b.key")"
    [[ $checks == "$tool_checks" ]] || { echo "key check values $checks, the tool's $tool_checks"; exit 1; }
    echo "key check values equal OpenSSL's and the tool's: $checks"

    # The log names the key files' paths and never the key texts.
    log=$(pg_lsclusters -h | awk '{ print $NF }')
    for warning in "Key file is accessible to group or others" \
        "Key file is not owned by the database server's user" "Key file cannot be read"; do
        grep -A1 "WARNING:  ostrel.key_file: $warning; the previous key stays in use" "$log" |
            grep -q "DETAIL:  Key file \"$keydir/current.key\"" ||
            { echo "no WARNING \"$warning\" naming the key file in $log"; exit 1; }
    done
    for key in "${keys[@]}"; do
        if grep -q "$key" "$log"; then
            echo "a key text reached the server log $log"
            exit 1
        fi
    done
    echo "server log: names the key file, holds no key text"
    ;;
copy-inside)
    keydir=$7
    write_keys "$keydir"
    psql_quiet <<'SQL'
CREATE EXTENSION ostrel;
CREATE TABLE t (id int PRIMARY KEY, token text);
CREATE TABLE t2 (LIKE t);
INSERT INTO t SELECT g, ostrel_encrypt(repeat(md5(g::text), g % 5 + 1)) FROM generate_series(1, 5000) g;
SQL
    psql -X -c "COPY t (id, token) TO STDOUT" |
        "$tool" rekey -f 2 -k "$keydir/current.key" --new-key-file "$keydir/new.key" |
        psql -X -q -c "COPY t2 FROM STDIN"
    result=$(psql -XAt -c "SELECT count(*), count(*) FILTER (WHERE t2.token = ostrel_rekey(t.token)
                                                          AND t2.token <> t.token)
                           FROM t JOIN t2 USING (id)")
    [[ $result == "5000|5000" ]] || { echo "COPY through ostrel rekey: $result of 5000|5000"; exit 1; }
    echo "COPY through ostrel rekey -f 2 equals ostrel_rekey() on 5000 rows"
    ;;
online-inside)
    keydir=$7
    write_keys "$keydir"
    if ! PYTHONPATH=$build/python /usr/bin/python3 -c "import ostrel" 2> /dev/null; then
        skip "the Python module, which computes the expected column, is not built"
    fi
    timeout 280 /usr/bin/python3 "$here/rekey_online.py" "$keydir" "$tool" "$build/python" "$source/tests/data"
    ;;
example-inside)
    # The README's example key in place of the test keys: the example prints
    # the example text's token first.
    keydir=$7
    write_keys "$keydir"
    IFS=$'\t' read -r example_key _ example_token < "$source/tests/data/example-token.txt"
    printf '%s\n' "$example_key" > "$keydir/current.key"
    output=$(psql -X -q -At -v ON_ERROR_STOP=1 -f "$source/examples/postgresql.sql")
    first=${output%%$'\n'*}
    [[ $first == "$example_token" ]] ||
        { echo "examples/postgresql.sql printed $first, not $example_token"; exit 1; }
    echo "examples/postgresql.sql: the example token"

    # The docs' set, reload and check, as written, onto the other key.
    recipe=$(docs_block pg_reload_conf)
    [[ -n $recipe ]] || { echo "docs/postgresql.md: no recipe that reloads"; exit 1; }
    new_hex=$("$tool" key-check -k "$keydir/new.key")
    output=$(NEW_KEY_FILE=$keydir/new.key NEW_HEX=$new_hex bash -euc "$recipe")
    [[ -z $output && $(psql -XAtc 'SELECT ostrel_key_check()') == "$new_hex" ]] ||
        { echo "docs/postgresql.md's reload recipe: '$output'"; exit 1; }
    echo "docs/postgresql.md's set, reload and check: the new key in use"
    ;;
bench-inside)
    keydir=$7
    write_keys "$keydir"
    psql_quiet -c "CREATE EXTENSION ostrel"
    "$source/extensions/postgresql/bench.sh" 2000
    ;;
*)
    echo "unknown step: $step"
    exit 2
    ;;
esac
