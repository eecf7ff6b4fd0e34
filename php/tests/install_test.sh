#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the PHP component into a scratch prefix and loads the module from
# there by its path, as the README shows: the layout is php-config's
# --extension-dir under the prefix, with ostrel.ini for mods-available.
# Usage: install_test.sh BUILD_DIR PHP EXTENSION_DIR_RELATIVE INI_DIR_RELATIVE
set -eu
build=$1 php=$2 extension_dir=$3 ini_dir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --component php --prefix "$prefix" > /dev/null
installed=$(cd "$prefix" && find . -type f | sort | xargs)
expected="./$extension_dir/ostrel.so ./$ini_dir/ostrel.ini"
[ "$installed" = "$expected" ] || { echo "installed: $installed, not $expected"; exit 1; }

token=$(OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters "$php" -n \
    -d "extension=$prefix/$extension_dir/ostrel.so" \
    -r 'echo (new Ostrel\Tokens(getenv("OSTREL_KEY")))->encrypt("Hello, world");')
[ "$token" = 73a1b6f4df1224bdb48ed4b1c52067da ] || { echo "the installed module made: $token"; exit 1; }

# The ini loads the module by name from PHP's extension directory, and its
# settings are there to uncomment.
grep -qx 'extension=ostrel.so' "$prefix/$ini_dir/ostrel.ini"
grep -qx ';ostrel.key_file = .*' "$prefix/$ini_dir/ostrel.ini"
grep -qx ';ostrel.new_key_file = .*' "$prefix/$ini_dir/ostrel.ini"
PHP_INI_SCAN_DIR= "$php" -c "$prefix/$ini_dir/ostrel.ini" -d "extension_dir=$prefix/$extension_dir" -m |
    grep -qx ostrel
echo "installed PHP module: loaded from $extension_dir under the prefix"
