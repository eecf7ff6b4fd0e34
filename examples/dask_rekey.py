#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Rekeys a large file of tokens on a Dask cluster, one block per task.

    examples/dask_rekey.py --key-file old.key --new-key-file new.key tokens.txt out/
    cat out/*.part > rekeyed.txt

Each line of tokens.txt is a token made under the old key; each line of the
output is the token of the same text under the new key, in the same order:
the output equals `ostrel rekey` on the same file. The texts never leave the
library: each token is turned into the new one inside ostrel's rekey.

The file is read by blocks that end at a newline (dask.bag.read_text), every
block is rekeyed by one task with Tokens.rekey_lines, and written to a part
file of its own, named in block order (to_textfiles). A worker opens its own
Tokens from the key files through a worker plugin: a Tokens object cannot be
pickled, so no key travels over the wire, and the key files must be readable
on every worker's machine. A worker that dies has its tasks run again
elsewhere, and its replacement opens the keys again.

Without --scheduler, a cluster of local worker processes is started. A token
that cannot be rekeyed fails the run with ostrel.Error; its "line N" counts
from the start of that token's block.
"""
import argparse
import os

try:
    import dask.bag
    import distributed

    import ostrel
except ImportError as error:
    # Said by main() after the arguments are read, so that --help works.
    MISSING = error
    WorkerPlugin = object
else:
    MISSING = None
    WorkerPlugin = distributed.WorkerPlugin

PLUGIN = "ostrel-rekey-keys"


class KeyFiles(WorkerPlugin):
    """Opens the old and the new key on each worker, from key files."""

    name = PLUGIN

    def __init__(self, old_key_file, new_key_file, lenient=False):
        # Paths only: this object travels to the workers before setup.
        self.old_key_file = os.fspath(old_key_file)
        self.new_key_file = os.fspath(new_key_file)
        self.lenient = lenient
        self.old = self.new = None

    def setup(self, worker):
        self.old = ostrel.Tokens.from_file(self.old_key_file, lenient=self.lenient)
        self.new = ostrel.Tokens.from_file(self.new_key_file)


def rekey_partition(lines):
    """The block of lines, rekeyed, as one bytes element (none for no lines).

    One thread per task: the worker's threads and processes are the
    parallelism, and rekey_lines leaves the GIL while it works.
    """
    keys = distributed.get_worker().plugins[PLUGIN]
    block = "".join(lines).encode("latin-1")
    rekeyed = keys.old.rekey_lines(block, keys.new, threads=1)
    return [rekeyed] if rekeyed else []


def read_blocks(source, blocksize):
    """The lines of `source` in partitions of about `blocksize` bytes.

    latin-1 maps bytes to characters one to one, so every line comes back
    byte for byte, "\\r" included, as the tool reads it.
    """
    return dask.bag.read_text(source, blocksize=blocksize, encoding="latin-1",
                              linedelimiter="\n")


def part_name(index):
    return f"{index:06d}.part"


def write_parts(blocks, target):
    """Writes each partition to target/NNNNNN.part, named in partition order."""
    os.makedirs(target, exist_ok=True)
    return blocks.to_textfiles(os.path.join(target, "*"), encoding=None,
                               name_function=part_name, compute=False)


def run(client, delayed, timeout=None):
    """Computes the delayed values on the cluster; raises a task's error, or
    TimeoutError when `timeout` seconds pass first."""
    futures = client.compute(delayed)
    distributed.wait(futures, timeout=timeout)
    return client.gather(futures)


def rekey(client, source, target, old_key_file, new_key_file, blocksize="64MiB",
          lenient=False, timeout=None):
    """Rekeys `source` into part files under `target`; returns their paths."""
    client.register_worker_plugin(KeyFiles(old_key_file, new_key_file, lenient), name=PLUGIN)
    blocks = read_blocks(source, blocksize).map_partitions(rekey_partition)
    run(client, write_parts(blocks, target), timeout)
    return [os.path.join(target, part_name(i)) for i in range(blocks.npartitions)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="file of tokens under the old key, one a line")
    parser.add_argument("target", help="directory for the part files")
    parser.add_argument("--key-file", required=True, help="the old key text's file")
    parser.add_argument("--new-key-file", required=True, help="the new key text's file")
    parser.add_argument("--lenient", action="store_true",
                        help="read the old tokens as COstrel does")
    parser.add_argument("--blocksize", default="64MiB", help="bytes per task (default 64MiB)")
    parser.add_argument("--scheduler", help="address of a running scheduler "
                        "(default: start local worker processes)")
    args = parser.parse_args()
    if MISSING is not None:
        parser.exit(1, f"{parser.prog}: {MISSING} (it needs the ostrel package, dask and "
                       "distributed)\n")
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        client = distributed.Client(distributed.LocalCluster(dashboard_address=None))
    with client:
        parts = rekey(client, args.source, args.target, args.key_file, args.new_key_file,
                      args.blocksize, args.lenient)
    print(f"{len(parts)} part files in {args.target}")


if __name__ == "__main__":
    main()
