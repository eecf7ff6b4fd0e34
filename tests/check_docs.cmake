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
# MODE=release  the manual's header and CHANGELOG.md name the project's
#                version and the date of packaging/changelog's newest entry,
#                the one place a release is dated.
#
# cmake -DMODE=release -DSOURCE_DIR=<tree> -DVERSION=<project version> -P check_docs.cmake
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

function(check_release)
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
  set(date ${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1})
  file(STRINGS ${SOURCE_DIR}/tools/ostrel.1 header REGEX "^\\.TH " LIMIT_COUNT 1)
  if(NOT header MATCHES "^\\.TH OSTREL 1 ${date} \"Ostrel ${VERSION}\" ")
    message(FATAL_ERROR "tools/ostrel.1 should say ${date} and Ostrel ${VERSION}: ${header}")
  endif()
  file(STRINGS ${SOURCE_DIR}/CHANGELOG.md release REGEX "^## \\[${VERSION}\\] - ")
  if(NOT release STREQUAL "## [${VERSION}] - ${date}")
    message(FATAL_ERROR "CHANGELOG.md should have a heading `## [${VERSION}] - ${date}`: "
      "${release}")
  endif()
  message(STATUS "Ostrel ${VERSION} of ${date}: the manual and CHANGELOG.md agree")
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
