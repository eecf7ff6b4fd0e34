#!/bin/sh
# SPDX-License-Identifier: MIT
# The wheel in a fresh virtual environment, installed by pip from the file
# alone (--no-index):
#   path    a venv of the python3 first on PATH (on these machines not
#           Debian's, and without pytest): the golden tokens and an exact
#           refusal, from the venv's own copy of the package;
#   debian  a venv of /usr/bin/python3 with its system site packages (pytest,
#           Dask): the whole Python suite, which must import the wheel's
#           module, not the build tree's or a system-wide one.
# Exits 77 (skipped) when the interpreter is missing or is not Python 3.11,
# the version the wheel is built for, or (debian) lacks pytest.
# Usage: wheel_test.sh MODE WHEEL_NAME_FILE WHEEL_DIR SOURCE_DIR
set -eu
mode=$1 name_file=$2 wheel_dir=$3 source=$4
skip() {
    echo "skipped: $*"
    exit 77
}

case $mode in
    path) python=$(command -v python3) || skip "no python3 on PATH" ;;
    debian) python=/usr/bin/python3; [ -x "$python" ] || skip "$python is missing" ;;
    *) echo "usage: wheel_test.sh path|debian WHEEL_NAME_FILE WHEEL_DIR SOURCE_DIR"; exit 2 ;;
esac
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
[ "$version" = 3.11 ] || skip "$python is Python $version; the wheel is for 3.11"
if [ "$mode" = debian ] && ! "$python" -c 'import pytest' 2> /dev/null; then
    skip "$python cannot import pytest (python3-pytest)"
fi
wheel=$wheel_dir/$(cat "$name_file")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
venv=$work/venv
unset PYTHONPATH
if [ "$mode" = debian ]; then
    "$python" -m venv --system-site-packages "$venv"
else
    "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --no-index --disable-pip-version-check --quiet "$wheel"

# The package that `import ostrel` finds must be the venv's.
cat > "$work/wheel_module.py" <<'PYTHON'
import pathlib
import sys

import ostrel
import ostrel._ostrel


def check():
    for module in (ostrel, ostrel._ostrel):
        where = pathlib.Path(module.__file__).resolve()
        if not where.is_relative_to(pathlib.Path(sys.prefix).resolve()):
            sys.exit(f"{module.__name__} comes from {where}, not the wheel in {sys.prefix}")


def pytest_sessionstart(session):
    check()
PYTHON

if [ "$mode" = path ]; then
    if "$venv/bin/python" -c 'import pytest' 2> /dev/null; then
        echo "note: $python's venv can import pytest"
    fi
    PYTHONPATH=$work "$venv/bin/python" - "$source/tests/data/golden-tokens.txt" <<'PYTHON'
import sys

import ostrel
import wheel_module

wheel_module.check()
checked = 0
for line in open(sys.argv[1]).read().splitlines():
    key, text, token = line.split("\t")
    text = bytes.fromhex(text)
    if b"\0" in text:
        continue
    tokens = ostrel.Tokens(key, lenient=True)
    assert tokens.encrypt(text) == token, (key, text, token)
    if len(text) % 8 or not 1 <= text[-1] <= 7:  # else it comes back shorter
        assert tokens.decrypt(token) == text, (key, text)
    checked += 1
try:
    ostrel.Tokens("ExampleKeyTextOfThirtyTwoLetters").decrypt("abc")
    sys.exit("a 3-digit token was decrypted")
except ostrel.Error as error:
    assert str(error) == "Token length is not a multiple of 16", str(error)
    assert error.status == 16, error.status
print(f"the wheel in a venv of {sys.base_prefix}: {checked} golden tokens and the refusal")
PYTHON
else
    cd "$work"
    PYTHONPATH=$work "$venv/bin/python" -m pytest -q -p no:cacheprovider -p wheel_module \
        "$source/tests/python"
fi
