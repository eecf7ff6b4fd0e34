# SPDX-License-Identifier: MIT
# Fails unless the export table of MODULE names exactly the names EXPECTED
# (separated by commas), or those that the .def file EXPECTED_DEF exports.
# Run with -DOBJDUMP=... -DMODULE=... and -DEXPECTED=... or -DEXPECTED_DEF=...
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([^\n]+\n)*)" table "${dump}")
# Rows read "\t[   0] name".
string(REGEX REPLACE "[^\n]*\\] " "" rows "${CMAKE_MATCH_1}")
string(STRIP "${rows}" rows)
string(REPLACE "\n" ";" names "${rows}")
list(SORT names)

if(DEFINED EXPECTED_DEF)
  # The exported name of each line after EXPORTS: its first word, without
  # quotes, comments or what it is an alias of.
  file(STRINGS ${EXPECTED_DEF} lines)
  set(expected)
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^\"?([^\" =]+)")
      list(APPEND expected ${CMAKE_MATCH_1})
    endif()
  endforeach()
else()
  string(REPLACE "," ";" expected "${EXPECTED}")
endif()
list(SORT expected)
if(NOT names STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${names}")
  string(REPLACE ";" "\n  " wanted "${expected}")
  message(FATAL_ERROR "${MODULE} exports other names than expected:\n  ${shown}\n"
                      "expected:\n  ${wanted}")
endif()
list(LENGTH names count)
message(STATUS "${MODULE}: exactly the ${count} names expected")
