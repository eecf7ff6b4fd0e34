#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The ostrel tool beside coreutils' base64, in one run on the same input.

Times `ostrel encrypt` (all cores and -j 1), `ostrel decrypt` and
`ostrel rekey` as processes writing to /dev/null, and `base64` turning the
same lines into text without a cipher; prints the median wall time and peak
resident memory of each, and each one's ratio to base64's time.

The commands that attribute tokens to the keys of a ring are timed beside
the plain ones they stand in for, on all cores and on one: `rekey --mixed`
of the same lines' tokens under two keys mixed at random, against plain
`rekey` of the old key's tokens, and `census` of the mixed tokens against
`decrypt`; the ratios printed are speeds, the plain command's time over the
ring's. Then the share of tokens that read under both keys, by text class,
on --class-texts (200,000) random printable texts of 1 to 40 bytes (30 % of
them 8, 16 or 24 bytes long) under the two keys mixed at random.

With --smoke it runs a small input once and checks that the outputs agree
(decrypt gives the lines back, rekey equals decrypt then encrypt, rekey
--mixed gives the new key's tokens) instead of reading anything into the
times.

Usage: tool_throughput.py [--lines N] [--repeat R] [--class-texts N] [--smoke]
                          PATH_TO_OSTREL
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


def write_mixed(path, under_old, under_new, seed=28):
    """Each line from one of the two files of tokens, chosen at random."""
    rng = random.Random(seed)
    with open(under_old, "rb") as old, open(under_new, "rb") as new, open(path, "wb") as out:
        for old_line, new_line in zip(old, new):
            out.write(old_line if rng.random() < 0.5 else new_line)


def write_class_texts(path, count, seed=200):
    """Random printable texts of 1 to 40 bytes, 30 % of them 8, 16 or 24."""
    rng = random.Random(seed)
    with open(path, "w", encoding="ascii") as out:
        for _ in range(count):
            length = rng.choice((8, 16, 24)) if rng.random() < 0.3 else rng.randint(1, 40)
            out.write("".join(chr(rng.randint(0x20, 0x7e)) for _ in range(length)) + "\n")


def run(argv, stdin_path, env, stdout_path=os.devnull, ok=(0,)):
    """Wall seconds and peak resident KiB of one run. GNU time reports the
    peak: a child of this interpreter would count the interpreter's own size,
    which it inherits until exec, as its peak."""
    with tempfile.NamedTemporaryFile("r") as report:
        timed = ["/usr/bin/time", "-f", "%M", "-o", report.name] + argv
        with open(stdin_path, "rb") as stdin, open(stdout_path, "wb") as stdout:
            started = time.perf_counter()
            code = subprocess.call(timed, stdin=stdin, stdout=stdout, env=env)
            elapsed = time.perf_counter() - started
        if code not in ok:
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
    parser.add_argument("--class-texts", type=int, default=200000)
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
        new_tokens = os.path.join(work, "new-tokens")
        mixed = os.path.join(work, "mixed")
        run([args.tool, "encrypt", "-k", new_key], lines, env, stdout_path=new_tokens)
        write_mixed(mixed, tokens, new_tokens)

        tool = args.tool
        ring = ["--texts", "printable", "--new-key-file", new_key]
        cases = [
            ("base64", ["base64"], lines),
            ("ostrel encrypt", [tool, "encrypt"], lines),
            ("ostrel encrypt -j 1", [tool, "encrypt", "-j", "1"], lines),
            ("ostrel decrypt", [tool, "decrypt"], tokens),
            ("ostrel rekey", [tool, "rekey", "--new-key-file", new_key], tokens),
            ("ostrel rekey --mixed", [tool, "rekey", "--mixed", "-q"] + ring, mixed),
            ("ostrel census", [tool, "census"] + ring, mixed),
            ("ostrel decrypt -j 1", [tool, "decrypt", "-j", "1"], tokens),
            ("ostrel rekey -j 1", [tool, "rekey", "-j", "1", "--new-key-file", new_key], tokens),
            ("rekey --mixed -j 1", [tool, "rekey", "--mixed", "-q", "-j", "1"] + ring, mixed),
            ("ostrel census -j 1", [tool, "census", "-j", "1"] + ring, mixed),
        ]
        if args.smoke:
            check_outputs(tool, lines, tokens, new_key, env)
            check_mixed(tool, mixed, new_tokens, ring, env)

        times = {name: [] for name, _, _ in cases}
        memory = {name: 0 for name, _, _ in cases}
        for _ in range(args.repeat):  # interleaved, so load drifts evenly
            for name, argv, stdin_path in cases:
                seconds, rss = run(argv, stdin_path, env)
                times[name].append(seconds)
                memory[name] = max(memory[name], rss)
        rates = ambiguous_shares(tool, work, new_key, env,
                                 min(args.class_texts, 20000) if args.smoke else args.class_texts)

    base = statistics.median(times["base64"])
    print("%d lines of 20 bytes, median of %d runs, %d CPUs usable"
          % (args.lines, args.repeat, len(os.sched_getaffinity(0))))
    print("%-22s %10s %10s %12s" % ("", "wall s", "x base64", "peak RSS MiB"))
    for name, _, _ in cases:
        wall = statistics.median(times[name])
        print("%-22s %10.3f %10.2f %12.1f" % (name, wall, wall / base, memory[name] / 1024))
    print()
    print("speed of the ring's command to the plain one's (time over time):")
    for ring_name, plain_name, label in [
            ("ostrel rekey --mixed", "ostrel rekey", "rekey --mixed / rekey, all cores"),
            ("rekey --mixed -j 1", "ostrel rekey -j 1", "rekey --mixed / rekey, one core"),
            ("ostrel census", "ostrel decrypt", "census / decrypt, all cores"),
            ("ostrel census -j 1", "ostrel decrypt -j 1", "census / decrypt, one core")]:
        ratio = statistics.median(times[plain_name]) / statistics.median(times[ring_name])
        print("  %-34s %6.2f" % (label, ratio))
    print()
    print("tokens that read under both keys, by --texts:")
    for texts, share in rates:
        print("  %-10s %9.4f %%" % (texts, 100 * share))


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


def ambiguous_shares(tool, work, new_key, env, count):
    """The share of census's `ambiguous` among random printable texts'
    tokens under the two keys mixed, for each class."""
    texts = os.path.join(work, "class-texts")
    write_class_texts(texts, count)
    shares = []
    for klass in ("any", "utf8", "printable"):
        old = os.path.join(work, "class-old")
        new = os.path.join(work, "class-new")
        mixed = os.path.join(work, "class-mixed")
        run([tool, "encrypt", "--texts", klass], texts, env, stdout_path=old)
        run([tool, "encrypt", "--texts", klass, "-k", new_key], texts, env, stdout_path=new)
        write_mixed(mixed, old, new, seed=201)
        report = os.path.join(work, "class-census")
        run([tool, "census", "--texts", klass, "--new-key-file", new_key], mixed, env,
            stdout_path=report, ok=(0, 1))
        with open(report, encoding="ascii") as lines:
            counts = dict(line.split("\t")[:2] for line in lines)
        shares.append((klass, int(counts["ambiguous"]) / int(counts["total"])))
    return shares


def check_mixed(tool, mixed, new_tokens, ring, env):
    rekeyed = output_of([tool, "rekey", "--mixed", "-q"] + ring, mixed, env)
    with open(new_tokens, "rb") as tokens:
        if rekeyed != tokens.read():
            sys.exit("smoke: rekey --mixed differs from encrypting under the new key")
    census = output_of([tool, "census"] + ring, mixed, env).decode()
    if "ambiguous\t0\nnone\t0\nmalformed\t0\n" not in census:
        sys.exit("smoke: census found tokens it could not attribute:\n" + census)
    print("smoke: rekey --mixed gives the new key's tokens, census attributes every one")


if __name__ == "__main__":
    main()
