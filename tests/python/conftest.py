# SPDX-License-Identifier: MIT
"""Shared fixtures of the Python module's tests.

The tests import the package `ostrel` from PYTHONPATH (the build tree's
python/ directory, as ctest sets it) and find the tool and the test data
through OSTREL_TOOL and OSTREL_TEST_DATA.
"""
import os
import pathlib
import sys
from collections import defaultdict

import pytest

DATA = pathlib.Path(os.environ.get("OSTREL_TEST_DATA",
                                   pathlib.Path(__file__).resolve().parents[1] / "data"))
sys.path.insert(0, str(DATA))

KEY = "ExampleKeyTextOfThirtyTwoLetters"
OTHER_KEY = "AnotherKeyTextOfThirtyTwoLetters"


def read_golden():
    """(key text, text, token) triples computed apart from Ostrel."""
    triples = []
    for line in (DATA / "golden-tokens.txt").read_text().splitlines():
        key, text, token = line.split("\t")
        triples.append((key, bytes.fromhex(text), token))
    return triples


GOLDEN = read_golden()


def golden_by_key():
    groups = defaultdict(list)
    for key, text, token in GOLDEN:
        groups[key].append((text, token))
    return sorted(groups.items())


@pytest.fixture
def tool():
    path = os.environ.get("OSTREL_TOOL")
    if not path:
        pytest.skip("OSTREL_TOOL is not set")
    return path


@pytest.fixture
def key_file(tmp_path):
    """Writes `content` (bytes) to a fresh key file and returns its path."""
    def write(content, name="key"):
        path = tmp_path / name
        path.write_bytes(content)
        return path
    return write
