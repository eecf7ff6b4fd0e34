# SPDX-License-Identifier: MIT
# Headers, libraries, the tool, pkg-config files and the CMake package.
# Every rule names its component, the unit a package is made of: runtime
# (libostrel.so.1), tokens (libostrel-tokens.so.1), development (headers,
# links, static library, CMake and pkg-config files) and tool.
install(DIRECTORY include/ostrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# Each shared library is a component of its own, as each runtime library is
# a package of its own; its link for the linker is a development file.
set(shared_libraries ostrel ostrel_tokens)
set(shared_components runtime tokens)
foreach(library component IN ZIP_LISTS shared_libraries shared_components)
  install(TARGETS ${library} EXPORT OstrelTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
      NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endforeach()
install(TARGETS ostrel_blowfish EXPORT OstrelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS ostrel-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
if(NOT WIN32)
  # The tool's manual and shell completions, where man, bash-completion and
  # Debian's zsh look for them.
  set(OSTREL_ZSH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions CACHE STRING
    "Where the zsh completion of ostrel goes, relative to the prefix")
  install(FILES tools/ostrel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES tools/completions/ostrel.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ostrel
    COMPONENT tool)
  install(FILES tools/completions/_ostrel DESTINATION ${OSTREL_ZSH_COMPLETION_DIR} COMPONENT tool)
endif()
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_CMAKE_DIR}
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  DESTINATION ${OSTREL_CMAKE_DIR} COMPONENT development)

# The .pc files find the prefix from their own place, so an installed tree
# can be moved.
set(OSTREL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OSTREL_PC_TO_PREFIX /${OSTREL_PC_DIR} /)
# What -l names: the libraries' own names (on Windows Ostrel, OstrelTokens).
foreach(library ostrel ostrel_tokens)
  get_target_property(OSTREL_PC_LINK_${library} ${library} OUTPUT_NAME)
  if(NOT OSTREL_PC_LINK_${library})
    set(OSTREL_PC_LINK_${library} ${library})
  endif()
endforeach()
foreach(pc ostrel ostrel-tokens ostrel-blowfish)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${OSTREL_PC_DIR} COMPONENT development)
endforeach()
if(WIN32)
  install(FILES ${OSTREL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

# What the install manifests of this build tree name, removed again: see
# cmake/Uninstall.cmake.
if(NOT TARGET uninstall)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DOSTREL_BINARY_DIR=${PROJECT_BINARY_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing what was installed from ${PROJECT_BINARY_DIR}" VERBATIM)
endif()
