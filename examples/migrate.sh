#!/bin/sh
# SPDX-License-Identifier: MIT
# Moving a file of tokens to a new key with the ostrel tool, in a way that is
# safe to run twice: a token carries no key identifier, so each step asks
# which key reads each token rather than trusting where it stands.
#
#     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters sh migrate.sh
#
# The old key is made here with keygen; the new key is the deployment's, in
# OSTREL_KEY. Reports go to standard error; the migrated file's first token
# goes to standard output. OSTREL names the tool (default: ostrel on PATH).
set -eu
ostrel=${OSTREL:-ostrel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The old key (keygen prints its key check value, to note in the runbook),
# and a file of tokens made under it.
"$ostrel" keygen -o old.key
printf 'Hello, world\ncustomer-00000042\ncustomer-00000043\n' |
    "$ostrel" encrypt --key-file old.key --texts printable > tokens.txt

# The new key in a file only its owner reads, and both keys' check values.
(umask 077 && printf '%s\n' "$OSTREL_KEY" > new.key)
"$ostrel" key-check --key-file old.key --new-key-file new.key >&2

# 1. Census under the old key alone: it must read every token (exit 0).
"$ostrel" census --key-file old.key --texts printable -i tokens.txt >&2

# 2. Every token to the new key; one already under it passes unchanged, and
#    one that no key reads (or both do) is kept as it is and reported.
migrate() {
    "$ostrel" rekey --mixed --key-file old.key --new-key-file new.key --texts printable \
        -i tokens.txt -o rekeyed.txt
    mv rekeyed.txt tokens.txt
}
migrate
# 3. A second run, as after a job that died and was started again, changes
#    no byte: every token is already under the new key.
migrate

# 4. Census again: the new key's count is the file's.
"$ostrel" census --key-file old.key --new-key-file new.key --texts printable -i tokens.txt >&2
head -n 1 tokens.txt
