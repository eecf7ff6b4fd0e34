# SPDX-License-Identifier: MIT
# Makes the Makefile of the extension ostrel/ostrel with mkmf, linking the C
# interface of Ostrel in statically. Ostrel's CMake build runs it with:
#   --with-ostrel-include=DIRS  Ostrel's public headers (include/) and the
#                               bindings' kit's (kit/include), separated
#                               by ":"
#   --with-ostrel-libs=FILE     the static libraries to link, one a line,
#                               in link order
#   --with-ostrel-cflags=FLAGS  further compiler flags (warnings)
require "mkmf"
require "shellwords"

def required_config(name)
  value = arg_config("--with-ostrel-#{name}")
  abort "extconf.rb needs --with-ostrel-#{name}" if value.nil? || value == true
  value
end

include_dirs = required_config("include").split(File::PATH_SEPARATOR)
libraries = File.readlines(required_config("libs"), chomp: true).reject(&:empty?)

include_dirs.each { |dir| $INCFLAGS << " -I#{dir.shellescape}" }
# Ruby's headers as system headers: their inline functions do not pass the
# stricter warnings that Ostrel's own code is held to.
$INCFLAGS.gsub!(/-I(\$\((?:arch_)?hdrdir\))(?= |$)/) { "-isystem #{Regexp.last_match(1)}" }
$defs << "-DOSTREL_TOKENS_STATIC" << "-D_GNU_SOURCE"
$CFLAGS << " -std=gnu11 -fvisibility=hidden #{arg_config('--with-ostrel-cflags', '')}"
$LOCAL_LIBS << " " << libraries.shelljoin
# The core is C++: its C interface lets no exception out, but it needs the
# C++ runtime; the bulk calls start threads.
$libs << " -lstdc++ -lpthread"
# Init_ostrel alone is exported; the core's symbols stay inside, out of the
# way of any other copy of them in the process.
exports = File.join(__dir__, "exports.map")
$DLDFLAGS << " -Wl,--version-script=#{exports.shellescape} -Wl,--exclude-libs,ALL"

create_makefile("ostrel/ostrel")
