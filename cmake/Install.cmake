# Headers, libraries, the tool, pkg-config files and the CMake package.
install(DIRECTORY include/ostrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS ${OSTREL_PACKAGE_TARGETS} EXPORT OstrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ostrel-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${OSTREL_CMAKE_DIR})
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  DESTINATION ${OSTREL_CMAKE_DIR})

# The .pc files find the prefix from their own place, so an installed tree
# can be moved.
set(OSTREL_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OSTREL_PC_TO_PREFIX /${OSTREL_PC_DIR} /)
foreach(pc ostrel ostrel-tokens ostrel-blowfish)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${OSTREL_PC_DIR})
endforeach()
if(WIN32)
  install(FILES ${OSTREL_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
