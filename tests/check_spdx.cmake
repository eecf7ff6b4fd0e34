# SPDX-License-Identifier: MIT
# Fails unless every tracked source file of ours names its licence in an
# `SPDX-License-Identifier: MIT` line among its first three (after a shebang
# or a #compdef line, or inside an opening comment; in a PHP test, the first
# of its --FILE-- section). The files that are not
# ours are the ones that packaging/copyright gives a stanza of their own, so
# that list is kept in one place.
#
# cmake -DGIT=git -DSOURCE_DIR=<tree> -P check_spdx.cmake
cmake_minimum_required(VERSION 3.25)

# Sources by name: C and C++, headers, CMake and its templates, shell,
# Python, SQL, JavaScript, PHP, linker maps and .def files, the manual and
# the PostgreSQL control file; and any file that starts with a shebang.
set(source_name
  "(^|/)CMakeLists\\.txt$|\\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|cmake|in|sh|bash|py|pyi|sql|js|mjs|cjs|ts|php|def|map|1|control|toml|phpt)$")

# Globs of the Files: fields of packaging/copyright but the first, as
# regular expressions over paths.
function(files_not_ours out)
  file(STRINGS ${SOURCE_DIR}/packaging/copyright fields REGEX "^Files: ")
  set(patterns)
  foreach(field IN LISTS fields)
    string(REGEX REPLACE "^Files: +" "" globs "${field}")
    separate_arguments(globs UNIX_COMMAND "${globs}")
    foreach(glob IN LISTS globs)
      if(glob STREQUAL "*")
        continue()
      endif()
      string(REGEX REPLACE "([][.+^$()|\\\\])" "\\\\\\1" pattern "${glob}")
      string(REPLACE "*" ".*" pattern "${pattern}")
      string(REPLACE "?" "." pattern "${pattern}")
      list(APPEND patterns "^${pattern}$")
    endforeach()
  endforeach()
  list(JOIN patterns "|" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

files_not_ours(not_ours)
if(not_ours STREQUAL "")
  message(FATAL_ERROR "packaging/copyright names no files besides the project's own")
endif()

execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} ls-files
  OUTPUT_VARIABLE tracked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}")
endif()
string(REPLACE ";" "\\;" tracked "${tracked}")
string(REPLACE "\n" ";" tracked "${tracked}")

set(unnamed)
set(checked 0)
foreach(path IN LISTS tracked)
  set(file ${SOURCE_DIR}/${path})
  if(path STREQUAL "" OR path MATCHES "${not_ours}" OR NOT EXISTS ${file}
     OR IS_DIRECTORY ${file})
    continue()
  endif()
  file(READ ${file} head LIMIT 2048)
  if(NOT (path MATCHES "${source_name}" OR head MATCHES "^#(!|compdef )"))
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  if(path MATCHES "\\.phpt$")
    # A PHP test's script starts at its --FILE-- section.
    string(REGEX MATCH "\n--FILE--\n[^\n]*" top "${head}")
  else()
    string(REGEX MATCH "^[^\n]*\n?[^\n]*\n?[^\n]*" top "${head}")
  endif()
  if(NOT top MATCHES "SPDX-License-Identifier: MIT")
    list(APPEND unnamed ${path})
  endif()
endforeach()

if(unnamed)
  list(JOIN unnamed "\n  " listed)
  message(FATAL_ERROR "No `SPDX-License-Identifier: MIT` line among the first three of:\n"
    "  ${listed}\nAdd one at the top (after a shebang), or, for data that is not ours, "
    "a stanza in packaging/copyright.")
endif()
message(STATUS "${checked} source files name their licence")
