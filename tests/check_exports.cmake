# Fails unless the module's defined dynamic symbols are exactly COstrel's
# members. Run with -DNM=... -DLIBRARY=...
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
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
set(expected
  "COstrel::COstrel()"
  "COstrel::COstrel()"
  "COstrel::decrypt(char const*)"
  "COstrel::encrypt(char const*)"
  "COstrel::freeMemory(char*)"
  "COstrel::operator=(COstrel const&)")
if(NOT symbols STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${symbols}")
  message(FATAL_ERROR "exported symbols differ from COstrel's members:\n  ${shown}")
endif()
message(STATUS "exports: COstrel's members only")
