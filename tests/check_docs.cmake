# SPDX-License-Identifier: MIT
# Checks of the documentation, README.md, CHANGELOG.md and docs/*.md:
#
# MODE=links     every relative link names a file that exists and, after a
#                `#`, a heading of that file (as GitHub makes anchors).
# MODE=examples  every ```c and ```cpp block compiles as written against the
#                build tree, with warnings as errors, links the C interface
#                (and, for C++, COstrel's library and the engine's) and,
#                run under the example key, exits 0 and prints first the
#                tool's token of "some text". A build for another machine passes EMULATOR,
#                which runs the examples there.
# MODE=release  packaging/changelog's newest entry is VERSION's, the one place
#                a release is dated; the manual's header and CHANGELOG.md's
#                newest release name that version and date, the PostgreSQL
#                extension's default version is its major.minor; and the
#                version each built artefact carries that is given (the
#                tool's --version, the Python build backend's, the Node.js
#                package's, the PHP extension's, the Ruby gem's) is VERSION.
#
# cmake -DMODE=release -DSOURCE_DIR=<tree> -DVERSION=<project version>
#       [-DTOOL=<ostrel command, with its emulator if any>] [-DPYTHON=<python3>]
#       [-DNODE_PACKAGE_JSON=<file>] [-DPHP=<php> -DPHP_EXTENSION=<ostrel.so>]
#       [-DRUBY_VERSION_FILE=<version.rb>] -P check_docs.cmake
# cmake -DMODE=links -DSOURCE_DIR=<tree> -P check_docs.cmake
# cmake -DMODE=examples -DSOURCE_DIR=<tree> -DWORK_DIR=<dir> -DCC=<cc> -DCXX=<c++>
#       -DTOKENS_LIBRARY=<libostrel-tokens.so> -DOSTREL_LIBRARY=<libostrel.so>
#       -DBLOWFISH_LIBRARY=<libostrel-blowfish.a>
#       -DTOOL=<ostrel> -P check_docs.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB pages ${SOURCE_DIR}/docs/*.md)
list(PREPEND pages ${SOURCE_DIR}/README.md ${SOURCE_DIR}/CHANGELOG.md)

# CMake lists split at semicolons and keep square brackets together: both are
# swapped for control characters while a page is cut into pieces.
string(ASCII 1 semicolon)
string(ASCII 2 open)
string(ASCII 3 close)
function(protect out text)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
function(unprotect out text)
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The anchors of a page's headings: lower case, punctuation but `-` and `_`
# dropped, spaces as `-`.
function(anchors_of out page)
  file(STRINGS ${page} headings REGEX "^#+ ")
  set(anchors)
  foreach(heading IN LISTS headings)
    string(REGEX REPLACE "^#+ +" "" anchor "${heading}")
    string(TOLOWER "${anchor}" anchor)
    string(REGEX REPLACE "[^a-z0-9 _-]" "" anchor "${anchor}")
    string(REPLACE " " "-" anchor "${anchor}")
    list(APPEND anchors "${anchor}")
  endforeach()
  set(${out} "${anchors}" PARENT_SCOPE)
endfunction()

function(check_links)
  set(broken)
  foreach(page IN LISTS pages)
    file(READ ${page} text)
    # Code spans and blocks hold no links, and may hold `](`.
    string(REGEX REPLACE "```[^`]*```" "" text "${text}")
    string(REGEX REPLACE "`[^`\n]*`" "" text "${text}")
    protect(text "${text}")
    string(REGEX MATCHALL "${close}\\(([^)\n ]+)\\)" links "${text}")
    get_filename_component(dir ${page} DIRECTORY)
    file(RELATIVE_PATH name ${SOURCE_DIR} ${page})
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^${close}\\((.*)\\)$" "\\1" target "${link}")
      unprotect(target "${target}")
      if(target MATCHES "^[a-z]+:")
        continue()
      endif()
      string(REGEX MATCH "#.*$" anchor "${target}")
      string(REGEX REPLACE "#.*$" "" file "${target}")
      if(file STREQUAL "")
        set(file ${page})
      else()
        set(file ${dir}/${file})
      endif()
      if(NOT EXISTS ${file})
        list(APPEND broken "${name}: ${target}: no such file")
      elseif(anchor AND NOT IS_DIRECTORY ${file})
        string(SUBSTRING "${anchor}" 1 -1 anchor)
        anchors_of(known ${file})
        if(NOT anchor IN_LIST known)
          list(APPEND broken "${name}: ${target}: no such heading")
        endif()
      endif()
    endforeach()
  endforeach()
  if(broken)
    list(JOIN broken "\n  " listed)
    message(FATAL_ERROR "Broken links:\n  ${listed}")
  endif()
  list(LENGTH pages count)
  message(STATUS "The links of ${count} pages lead where they say")
endfunction()

function(run_example source language)
  get_filename_component(stem ${source} NAME_WE)
  set(program ${WORK_DIR}/${stem})
  get_filename_component(libdir ${TOKENS_LIBRARY} DIRECTORY)
  if(language STREQUAL "c")
    set(compile ${CC} -std=c99 -pedantic)
    set(libraries ${TOKENS_LIBRARY})
  else()
    set(compile ${CXX} -std=c++17 -pedantic)
    set(libraries ${TOKENS_LIBRARY} ${OSTREL_LIBRARY} ${BLOWFISH_LIBRARY})
    get_filename_component(ostrel_dir ${OSTREL_LIBRARY} DIRECTORY)
    set(libdir "${libdir}:${ostrel_dir}")
  endif()
  execute_process(COMMAND ${compile} -Wall -Wextra -Werror -I${SOURCE_DIR}/include ${source}
                          ${libraries} -Wl,-rpath,${libdir} -o ${program}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${source} does not build:\n${errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters
                          ${EMULATOR} ${program}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REGEX MATCH "^[0-9a-f]+" first "${output}")
  if(NOT status EQUAL 0 OR NOT first STREQUAL expected)
    message(FATAL_ERROR "${source} exited ${status} with\n${output}${errors}\n"
      "where its first word should be ${expected}")
  endif()
endfunction()

function(check_examples)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters
                          ${TOOL} encrypt "some text"
    OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(built 0)
  foreach(page IN LISTS pages)
    file(READ ${page} text)
    protect(text "${text}")
    string(REGEX MATCHALL "\n```(c|cpp)\n[^`]*\n```" blocks "${text}")
    get_filename_component(name ${page} NAME_WE)
    string(MAKE_C_IDENTIFIER "${name}" name)
    set(index 0)
    foreach(block IN LISTS blocks)
      string(REGEX MATCH "^\n```(c|cpp)\n" fence "${block}")
      set(language ${CMAKE_MATCH_1})
      string(REGEX REPLACE "^\n```[a-z]+\n(.*)```$" "\\1" code "${block}")
      unprotect(code "${code}")
      math(EXPR index "${index} + 1")
      set(source ${WORK_DIR}/${name}_${index}.${language})
      file(WRITE ${source} "${code}")
      run_example(${source} ${language})
      math(EXPR built "${built} + 1")
    endforeach()
  endforeach()
  if(built EQUAL 0)
    message(FATAL_ERROR "No C or C++ example found in the documentation")
  endif()
  message(STATUS "${built} examples built and ran")
endfunction()

# The release's date: that of packaging/changelog's newest entry, which must
# be VERSION's, as YYYY-MM-DD.
function(release_date out)
  file(STRINGS ${SOURCE_DIR}/packaging/changelog top LIMIT_COUNT 1)
  file(STRINGS ${SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT top MATCHES "^ostrel \\(${VERSION}-"
     OR NOT trailer MATCHES ", ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: its newest entry is not ${VERSION}'s, "
      "or has no date:\n${top}\n${trailer}")
  endif()
  list(FIND months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
  if(month LESS 10)
    set(month 0${month})
  endif()
  set(${out} ${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# A version that one place of the tree or the build writes, against VERSION;
# every disagreement is told before the check fails.
function(expect_version where found)
  if(found STREQUAL VERSION)
    message(STATUS "${where}: ${found}")
  else()
    message(SEND_ERROR "${where} says \"${found}\", not ${VERSION}")
  endif()
endfunction()

# The output of a command that prints a version, or what it said instead.
function(version_printed_by out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE printed ERROR_VARIABLE errors
    RESULT_VARIABLE result TIMEOUT 60)
  string(STRIP "${printed}" printed)
  if(NOT result EQUAL 0)
    set(printed "${printed}${errors} (exit status ${result})")
  endif()
  set(${out} "${printed}" PARENT_SCOPE)
endfunction()

function(check_release)
  release_date(date)
  file(STRINGS ${SOURCE_DIR}/tools/ostrel.1 header REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT header MATCHES "^\\.TH OSTREL 1 ${date} \"Ostrel ${VERSION}\" ")
    message(SEND_ERROR "tools/ostrel.1 should say ${date} and Ostrel ${VERSION}: ${header}")
  endif()
  # The newest released section, the first below [Unreleased].
  file(STRINGS ${SOURCE_DIR}/CHANGELOG.md release REGEX "^## \\[[0-9]" LIMIT_COUNT 1)
  if(NOT release STREQUAL "## [${VERSION}] - ${date}")
    message(SEND_ERROR "CHANGELOG.md's newest release should be `## [${VERSION}] - ${date}`: "
      "${release}")
  endif()
  # The PostgreSQL extension's version is the release's major.minor, reached
  # from the one before it by an update script.
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor ${VERSION})
  set(extension_dir ${SOURCE_DIR}/extensions/postgresql)
  file(STRINGS ${extension_dir}/ostrel.control control REGEX "^default_version")
  string(REGEX REPLACE "^default_version = '(.*)'$" "\\1" default_version "${control}")
  if(NOT default_version STREQUAL major_minor)
    message(SEND_ERROR "extensions/postgresql/ostrel.control: default_version should be "
      "'${major_minor}': ${control}")
  endif()
  file(GLOB update_scripts ${extension_dir}/ostrel--*--${major_minor}.sql)
  if(NOT update_scripts)
    message(SEND_ERROR "extensions/postgresql: no update script to ${major_minor}")
  endif()

  # The versions of the build's artefacts, each where that interface is built.
  if(TOOL)
    version_printed_by(printed ${TOOL} --version)
    string(REGEX REPLACE "^ostrel " "" printed "${printed}")
    expect_version("`ostrel --version`" "${printed}")
  endif()
  if(PYTHON)
    version_printed_by(printed ${PYTHON} -c [=[
import pathlib, sys
sys.path.insert(0, sys.argv[1] + "/python/build_backend")
import ostrel_backend
print(ostrel_backend._version(pathlib.Path(sys.argv[1])))
]=] ${SOURCE_DIR})
    expect_version("The Python package's build backend" "${printed}")
  endif()
  if(NODE_PACKAGE_JSON)
    file(READ ${NODE_PACKAGE_JSON} manifest)
    string(JSON printed ERROR_VARIABLE error GET "${manifest}" version)
    expect_version("The Node.js package's package.json" "${printed}")
  endif()
  if(PHP_EXTENSION)
    # The code ends with `?>`, as a semicolon would cut CMake's list.
    version_printed_by(printed ${PHP} -n -d extension=${PHP_EXTENSION}
      -r "echo phpversion('ostrel') ?>")
    expect_version("The PHP extension's phpversion('ostrel')" "${printed}")
  endif()
  if(RUBY_VERSION_FILE)
    file(STRINGS ${RUBY_VERSION_FILE} line REGEX "VERSION = ")
    string(REGEX REPLACE ".*VERSION = \"(.*)\".*" "\\1" printed "${line}")
    expect_version("The Ruby gem's Ostrel::VERSION" "${printed}")
  endif()
  message(STATUS "Ostrel ${VERSION} of ${date}: checked against packaging/changelog")
endfunction()

if(MODE STREQUAL "release")
  check_release()
elseif(MODE STREQUAL "links")
  check_links()
elseif(MODE STREQUAL "examples")
  check_examples()
else()
  message(FATAL_ERROR "MODE must be release, links or examples")
endif()
