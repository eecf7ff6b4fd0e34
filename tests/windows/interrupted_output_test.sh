#!/bin/bash
# SPDX-License-Identifier: MIT
# ostrel.exe decrypt -o, ended from outside while it writes (as taskkill /F
# ends it: the process killed, the system closing its handles), leaves no
# temporary beside its target, which stays as it was.
# Usage: interrupted_output_test.sh EMULATOR PATH_TO_OSTREL_EXE
set -eu
emulator=$1
tool=$2
work=$(mktemp -d)
trap 'exec 3>&- || true; rm -rf "$work"' EXIT
export OSTREL_KEY=InterruptedOutputKeyTextOfThirty WINEDEBUG=-all

temporaries() {
    find "$work" -name 'out.ostrel-*' | wc -l
}

token=$("$emulator" "$tool" encrypt "plain text" | tr -d '\r')
printf 'old\n' > "$work/out"
mkfifo "$work/in"
"$emulator" "$tool" decrypt -o "$work/out" < "$work/in" &
tool_pid=$!
exec 3> "$work/in"
echo "$token" >&3
for _ in $(seq 1 500); do
    [ "$(temporaries)" -eq 0 ] || break
    sleep 0.02
done
if [ "$(temporaries)" -eq 0 ]; then
    echo "interrupted output: the run made no temporary" >&2
    exit 1
fi
sleep 0.5  # the plaintext written to it
kill -KILL "$tool_pid"
wait "$tool_pid" || true
for _ in $(seq 1 250); do  # the system closes the handles of a process it ended
    [ "$(temporaries)" -ne 0 ] || break
    sleep 0.04
done
if [ "$(temporaries)" -ne 0 ]; then
    echo "interrupted output: left behind: $(cd "$work" && echo out.ostrel-*)" >&2
    exit 1
fi
test "$(cat "$work/out")" = old
echo "interrupted output: nothing left behind, the target as it was"
