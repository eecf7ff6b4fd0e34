#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes ostrel_arginfo.h from ostrel.stub.php with PHP's own gen_stub.php,
# which would download PHP-Parser: here it is given Debian's instead
# (php-parser), so nothing is fetched. By hand, without this script: put
# gen_stub.php in a folder of its own beside PHP-Parser-VERSION/lib/PhpParser
# (the VERSION it names), copy the stub there, and run
# `php gen_stub.php --force-regeneration ostrel.stub.php`.
#
#   php/gen_arginfo.sh [STUB [OUTPUT]]   (default: the stub beside this script,
#                                          its arginfo rewritten in place)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stub=${1:-$here/ostrel.stub.php}
output=${2:-${stub%.stub.php}_arginfo.h}
php=${PHP:-php}
gen_stub=$(php-config --extension-dir)/build/gen_stub.php
parser=/usr/share/php/PhpParser
[[ -f $gen_stub ]] || { echo "$gen_stub not found: install php8.2-dev" >&2; exit 1; }
[[ -d $parser ]] || { echo "$parser not found: install php-parser" >&2; exit 1; }

# gen_stub.php looks for PHP-Parser-VERSION/lib/PhpParser beside itself.
version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";/\1/p' "$gen_stub" | head -1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$gen_stub" "$work/gen_stub.php"
mkdir -p "$work/PHP-Parser-$version/lib"
ln -s "$parser" "$work/PHP-Parser-$version/lib/PhpParser"
cp "$stub" "$work/ostrel.stub.php"
"$php" "$work/gen_stub.php" --force-regeneration "$work/ostrel.stub.php" > "$work/log" ||
    { cat "$work/log" >&2; exit 1; }
# Made from our stub, so under its licence, which the file says first.
{ echo '/* SPDX-License-Identifier: MIT */'; cat "$work/ostrel_arginfo.h"; } > "$output"
