# SPDX-License-Identifier: MIT
# The CMake package, Ostrel::ostrel, Ostrel::tokens and Ostrel::blowfish:
# found in an installed tree, or straight from this build tree through
# export() (Ostrel_DIR set to the build folder).
include(CMakePackageConfigHelpers)

set(OSTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
set(OSTREL_PACKAGE_TARGETS ostrel ostrel_tokens ostrel_blowfish)

configure_package_config_file(cmake/OstrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  INSTALL_DESTINATION ${OSTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
export(TARGETS ${OSTREL_PACKAGE_TARGETS} NAMESPACE Ostrel::
  FILE ${PROJECT_BINARY_DIR}/OstrelTargets.cmake)
