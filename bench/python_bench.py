#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python module's bulk calls beside a Python loop of single calls.

    PYTHONPATH=build/release/python bench/python_bench.py [--count N] [--repeat R]
        [--tool PATH [--tool-lines M]]

Makes the tokens of N 20-byte texts (a million by default) three ways: a
Python loop of Tokens.encrypt, one Tokens.encrypt_many, and one
Tokens.encrypt_lines of the same records, newline-separated; the bulk calls
on every CPU this process may use. Prints the median of R runs of each (taking
turns) and
the ratios to the loop, beside their goals (encrypt_many at least 2 times
the loop, encrypt_lines at least 10 times). The same for decrypting.

With --tool, the CPU time (user and system) a record of encrypt_lines on one
thread takes beside that of `PATH encrypt -j 1` (its reader and writer
threads counted) on the same M lines of 20 bytes (4 million by default),
the tool reading them from a file and writing to /dev/null; goal: at most
1.15 times the tool. Both share whatever cores the process may use, so run
it under `taskset -c N` to put them on one.
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time

import ostrel

KEY = "ExampleKeyTextOfThirtyTwoLetters"
GOALS = {"encrypt_many": 2.0, "encrypt_lines": 10.0}
TOOL_GOAL = 1.15  # encrypt_lines on one thread: at most this times the tool's CPU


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


def children_cpu():
    """User and system seconds of the children waited for so far."""
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def compare_with_tool(tool, count, repeat):
    """Median CPU nanoseconds a record of encrypt_lines on one thread and of
    the tool at -j 1, taking turns, and their ratio."""
    tokens = ostrel.Tokens(KEY)
    lines = b"".join(b"customer-%011d\n" % i for i in range(count))
    env = dict(os.environ, OSTREL_KEY=KEY)
    module, process = [], []
    with tempfile.NamedTemporaryFile() as records:
        records.write(lines)
        records.flush()
        for _ in range(repeat):
            begin = time.process_time()
            made = tokens.encrypt_lines(lines, threads=1)
            module.append((time.process_time() - begin) / count * 1e9)
            del made  # freed outside the time, as the tool's output is
            begin = children_cpu()
            with open(records.name, "rb") as stdin, open(os.devnull, "wb") as stdout:
                subprocess.run([tool, "encrypt", "-j", "1"], stdin=stdin, stdout=stdout,
                               env=env, check=True)
            process.append((children_cpu() - begin) / count * 1e9)
    return statistics.median(module), statistics.median(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=1_000_000, help="records (default 1e6)")
    parser.add_argument("--repeat", type=int, default=5, help="runs of each (default 5)")
    parser.add_argument("--tool", help="the ostrel tool, to compare CPU time with")
    parser.add_argument("--tool-lines", type=int, default=4_000_000,
                        help="lines for the comparison with the tool (default 4e6)")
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

    if args.tool:
        module, tool = compare_with_tool(args.tool, args.tool_lines, args.repeat)
        ratio = module / tool
        print(f"\n{args.tool_lines:,} lines of 20 bytes, CPU a record (user + system), "
              f"median of {args.repeat} runs")
        print(f"{'encrypt_lines, 1 thread':28}{module:7.1f} ns")
        print(f"{'tool encrypt -j 1':28}{tool:7.1f} ns")
        print(f"{'ratio':28}{ratio:7.3f}   goal at most {TOOL_GOAL:g}: "
              f"{'met' if ratio <= TOOL_GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()
