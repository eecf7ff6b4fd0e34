# SPDX-License-Identifier: MIT
"""Writable inputs that change while a call reads them without the GIL: a
bytearray that another thread rewrites, an mmap of a file that another
process rewrites. No call damages memory (the AddressSanitizer run of these
tests stops at a stray write), each gives whole results or says the input
changed, and a strict object never makes a token that reads back short. Each
case runs for about a second."""
import mmap
import subprocess
import sys
import threading
import time

import pytest

import ostrel
from conftest import KEY

SECONDS = 1.0
BYTES = 34816  # 2 * 17 * 1024

# One input measured, the other turned: the second needs several times the
# room of the first.
SWAPS = {
    "encrypt_lines": (b"a" * (BYTES - 1) + b"\n", b"a\n" * (BYTES // 2)),
    "decrypt_lines": (b"0" * (BYTES - 16) + b"\n" * 16, b"\n" * BYTES),
    "rekey_lines": (b"0\n" * (BYTES // 2), (b"0" * 16 + b"\n") * (BYTES // 17)),
}

CHANGED = "Input changed during the call"


@pytest.fixture(scope="module")
def strict():
    return ostrel.Tokens(KEY)


class Rewriter:
    """Writes `a` and `b` over `buffer` in turn on a thread, until stopped."""

    def __init__(self, buffer, a, b):
        self.stop = threading.Event()

        def run():
            while not self.stop.is_set():
                buffer[: len(a)] = a
                buffer[: len(b)] = b

        self.thread = threading.Thread(target=run)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


# The other process maps the file itself and writes through its mapping.
REWRITER_SOURCE = """
import mmap, sys, time
a, b = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
with open(sys.argv[1], "r+b") as f, mmap.mmap(f.fileno(), 0) as m:
    print("ready", flush=True)
    end = time.monotonic() + float(sys.argv[4])
    while time.monotonic() < end:
        m[: len(a)] = a
        m[: len(b)] = b
"""


def call_of(strict, name):
    if name == "rekey_lines":
        return lambda data: strict.rekey_lines(data, strict, 2)
    return lambda data: getattr(strict, name)(data, 2)


def run_for(seconds, call, data):
    """Calls call(data) until `seconds` pass; counts the changes seen."""
    changed = calls = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        calls += 1
        try:
            result = call(data)
        except ostrel.Error as error:
            changed += str(error) == CHANGED
            # A record of mixed bytes may fail as any record does.
            assert str(error) == CHANGED or str(error).startswith("line "), error
            continue
        assert isinstance(result, bytes) and result.endswith(b"\n")
    return calls, changed


@pytest.mark.parametrize("name", SWAPS)
def test_a_bytearray_rewritten_by_a_thread(strict, name):
    little, much = SWAPS[name]
    data = bytearray(little)
    with Rewriter(data, little, much):
        calls, changed = run_for(SECONDS, call_of(strict, name), data)
    print(f"{name}: {calls} calls, {changed} saw the input change")


@pytest.mark.parametrize("name", SWAPS)
def test_an_mmap_rewritten_by_another_process(strict, name, tmp_path):
    little, much = SWAPS[name]
    path = tmp_path / "input"
    path.write_bytes(little)
    rewriter = subprocess.Popen(
        [sys.executable, "-c", REWRITER_SOURCE, str(path), little.hex(), much.hex(),
         str(SECONDS + 5)],
        stdout=subprocess.PIPE, text=True)
    try:
        assert rewriter.stdout.readline() == "ready\n"
        with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as data:
            calls, changed = run_for(SECONDS, call_of(strict, name), data)
    finally:
        rewriter.kill()
        rewriter.wait(timeout=30)
    print(f"{name}: {calls} calls, {changed} saw the input change")


def test_a_strict_token_never_reads_back_short(strict):
    """The text's last byte turns from a letter into a padding count: read
    twice, the check would see the one and the padding the other."""
    whole = b"w" * (1 << 16)  # long enough that encrypt releases the GIL
    padded = whole[:-1] + b"\x01"
    data = bytearray(whole)
    calls = (lambda: strict.encrypt(data),
             lambda: strict.encrypt_lines(data, 1).decode()[:-1])
    made = refused = 0
    with Rewriter(data, whole, padded):
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            for call in calls:
                try:
                    token = call()
                except ostrel.Error as error:
                    assert "Text would not come back whole" in str(error)
                    refused += 1
                    continue
                assert len(strict.decrypt(token)) == len(whole)
                made += 1
    print(f"{made} tokens made, {refused} texts refused")
