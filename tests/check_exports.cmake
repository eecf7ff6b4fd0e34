# SPDX-License-Identifier: MIT
# Fails unless a shared library's defined dynamic symbols are exactly the
# expected ones. Run with -DNM=... -DLIBRARY=... -DEXPECTED="a|b|...".
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(symbols)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] +" "" symbol "${line}")
  list(APPEND symbols "${symbol}")
endforeach()
list(SORT symbols)
string(REPLACE "|" ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT symbols STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${symbols}")
  message(FATAL_ERROR "${LIBRARY} exports other symbols than expected:\n  ${shown}")
endif()
message(STATUS "exports of ${LIBRARY}: as expected")
