# SPDX-License-Identifier: MIT
# Fails unless every probe of the module boundaries builds or fails as it
# should. A probe is an object library of one source that includes one header
# with one target's usage requirements: a hidden header must not be found (and
# must exist, so the probe is not passing by accident), a visible one must
# build. Run with -DBUILD_DIR=... -DPROBES=<file of "target|header|path|kind" lines>.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${PROBES} probes)
foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" fields "${probe}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 path)
  list(GET fields 3 kind)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(kind STREQUAL "visible")
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${target}: \"${header}\" should be visible:\n${output}")
    endif()
    continue()
  endif()
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${target}: ${path} is gone; the probe proves nothing")
  endif()
  string(FIND "${output}" "${header}" named)
  if(status EQUAL 0 OR named EQUAL -1 OR NOT output MATCHES "No such file|not found")
    message(FATAL_ERROR "${target}: \"${header}\" should be out of reach:\n${output}")
  endif()
endforeach()
list(LENGTH probes count)
message(STATUS "module boundaries: ${count} probes as expected")
