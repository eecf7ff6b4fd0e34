#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release in dist/, as its users take it: SHA256SUMS holds, the source
# archive holds the tree that git has, and each artefact, installed the way
# its users install it, makes the example text's token computed apart from
# the library (tests/data/example-token.txt): the wheel in a fresh venv of
# Debian's Python, the npm tarball offline in a fresh project, the Ruby gem
# offline in a fresh GEM_HOME, the Debian
# packages unpacked into a throwaway root (dpkg -i would need the machine's
# /usr), each Windows archive unzipped and a host built against it and run
# under Wine.
#
#   dist_test.sh DIST_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(cd "$1" && pwd)
IFS=$'\t' read -r key hex token < tests/data/example-token.txt
text=$(/usr/bin/python3 -c 'import sys; print(bytes.fromhex(sys.argv[1]).decode())' "$hex")
export OSTREL_KEY=$key
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(Ostrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

expect_token() { # expect_token WHAT COMMAND...: the command prints the token
    local got
    got=$("${@:2}")
    [[ $got == "$token" ]] || { echo "$1: printed '$got', not $token"; exit 1; }
    echo "$1: the example token"
}

echo "== SHA256SUMS"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS)
listed=$(cut -d' ' -f3 "$dist/SHA256SUMS" | sort | xargs)
present=$(cd "$dist" && ls | grep -vx SHA256SUMS | sort | xargs)
[[ $listed == "$present" ]] || { echo "SHA256SUMS lists '$listed', dist/ holds '$present'"; exit 1; }
echo "every artefact listed and checked"

echo "== the source archive"
if git rev-parse --git-dir > /dev/null 2>&1; then
    diff <(git ls-files | sort) \
        <(tar -tzf "$dist/ostrel-$version.tar.gz" | sed -e "s|^ostrel-$version/||" -e '/\/$/d' -e '/^$/d' | sort)
    echo "ostrel-$version.tar.gz: the files git has"
fi

echo "== the wheel, in a fresh venv"
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$dist"/ostrel-"$version"-*.whl
expect_token "wheel" "$work/venv/bin/python" -c \
    'import ostrel, sys; print(ostrel.Tokens.from_env().encrypt(sys.argv[1]))' "$text"

echo "== the npm tarball, offline in a fresh project"
mkdir "$work/project"
(cd "$work/project" && npm init -y > /dev/null &&
    npm install --offline --no-audit --no-fund --silent "$dist/ostrel-$version.tgz")
expect_token "npm tarball" sh -c 'cd "$1" && node -e "
    console.log(require(\"ostrel\").Tokens.fromEnv().encrypt(process.argv[1]))" "$2"' \
    sh "$work/project" "$text"

if compgen -G "$dist/ostrel-$version-*.gem" > /dev/null; then
    echo "== the Ruby gem, offline in a fresh GEM_HOME"
    GEM_HOME=$work/gems GEM_PATH=$work/gems gem install --local --no-document --quiet \
        "$dist"/ostrel-"$version"-*.gem
    expect_token "gem" env GEM_HOME="$work/gems" GEM_PATH="$work/gems" ruby -e \
        'gem "ostrel"; require "ostrel"; puts Ostrel::Tokens.from_env.encrypt(ARGV[0])' "$text"
fi

echo "== the Debian packages, unpacked into a throwaway root"
root=$work/root
for deb in "$dist"/*.deb; do
    [[ $(dpkg-deb --field "$deb" Version) == "$version"-* ]] ||
        { echo "$deb: not version $version"; exit 1; }
    dpkg-deb -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expect_token "ostrel package" env LD_LIBRARY_PATH="$root/usr/lib/$multiarch" \
    "$root/usr/bin/ostrel" encrypt "$text"
if compgen -G "$dist/python3-ostrel_*.deb" > /dev/null; then
    expect_token "python3-ostrel package" env PYTHONPATH="$root/usr/lib/python3/dist-packages" \
        /usr/bin/python3 -c 'import ostrel, sys; print(ostrel.Tokens.from_env().encrypt(sys.argv[1]))' \
        "$text"
fi

echo "== the Windows archives, unzipped, with a host built against each"
export WINEPREFIX=$work/wine WINEDEBUG=-all
for windows in x86:i686 x64:x86_64; do
    arch=${windows#*:}
    archive=ostrel-$version-windows-${windows%:*}
    mkdir "$work/$arch"
    (cd "$work/$arch" && cmake -E tar xf "$dist/$archive.zip")
    tree=$work/$arch/$archive
    for module in "$tree"/bin/*.dll "$tree"/bin/*.exe; do  # stripped: no symbol table
        if "$arch-w64-mingw32-nm" "$module" 2>&1 | grep -qv 'no symbols'; then
            echo "dist: $archive.zip: $(basename "$module") is not stripped" >&2
            exit 1
        fi
    done
    "$arch-w64-mingw32-gcc" -std=c99 -Wall -Werror examples/encrypt.c -I"$tree/include" \
        -L"$tree/lib" -lOstrelTokens -o "$tree/bin/encrypt.exe"
    wine=wine
    [[ $arch == x86_64 && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
    expect_token "$archive.zip" sh -c '"$1" "$2" "$3" | tr -d "\r"' sh "$wine" \
        "$tree/bin/encrypt.exe" "$text"
done
wineserver --wait 2> /dev/null || true
echo "dist: every artefact checked"
