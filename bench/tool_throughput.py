#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The ostrel tool beside coreutils' base64, in one run on the same input.

Times `ostrel encrypt` (all cores and -j 1), `ostrel decrypt` and
`ostrel rekey` as processes writing to /dev/null, and `base64` turning the
same lines into text without a cipher; prints the median wall time and peak
resident memory of each, and each one's ratio to base64's time.

With --smoke it runs a small input once and checks that the outputs agree
(decrypt gives the lines back, rekey equals decrypt then encrypt) instead of
reading anything into the times.

Usage: tool_throughput.py [--lines N] [--repeat R] [--smoke] PATH_TO_OSTREL
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

OLD_KEY = "BenchOldKeyTextOfThirtyTwoLetter"
NEW_KEY = "BenchNewKeyTextOfThirtyTwoLetter"


def write_lines(path, count):
    """`count` lines of 20 decimal digits, the same on every run."""
    rng = random.Random(20)
    with open(path, "w", encoding="ascii") as out:
        chunk = 100000
        for start in range(0, count, chunk):
            n = min(chunk, count - start)
            out.write("".join("%020d\n" % rng.randrange(10**20) for _ in range(n)))


def run(argv, stdin_path, env, stdout_path=os.devnull):
    """Wall seconds and peak resident KiB of one run. GNU time reports the
    peak: a child of this interpreter would count the interpreter's own size,
    which it inherits until exec, as its peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        timed = ["/usr/bin/time", "-f", "%M", "-o", report.name] + argv
        with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
            started = time.perf_counter()
            code = subprocess.call(timed, stdin=stdin, stdout=stdout, env=env)
            elapsed = time.perf_counter() - started
        if code != 0:
            sys.exit("%s exited %d" % (" ".join(argv), code))
        return elapsed, int(report.read().split()[-1])


def output_of(argv, stdin_path, env):
    with open(stdin_path, "rb") as stdin:
        return subprocess.run(argv, stdin=stdin, env=env, check=True, capture_output=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--lines", type=int, default=4_000_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    if args.smoke:
        args.lines, args.repeat = min(args.lines, 20000), 1

    env = dict(os.environ, OSTREL_KEY=OLD_KEY)
    with tempfile.TemporaryDirectory(prefix="ostrel-bench-") as work:
        lines = os.path.join(work, "lines")
        tokens = os.path.join(work, "tokens")
        new_key = os.path.join(work, "new-key")
        # A key file for its owner alone, as the tool expects one.
        with open(os.open(new_key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w",
                  encoding="ascii") as out:
            out.write(NEW_KEY + "\n")
        write_lines(lines, args.lines)
        run([args.tool, "encrypt"], lines, env, stdout_path=tokens)

        tool = args.tool
        cases = [
            ("base64", ["base64"], lines),
            ("ostrel encrypt", [tool, "encrypt"], lines),
            ("ostrel encrypt -j 1", [tool, "encrypt", "-j", "1"], lines),
            ("ostrel decrypt", [tool, "decrypt"], tokens),
            ("ostrel rekey", [tool, "rekey", "--new-key-file", new_key], tokens),
        ]
        if args.smoke:
            check_outputs(tool, lines, tokens, new_key, env)

        times = {name: [] for name, _, _ in cases}
        memory = {name: 0 for name, _, _ in cases}
        for _ in range(args.repeat):  # interleaved, so load drifts evenly
            for name, argv, stdin_path in cases:
                seconds, rss = run(argv, stdin_path, env)
                times[name].append(seconds)
                memory[name] = max(memory[name], rss)

    base = statistics.median(times["base64"])
    print("%d lines of 20 bytes, median of %d runs, %d CPUs usable"
          % (args.lines, args.repeat, len(os.sched_getaffinity(0))))
    print("%-22s %10s %10s %12s" % ("", "wall s", "x base64", "peak RSS MiB"))
    for name, _, _ in cases:
        wall = statistics.median(times[name])
        print("%-22s %10.3f %10.2f %12.1f" % (name, wall, wall / base, memory[name] / 1024))


def check_outputs(tool, lines, tokens, new_key, env):
    with open(lines, "rb") as text:
        expected = text.read()
    if output_of([tool, "decrypt"], tokens, env) != expected:
        sys.exit("smoke: decrypt did not give the lines back")
    rekeyed = output_of([tool, "rekey", "--new-key-file", new_key], tokens, env)
    anew = output_of([tool, "encrypt"], lines, dict(env, OSTREL_KEY=NEW_KEY))
    if rekeyed != anew:
        sys.exit("smoke: rekey differs from encrypting under the new key")
    print("smoke: decrypt and rekey agree with encrypt")


if __name__ == "__main__":
    main()
