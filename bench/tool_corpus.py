#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The tool's rings on the million-token corpus, checked against the rule.

The corpus and the rule of attribution are the tests' own, written apart
from the library on libgcrypt's cipher (tests/data/mixed_corpus.py): tokens
under two keys mixed at random, of printable, UTF-8 and other texts (30 % of
them 8, 16 or 24 bytes long), some with foreign padding, a few malformed.
For each text class it checks, on every token, that `census --per-record`
gives the rule's attribution and `census` its counts; that `rekey --mixed`
makes each token of the old key's the new key's token of the same text and
writes every other token as it came; and that a second run changes no byte.
It prints the counts and the tool's wall times.

Usage: tool_corpus.py [--tokens N] [--seed S] PATH_TO_OSTREL
"""
import argparse
import ctypes
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data"))
import mixed_corpus  # noqa: E402

OLD_KEY = "BenchOldKeyTextOfThirtyTwoLetter"
NEW_KEY = "BenchNewKeyTextOfThirtyTwoLetter"
KEYS = [OLD_KEY.encode(), NEW_KEY.encode()]
CHUNK = 20000


def tokens_of(seed):
    return mixed_corpus.corpus(seed, CHUNK, KEYS)


def words_of(job):
    """The rule's word for each token: the key's index, or what it is."""
    texts, tokens = job
    return [str(mixed_corpus.attribution(KEYS, tok, texts)) for tok in tokens]


def text_under(key, tok):
    plain = mixed_corpus.blowfish_ecb_decrypt(key[:20], bytes.fromhex(tok))
    pad = plain[-1]
    return plain[:-pad] if 1 <= pad <= 7 else plain


def rekeyed_wrongly(job):
    """The places where the output is not what rekey --mixed must write."""
    start, tokens, out, words = job
    wrong = []
    for i, (tok, new, word) in enumerate(zip(tokens, out, words)):
        if word == "0":  # under the old key: the new key's token of its text
            if new != mixed_corpus.token(KEYS[1], text_under(KEYS[0], tok)):
                wrong.append(start + i)
        elif new != tok:
            wrong.append(start + i)
    return wrong


def tool_run(argv, stdin_path, env, ok=(0, 1)):
    with open(stdin_path, "rb") as stdin:
        started = time.perf_counter()
        done = subprocess.run(argv, stdin=stdin, env=env, capture_output=True)
        seconds = time.perf_counter() - started
    if done.returncode not in ok:
        sys.exit("%s exited %d: %s" % (" ".join(argv), done.returncode, done.stderr.decode()))
    return done.stdout, seconds


def chunks(items):
    return [items[i:i + CHUNK] for i in range(0, len(items), CHUNK)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("--tokens", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=28)
    args = parser.parse_args()
    tool = args.tool
    env = dict(os.environ, OSTREL_KEY=OLD_KEY, NEW_KEY=NEW_KEY)
    checks = subprocess.run([tool, "key-check", "--new-key-env", "NEW_KEY"], env=env,
                            check=True, capture_output=True).stdout.decode().split()
    seeds = range(args.seed, args.seed + (args.tokens + CHUNK - 1) // CHUNK)
    with multiprocessing.Pool() as pool, tempfile.TemporaryDirectory() as work:
        tokens = [tok for part in pool.map(tokens_of, seeds) for tok in part][:args.tokens]
        path = os.path.join(work, "tokens")
        with open(path, "w", encoding="ascii") as out:
            out.write("".join(tok + "\n" for tok in tokens))
        print("%d tokens under two keys mixed, %d CPUs usable" % (len(tokens), os.cpu_count()))
        print("%-10s %8s %8s %9s %8s %9s %9s %9s" % ("--texts", "old", "new", "ambiguous",
                                                     "none", "malformed", "census s",
                                                     "mixed s"))
        failed = False
        for texts in ("any", "utf8", "printable"):
            rule = None if texts == "any" else texts
            words = [w for part in pool.map(words_of, [(rule, c) for c in chunks(tokens)])
                     for w in part]
            expected = [checks[int(w)] if w in ("0", "1") else w for w in words]
            ring = ["--texts", texts, "--also-key-env", "NEW_KEY"]
            lines, _ = tool_run([tool, "census", "--per-record"] + ring, path, env)
            census, census_s = tool_run([tool, "census"] + ring, path, env)
            counts = dict(line.split("\t")[:2] for line in census.decode().splitlines())
            if lines.decode().splitlines() != expected:
                failed = True
                print("%s: census --per-record differs from the rule" % texts)
            for word, key in (("0", checks[0]), ("1", checks[1]), ("ambiguous", "ambiguous"),
                              ("none", "none"), ("malformed", "malformed")):
                if int(counts[key]) != words.count(word):
                    failed = True
                    print("%s: census counts %s %s, the rule %d" % (texts, key, counts[key],
                                                                    words.count(word)))
            mixed = [tool, "rekey", "--mixed", "-q", "--texts", texts, "--new-key-env", "NEW_KEY"]
            rekeyed, mixed_s = tool_run(mixed, path, env)
            out = rekeyed.decode().split("\n")[:-1]
            jobs = [(i, tokens[i:i + CHUNK], out[i:i + CHUNK], words[i:i + CHUNK])
                    for i in range(0, len(tokens), CHUNK)]
            wrong = [i for part in pool.map(rekeyed_wrongly, jobs) for i in part]
            if len(out) != len(tokens) or wrong:
                failed = True
                print("%s: rekey --mixed wrote %d records, %d of them wrongly (first: %s)"
                      % (texts, len(out), len(wrong), wrong[:5]))
            again_path = os.path.join(work, "rekeyed")
            with open(again_path, "wb") as again:
                again.write(rekeyed)
            twice, _ = tool_run(mixed, again_path, env)
            if twice != rekeyed:
                failed = True
                print("%s: a second rekey --mixed changed the output" % texts)
            print("%-10s %8s %8s %9s %8s %9s %9.2f %9.2f" % (
                texts, counts[checks[0]], counts[checks[1]], counts["ambiguous"],
                counts["none"], counts["malformed"], census_s, mixed_s))
    if failed:
        sys.exit(1)
    print("census and rekey --mixed agree with the rule on every token")


if __name__ == "__main__":
    main()
