# Tests of the Windows build, run under Wine through the crosscompiling
# emulator. Everything runs from the one output folder, as installed.
add_test(NAME windows.library_tests COMMAND ostrel_tests)

add_test(NAME windows.exports_only_costrel_members
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:ostrel>
          -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)

add_test(NAME windows.tool
  COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -DTOOL=$<TARGET_FILE:ostrel-tool> -DFIXTURE=${OSTREL_TEST_DATA}/golden-tokens.txt
          -P ${CMAKE_CURRENT_LIST_DIR}/check_tool.cmake)

add_test(NAME windows.host_against_installed_module
  COMMAND ${CMAKE_COMMAND} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
          -DCXX=${CMAKE_CXX_COMPILER} -DBUILD_DIR=${PROJECT_BINARY_DIR}
          -DHOST_SOURCE=${PROJECT_SOURCE_DIR}/tests/host/host.cpp
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/installed-host
          -P ${CMAKE_CURRENT_LIST_DIR}/check_installed_host.cmake)
set_tests_properties(windows.host_against_installed_module PROPERTIES RUN_SERIAL ON)

# The size limits where size_t and pointers are 32 bits wide.
add_executable(ostrel_limits32_tests ${CMAKE_CURRENT_LIST_DIR}/limits32_test.cpp)
target_link_libraries(ostrel_limits32_tests PRIVATE ostrel ostrel_core ostrel_test_support)
add_test(NAME windows.limits_32_bit COMMAND ostrel_limits32_tests)
