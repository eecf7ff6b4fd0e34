#!/bin/sh
# SPDX-License-Identifier: MIT
# The gem, installed offline (gem install --local) from the file alone into
# a GEM_HOME of its own, then the golden tokens, the refusals and the
# keyrings' suites against it, which must load the gem's copy, not the build
# tree's or a system-wide one.
# Usage: gem_test.sh RUBY GEM
set -eu
ruby=$1 gem=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset RUBYLIB RUBYOPT
# The system's gems stay in reach, for minitest; `gem "ostrel"` puts the
# gem's lib/ first.
system_gems=$("$ruby" -e 'print Gem.default_path.join(":")')
export GEM_HOME="$work/gems" HOME="$work"
export GEM_PATH="$GEM_HOME:$system_gems"
"$ruby" -S gem install --local --no-document --quiet "$gem"
"$ruby" -e '
  gem "ostrel"
  require "ostrel"
  where = $LOADED_FEATURES.grep(%r{/ostrel/ostrel\.so\z})
  abort "ostrel/ostrel.so comes from #{where}, not #{ENV["GEM_HOME"]}" unless
    where.size == 1 && where.first.start_with?(ENV["GEM_HOME"])
  puts "ostrel #{Ostrel::VERSION} from #{where.first}"
'
for suite in tokens keyring; do
    "$ruby" -e 'gem "ostrel"; load ARGV.shift' "$here/${suite}_test.rb"
done
