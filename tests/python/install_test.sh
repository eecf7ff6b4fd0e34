#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the python component alone into a scratch prefix and imports the
# package from there with nothing but its dist-packages on PYTHONPATH: no
# library path, no build tree.
# Usage: install_test.sh BUILD_DIR PYTHON INSTALL_DIR (relative to the prefix)
set -eu
build=$1
python=$2
dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component python >/dev/null
packages=$prefix/$dir
for file in __init__.py __init__.pyi py.typed; do
    test -f "$packages/ostrel/$file" || { echo "not installed: ostrel/$file"; exit 1; }
done
module=$(find "$packages/ostrel" -name '_ostrel*.so')
test -n "$module" || { echo "not installed: ostrel/_ostrel*.so"; exit 1; }
# Nothing else was installed, and the module needs no library of ours.
if find "$prefix" -type f | grep -v "^$packages/ostrel/" | grep -q .; then
    echo "the python component installed more:"; find "$prefix" -type f; exit 1
fi
if readelf -d "$module" | grep NEEDED | grep -qi ostrel; then
    echo "the module needs a library of ours:"; readelf -d "$module" | grep NEEDED; exit 1
fi

cd "$work"
env -i PATH=/usr/bin:/bin PYTHONPATH="$packages" PYTHONDONTWRITEBYTECODE=1 "$python" -s -c '
import sys
import ostrel
assert ostrel.__file__.startswith(sys.argv[1]), ostrel.__file__
tokens = ostrel.Tokens("ExampleKeyTextOfThirtyTwoLetters")
assert tokens.encrypt("Hello, world") == "73a1b6f4df1224bdb48ed4b1c52067da"
assert tokens.decrypt_lines(tokens.encrypt_lines(b"a\nb")) == b"a\nb\n"
print("imported", ostrel.__version__, "from", ostrel.__file__)
' "$packages/ostrel/"
