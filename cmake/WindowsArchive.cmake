# SPDX-License-Identifier: MIT
# The release archive of a Windows build, with CPack's ZIP generator:
# OSTREL_ARCHIVE_NAME.zip (see WindowsRuntime.cmake), one folder of that
# name holding the whole install (bin/, lib/, include/), the licence and
# README-windows.txt. `cpack` in the build folder makes it; the
# windows-<arch>-release workflows build and make it in one go.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT development)
string(REPLACE ";" ", " OSTREL_RUNTIME_DLL_LIST "${OSTREL_RUNTIME_DLL_NAMES}")
set(template ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
file(READ ${template} text)
string(REGEX REPLACE "^# SPDX[^\n]*\n" "" text "${text}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/README-windows.txt CONTENT "${text}" @ONLY
  NEWLINE_STYLE CRLF)
install(FILES ${PROJECT_BINARY_DIR}/README-windows.txt DESTINATION . COMPONENT development)

set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)  # the modules and ostrel.exe without their symbol tables
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "The Ostrel developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${OSTREL_ARCHIVE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
