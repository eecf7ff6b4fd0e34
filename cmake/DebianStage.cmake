# SPDX-License-Identifier: MIT
# Run by CPack once every component is staged and before any package is made
# (CPACK_PRE_BUILD_SCRIPTS), to do what Debian's packaging tools would.
#
# Manual pages are compressed with gzip -9n, as Debian wants them.
#
# Binaries and static libraries, stripped by CPack already, lose the
# compiler's .comment and the .note sections too, as dh_strip does.
#
# dpkg-shlibdeps learns which package provides a library from the shlibs file
# of the package tree it finds the library in, and CPack keeps none in its
# staging trees. So each runtime library package of ours gets a tree of its
# own beside them, in CPACK_OSTREL_SHLIBS_TREES/PACKAGE: its libraries under
# lib/, where CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS points, and a
# DEBIAN/shlibs that names the package, as the one CPack writes into it.
find_program(GZIP gzip REQUIRED)
file(GLOB_RECURSE pages ${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]*)
list(FILTER pages INCLUDE REGEX "/share/man/([a-z_A-Z.@]+/)?man[1-9][^/]*/[^/]+\\.[1-9][a-z]*$")
foreach(page IN LISTS pages)
  execute_process(COMMAND ${GZIP} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

find_program(OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 8 HEX)
  # ELF objects, and ar archives of them
  if(magic MATCHES "^7f454c46" OR magic STREQUAL "213c617263683e0a")
    execute_process(COMMAND ${OBJCOPY} --enable-deterministic-archives
      --remove-section=.comment --remove-section=.note ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

find_program(READELF readelf REQUIRED)
set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})

foreach(component IN LISTS CPACK_OSTREL_LIBRARY_COMPONENTS)
  string(TOUPPER ${component} c)
  set(package ${CPACK_DEBIAN_${c}_PACKAGE_NAME})
  set(tree ${CPACK_OSTREL_SHLIBS_TREES}/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/lib ${tree}/DEBIAN)
  file(GLOB_RECURSE libraries ${CPACK_TEMPORARY_DIRECTORY}/${component}/*.so.*)
  set(shlibs "")
  foreach(library IN LISTS libraries)
    if(IS_SYMLINK ${library})
      continue()
    endif()
    execute_process(COMMAND ${READELF} --dynamic ${library}
      OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
    if(NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[(lib[^]]+)\\.so\\.([^]]+)\\]")
      message(FATAL_ERROR "${library}: no SONAME of the form libNAME.so.VERSION")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(soversion ${CMAKE_MATCH_2})
    file(COPY_FILE ${library} ${tree}/lib/${name}.so.${soversion})
    string(APPEND shlibs
      "${name} ${soversion} ${package} (${CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY} ${version})\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/shlibs "${shlibs}")
endforeach()
