# SPDX-License-Identifier: MIT
# Tests of the Windows build, run under Wine through the crosscompiling
# emulator. Everything runs from the one output folder, as installed.
add_test(NAME windows.library_tests COMMAND ostrel_tests)

# Each module exports exactly these names. Ostrel.dll: COstrel's five members
# under GCC's names (the constructor twice, complete and base object), and
# under Microsoft's. OstrelTokens.dll: the C functions.
set(ostrel_exports
  _ZN7COstrelC1Ev _ZN7COstrelC2Ev _ZN7COstrelaSERKS_ _ZN7COstrel7encryptEPKc
  _ZN7COstrel7decryptEPKc _ZN7COstrel10freeMemoryEPc
  ??0COstrel@@QAE@XZ ??4COstrel@@QAEAAV0@ABV0@@Z ?encrypt@COstrel@@QAEPADPBD@Z
  ?decrypt@COstrel@@QAEPADPBD@Z ?freeMemory@COstrel@@QAEXPAD@Z)
set(ostrel_tokens_exports
  ostrel_tokens_new ostrel_tokens_from_env ostrel_tokens_from_file ostrel_tokens_free
  ostrel_token_capacity ostrel_text_capacity ostrel_rekey_capacity ostrel_encrypt ostrel_decrypt
  ostrel_rekey ostrel_encrypt_records ostrel_decrypt_records ostrel_rekey_records
  ostrel_encrypt_records_bound ostrel_decrypt_records_bound ostrel_rekey_records_bound
  ostrel_key_check ostrel_strerror ostrel_status_name ostrel_status_is_key_error
  ostrel_version)
foreach(module ostrel ostrel_tokens)
  string(JOIN "," expected ${${module}_exports})
  add_test(NAME windows.exports_of_${module}
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:${module}>
            -DEXPECTED=${expected} -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)
endforeach()

add_test(NAME windows.tool
  COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -DTOOL=$<TARGET_FILE:ostrel-tool> -DFIXTURE=${OSTREL_TEST_DATA}/golden-tokens.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_tool.cmake)

if(OSTREL_INSTALL)
  add_test(NAME windows.host_against_installed_module
    COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
            -DCXX=${CMAKE_CXX_COMPILER} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DHOST_SOURCE=${PROJECT_SOURCE_DIR}/tests/host/host.cpp
            -DCC=${CMAKE_C_COMPILER} -DTOKENS_HOST_SOURCE=${CMAKE_CURRENT_LIST_DIR}/tokens_host.c
            -DFIXTURE=${OSTREL_TEST_DATA}/golden-tokens.txt
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed-host
            -P ${CMAKE_CURRENT_LIST_DIR}/check_installed_host.cmake)
  set_tests_properties(windows.host_against_installed_module PROPERTIES RUN_SERIAL ON)
endif()

# The size limits where size_t and pointers are 32 bits wide.
add_executable(ostrel_limits32_tests ${CMAKE_CURRENT_LIST_DIR}/limits32_test.cpp)
target_link_libraries(ostrel_limits32_tests PRIVATE ostrel ostrel_core ostrel_test_support)
add_test(NAME windows.limits_32_bit COMMAND ostrel_limits32_tests)

# A host built with Microsoft's C++ ABI, through ostrel.h and Ostrel.lib (the
# file that is installed), beside the module.
include(${CMAKE_CURRENT_LIST_DIR}/MicrosoftAbiHost.cmake)
ostrel_add_microsoft_abi_host(microsoft_abi_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/microsoft_abi_host.cpp
  IMPORTS ostrel_microsoft_import ${CMAKE_CURRENT_LIST_DIR}/kernel32.def
  INCLUDES ${PROJECT_SOURCE_DIR}/include)

# The C host of OstrelTokens.dll, built in Microsoft's mode against
# OstrelTokens.lib. (MinGW-w64's gcc builds it against the installed tree.)
ostrel_add_microsoft_abi_host(microsoft_abi_tokens_host
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tokens_host.c
  IMPORTS ostrel_tokens_microsoft_import
  INCLUDES ${PROJECT_SOURCE_DIR}/include)

foreach(host microsoft_abi_host microsoft_abi_tokens_host)
  add_test(NAME windows.${host}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_PROPERTY:${host},OSTREL_PROGRAM>
            ${OSTREL_TEST_DATA}/golden-tokens.txt
    WORKING_DIRECTORY ${OSTREL_MS_HOST_WORK}/${host})
endforeach()
