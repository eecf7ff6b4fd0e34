# Fails unless the module's export table names exactly COstrel's members,
# under GCC's names and under Microsoft's.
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
# The GCC names (the constructor twice, complete and base object), then the
# Microsoft names of the same five members.
set(expected
  ??0COstrel@@QAE@XZ
  ??4COstrel@@QAEAAV0@ABV0@@Z
  ?decrypt@COstrel@@QAEPADPBD@Z
  ?encrypt@COstrel@@QAEPADPBD@Z
  ?freeMemory@COstrel@@QAEXPAD@Z
  _ZN7COstrel10freeMemoryEPc
  _ZN7COstrel7decryptEPKc
  _ZN7COstrel7encryptEPKc
  _ZN7COstrelC1Ev
  _ZN7COstrelC2Ev
  _ZN7COstrelaSERKS_)
if(NOT names STREQUAL expected)
  string(REPLACE ";" "\n  " shown "${names}")
  message(FATAL_ERROR "exports differ from COstrel's members:\n  ${shown}")
endif()
message(STATUS "exports: COstrel's five members under GCC's and Microsoft's names")
