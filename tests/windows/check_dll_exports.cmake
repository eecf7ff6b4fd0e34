# SPDX-License-Identifier: MIT
# Fails unless the export table of MODULE names exactly EXPECTED (names
# separated by commas).
# Run with -DOBJDUMP=... -DMODULE=... -DEXPECTED=...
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
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT names STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${names}")
  message(FATAL_ERROR "${MODULE} exports other names than expected:\n  ${shown}")
endif()
list(LENGTH names count)
message(STATUS "${MODULE}: exactly the ${count} names expected")
