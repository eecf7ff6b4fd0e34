#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python module's bulk calls beside a Python loop of single calls.

    PYTHONPATH=build/release/python bench/python_bench.py [--count N] [--repeat R]

Makes the tokens of N 20-byte texts (a million by default) three ways: a
Python loop of Tokens.encrypt, one Tokens.encrypt_many, and one
Tokens.encrypt_lines of the same records, newline-separated; the bulk calls
on every CPU this process may use. Prints the median of R runs of each (taking
turns) and
the ratios to the loop, beside their goals (encrypt_many at least 2 times
the loop, encrypt_lines at least 10 times). The same for decrypting.
"""
import argparse
import os
import statistics
import time

import ostrel

KEY = "ExampleKeyTextOfThirtyTwoLetters"
GOALS = {"encrypt_many": 2.0, "encrypt_lines": 10.0}


def median_seconds(runs, repeat):
    """The median time of each run; the runs take turns, so that a change in
    the machine's load falls on all of them alike."""
    times = {name: [] for name in runs}
    for _ in range(repeat):
        for name, run in runs.items():
            begin = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - begin)
    return {name: statistics.median(taken) for name, taken in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=1_000_000, help="records (default 1e6)")
    parser.add_argument("--repeat", type=int, default=5, help="runs of each (default 5)")
    args = parser.parse_args()

    tokens = ostrel.Tokens(KEY)
    texts = [b"customer-%011d" % i for i in range(args.count)]
    assert all(len(text) == 20 for text in texts)
    lines = b"\n".join(texts) + b"\n"
    made = tokens.encrypt_many(texts)
    token_lines = "".join(token + "\n" for token in made).encode()
    assert tokens.encrypt_lines(lines) == token_lines
    assert [tokens.encrypt(text) for text in texts[:1000]] == made[:1000]

    encrypt, decrypt = tokens.encrypt, tokens.decrypt
    runs = {
        "encrypt loop": lambda: [encrypt(text) for text in texts],
        "encrypt_many": lambda: tokens.encrypt_many(texts),
        "encrypt_lines": lambda: tokens.encrypt_lines(lines),
        "decrypt loop": lambda: [decrypt(token) for token in made],
        "decrypt_many": lambda: tokens.decrypt_many(made),
        "decrypt_lines": lambda: tokens.decrypt_lines(token_lines),
    }
    seconds = median_seconds(runs, args.repeat)

    cpus = len(os.sched_getaffinity(0))
    print(f"{args.count:,} texts of 20 bytes, {cpus} CPUs, median of {args.repeat} runs")
    print(f"{'':16}{'seconds':>9}{'records/s':>14}{'vs loop':>9}")
    for name, taken in seconds.items():
        loop = seconds[name.split("_")[0].split()[0] + " loop"]
        ratio = loop / taken
        goal = GOALS.get(name)
        verdict = "" if goal is None else (
            f"  goal {goal:g}x: {'met' if ratio >= goal else 'MISSED'}")
        print(f"{name:16}{taken:9.3f}{args.count / taken:14,.0f}{ratio:8.1f}x{verdict}")


if __name__ == "__main__":
    main()
