# SPDX-License-Identifier: MIT
# Tests of the Windows build, run under Wine through the crosscompiling
# emulator. Everything runs from the one output folder, as installed.
add_test(NAME windows.library_tests COMMAND ostrel_tests)

# Each module exports exactly these names. Ostrel.dll: COstrel's five members
# under GCC's names (the constructor twice, complete and base object), and
# under Microsoft's for the architecture. OstrelTokens.dll: the C functions
# that tokens/exports.def lists.
set(ostrel_gcc_exports
  _ZN7COstrelC1Ev _ZN7COstrelC2Ev _ZN7COstrelaSERKS_ _ZN7COstrel7encryptEPKc
  _ZN7COstrel7decryptEPKc _ZN7COstrel10freeMemoryEPc)
set(ostrel_microsoft_exports_x86
  ??0COstrel@@QAE@XZ ??4COstrel@@QAEAAV0@ABV0@@Z ?encrypt@COstrel@@QAEPADPBD@Z
  ?decrypt@COstrel@@QAEPADPBD@Z ?freeMemory@COstrel@@QAEXPAD@Z)
set(ostrel_microsoft_exports_x64
  ??0COstrel@@QEAA@XZ ??4COstrel@@QEAAAEAV0@AEBV0@@Z ?encrypt@COstrel@@QEAAPEADPEBD@Z
  ?decrypt@COstrel@@QEAAPEADPEBD@Z ?freeMemory@COstrel@@QEAAXPEAD@Z)
string(JOIN "," expected ${ostrel_gcc_exports} ${ostrel_microsoft_exports_${OSTREL_WINDOWS_ARCH}})
add_test(NAME windows.exports_of_ostrel
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:ostrel>
          -DEXPECTED=${expected} -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)
add_test(NAME windows.exports_of_ostrel_tokens
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:ostrel_tokens>
          -DEXPECTED_DEF=${PROJECT_SOURCE_DIR}/tokens/exports.def
          -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)

add_test(NAME windows.tool
  COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -DTOOL=$<TARGET_FILE:ostrel-tool> -DFIXTURE=${OSTREL_TEST_DATA}/golden-tokens.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_tool.cmake)
add_test(NAME windows.tool_interrupted_output
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/interrupted_output_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:ostrel-tool>)
set_tests_properties(windows.tool_interrupted_output PROPERTIES TIMEOUT 120)

# costrel_host.cpp makes the module run out of memory with a text whose token
# buffer, four bytes a byte, the process cannot have: a 32-bit process for
# want of address space, a 64-bit one under a limit on its data (1.5 GiB:
# room for its text of 512 MiB and the module's copy of 384 MiB of it, not
# for the 1.5 GiB buffer besides).
set(costrel_host_memory_limit)
if(OSTREL_WINDOWS_ARCH STREQUAL "x64")
  find_program(OSTREL_PRLIMIT prlimit REQUIRED)
  set(costrel_host_memory_limit ${OSTREL_PRLIMIT} --data=1610612736 --)
endif()

if(OSTREL_INSTALL)
  # MinGW-w64 hosts against the installed tree, and against the release
  # archive that CPack makes of this build.
  string(JOIN "," runtime_dlls ${OSTREL_RUNTIME_DLL_NAMES})
  string(JOIN "," memory_limit ${costrel_host_memory_limit})
  set(host_check
    ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
    -DCXX=${CMAKE_CXX_COMPILER} -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DRUNTIME_DLLS=${runtime_dlls}
    -DHOST_SOURCE=${PROJECT_SOURCE_DIR}/tests/host/host.cpp
    -DCOSTREL_HOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/costrel_host.cpp
    "-DMEMORY_LIMIT=${memory_limit}"
    -DCC=${CMAKE_C_COMPILER} -DTOKENS_HOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/tokens_host.c
    -DFIXTURE=${OSTREL_TEST_DATA}/golden-tokens.txt)
  add_test(NAME windows.host_against_installed_module
    COMMAND ${host_check} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed-host
            -P ${CMAKE_CURRENT_LIST_DIR}/check_installed_host.cmake)
  set_tests_properties(windows.host_against_installed_module PROPERTIES RUN_SERIAL ON)
  find_program(OSTREL_PKG_CONFIG pkg-config REQUIRED)
  add_test(NAME windows.hosts_against_release_archive
    COMMAND ${host_check} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/release-archive
            -DARCHIVE=${OSTREL_ARCHIVE_NAME} -DCPACK=${CMAKE_CPACK_COMMAND}
            -DPKG_CONFIG=${OSTREL_PKG_CONFIG} -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_installed_host.cmake)
  set_tests_properties(windows.hosts_against_release_archive PROPERTIES RUN_SERIAL ON)
endif()

# The size limits where size_t and pointers are 32 bits wide.
if(OSTREL_WINDOWS_ARCH STREQUAL "x86")
  add_executable(ostrel_limits32_tests ${CMAKE_CURRENT_LIST_DIR}/limits32_test.cpp)
  target_link_libraries(ostrel_limits32_tests PRIVATE ostrel ostrel_core ostrel_test_support)
  add_test(NAME windows.limits_32_bit COMMAND ostrel_limits32_tests)
endif()

# costrel_host.cpp built with Microsoft's C++ ABI, through ostrel.h and
# Ostrel.lib (the file that is installed), beside the module. (MinGW-w64's
# g++ builds it against the installed tree.)
include(${CMAKE_CURRENT_LIST_DIR}/MicrosoftAbiHost.cmake)
ostrel_add_microsoft_abi_host(microsoft_abi_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/costrel_host.cpp
  IMPORTS ostrel_microsoft_import ${CMAKE_CURRENT_LIST_DIR}/kernel32.def
  INCLUDES ${PROJECT_SOURCE_DIR}/include)

# The C host of OstrelTokens.dll, built in Microsoft's mode against
# OstrelTokens.lib. (MinGW-w64's gcc builds it against the installed tree.)
ostrel_add_microsoft_abi_host(microsoft_abi_tokens_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokens_host.c
  IMPORTS ostrel_tokens_microsoft_import
  INCLUDES ${PROJECT_SOURCE_DIR}/include)

set(microsoft_abi_host_memory_limit ${costrel_host_memory_limit})
foreach(host microsoft_abi_host microsoft_abi_tokens_host)
  add_test(NAME windows.${host}
    COMMAND ${${host}_memory_limit}
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_PROPERTY:${host},OSTREL_PROGRAM>
            ${OSTREL_TEST_DATA}/golden-tokens.txt
    WORKING_DIRECTORY ${OSTREL_MS_HOST_WORK}/${host})
endforeach()
