# SPDX-License-Identifier: MIT
# A host that ignores a status of the C interface is warned: always as C++17
# ([[nodiscard]]), in C when it defines OSTREL_WARN_UNUSED_RESULT, and never
# in C otherwise, so that C hosts built with -Werror keep building.
# Run as cmake -DCC=... -DCXX=... -DINCLUDE=... -DWORK_DIR=... -P this file.
file(MAKE_DIRECTORY ${WORK_DIR})
set(code "#include \"ostrel/tokens.h\"
int main(void) {
    char text[9];
    size_t length;
    ostrel_decrypt(0, \"0123456789abcdef\", 16, text, sizeof text, &length);
    return text[0];
}
")
file(WRITE ${WORK_DIR}/ignores.c "${code}")
file(WRITE ${WORK_DIR}/ignores.cpp "${code}")

function(expect_build outcome)
  execute_process(COMMAND ${ARGN} -Werror -I${INCLUDE} -c -o ${WORK_DIR}/ignores.o
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(outcome STREQUAL "warned" AND status EQUAL 0)
    message(FATAL_ERROR "not warned: ${ARGN}")
  elseif(outcome STREQUAL "warned" AND NOT errors MATCHES "ostrel_decrypt")
    message(FATAL_ERROR "failed for another reason: ${ARGN}\n${errors}")
  elseif(outcome STREQUAL "clean" AND NOT status EQUAL 0)
    message(FATAL_ERROR "warned: ${ARGN}\n${errors}")
  endif()
endfunction()

expect_build(warned ${CXX} -std=c++17 ${WORK_DIR}/ignores.cpp)
expect_build(clean ${CXX} -std=c++11 ${WORK_DIR}/ignores.cpp)
expect_build(clean ${CC} -std=c99 ${WORK_DIR}/ignores.c)
expect_build(warned ${CC} -std=c99 -DOSTREL_WARN_UNUSED_RESULT ${WORK_DIR}/ignores.c)
