# SPDX-License-Identifier: MIT
"""The Dask example on a real cluster of two worker processes on 127.0.0.1.

The output must equal `ostrel rekey` on the same file line for line, also
when a worker process dies in the middle of a task and Dask runs the task
again.
"""
import logging
import os
import pathlib
import random
import signal
import subprocess
import sys

import pytest

import ostrel
from conftest import KEY, OTHER_KEY

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
# The workers import the example's functions by name, as the client does.
sys.path.insert(0, str(EXAMPLES))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(EXAMPLES)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])

import dask_rekey  # noqa: E402  (imports without dask, for --help)

# Seconds any one run of the pipeline may take before the test fails.
RUN_TIMEOUT = 120


def tool_rekey(tool, source, old_key_file, new_key_file):
    """What `ostrel rekey` makes of the same file."""
    with source.open("rb") as tokens:
        return subprocess.run(
            [tool, "rekey", "--key-file", old_key_file, "--new-key-file", new_key_file],
            stdin=tokens, capture_output=True, check=True, timeout=RUN_TIMEOUT).stdout


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=2, processes=True, host="127.0.0.1",
        dashboard_address=None, memory_limit=0, silence_logs=logging.ERROR)
    with cluster, distributed.Client(cluster, timeout=RUN_TIMEOUT) as client:
        client.wait_for_workers(2, timeout=RUN_TIMEOUT)
        yield client


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A file of 30,000 tokens, about 1.5 MB, and the two key files."""
    base = tmp_path_factory.mktemp("rekey")
    old_key_file, new_key_file = base / "old.key", base / "new.key"
    old_key_file.write_text(KEY + "\n")
    new_key_file.write_text(OTHER_KEY + "\n")
    rng = random.Random(11)
    texts = []
    for _ in range(30000):
        # Newlines in texts too: rekeying never shows them.
        text = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 60)))
        texts.append(text + b"!" if len(text) % 8 == 0 and text[-1] < 8 else text)
    source = base / "tokens.txt"
    source.write_text("".join(token + "\n" for token in ostrel.Tokens(KEY).encrypt_many(texts)))
    return source, old_key_file, new_key_file


def concatenated(parts):
    return b"".join(pathlib.Path(part).read_bytes() for part in parts)


def assert_same_lines(got, expected):
    got_lines, expected_lines = got.split(b"\n"), expected.split(b"\n")
    for number, (a, b) in enumerate(zip(got_lines, expected_lines), start=1):
        assert a == b, f"line {number} differs"
    assert len(got_lines) == len(expected_lines)
    assert got == expected


def test_rekeyed_on_the_cluster_equals_the_tool(client, files, tool, tmp_path):
    source, old_key_file, new_key_file = files
    parts = dask_rekey.rekey(client, str(source), str(tmp_path / "out"), old_key_file,
                             new_key_file, blocksize="64KiB", timeout=RUN_TIMEOUT)
    assert len(parts) > 10  # many blocks, on both workers
    assert_same_lines(concatenated(parts),
                      tool_rekey(tool, source, old_key_file, new_key_file))


def die_once(marker):
    """rekey_partition, but the first task to run kills its own worker process."""
    def partition(lines):
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return dask_rekey.rekey_partition(lines)
        os.kill(os.getpid(), signal.SIGKILL)
    return partition


def test_a_killed_worker_loses_nothing(client, files, tool, tmp_path):
    source, old_key_file, new_key_file = files
    marker = tmp_path / "killed"
    target = tmp_path / "out"
    client.register_worker_plugin(dask_rekey.KeyFiles(old_key_file, new_key_file),
                                  name=dask_rekey.PLUGIN)
    blocks = dask_rekey.read_blocks(str(source), "64KiB").map_partitions(die_once(str(marker)))
    dask_rekey.run(client, dask_rekey.write_parts(blocks, str(target)), RUN_TIMEOUT)
    assert marker.exists()  # a worker did die
    parts = [target / dask_rekey.part_name(i) for i in range(blocks.npartitions)]
    assert_same_lines(concatenated(parts),
                      tool_rekey(tool, source, old_key_file, new_key_file))
    # Its replacement came back and opened the keys again.
    client.wait_for_workers(2, timeout=RUN_TIMEOUT)
    assert all(plugins for plugins in client.run(
        lambda dask_worker: dask_rekey.PLUGIN in dask_worker.plugins).values())


def test_a_bad_token_fails_the_run_with_its_error(client, files, tmp_path):
    source, old_key_file, new_key_file = files
    bad = tmp_path / "bad.txt"
    lines = source.read_bytes().split(b"\n")[:70] + [b"0123456789abcdeZ", b""]
    bad.write_bytes(b"\n".join(lines))
    with pytest.raises(ostrel.Error) as caught:
        dask_rekey.rekey(client, str(bad), str(tmp_path / "out"), old_key_file, new_key_file,
                         timeout=RUN_TIMEOUT)
    assert str(caught.value) == (
        "line 71: Token holds a character that is not a lowercase hex digit")
    assert caught.value.status == 18


def test_help_and_a_missing_module_give_no_traceback():
    """Without ostrel on the path, --help still helps, and a run says what is
    missing in one line."""
    environment = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    if subprocess.run([sys.executable, "-c", "import ostrel"], env=environment,
                      capture_output=True).returncode == 0:
        pytest.skip("ostrel is importable without PYTHONPATH")
    script = [sys.executable, str(EXAMPLES / "dask_rekey.py")]
    helped = subprocess.run(script + ["--help"], env=environment, capture_output=True, text=True)
    assert (helped.returncode, helped.stderr) == (0, "")
    assert helped.stdout.startswith("usage: dask_rekey.py")
    assert "--new-key-file" in helped.stdout
    ran = subprocess.run(script + ["--key-file", "a", "--new-key-file", "b", "in", "out"],
                         env=environment, capture_output=True, text=True)
    assert (ran.returncode, ran.stdout) == (1, "")
    assert ran.stderr == ("dask_rekey.py: No module named 'ostrel' (it needs the ostrel "
                          "package, dask and distributed)\n")
