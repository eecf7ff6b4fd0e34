# SPDX-License-Identifier: MIT
# Run by CPack once the packages exist (CPACK_POST_BUILD_SCRIPTS) to finish
# them where CPack 3.25's DEB generator falls short of Debian's rules:
# - it writes no Multi-Arch field: the packages named in
#   CPACK_OSTREL_MULTIARCH_SAME get "Multi-Arch: same";
# - it gives a package with a library in the loader's path postinst and
#   postrm scripts that only call ldconfig, which the package's ldconfig
#   trigger already does: those go.
# A package that needs a change is opened with dpkg-deb and built again by it.
find_program(DPKG_DEB dpkg-deb REQUIRED)

# The whole of a script CPack generates to call ldconfig and nothing else.
set(ldconfig_only "^#!/bin/sh[ \t\n]+set -e[ \t\n]+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then[ \t\n]+ldconfig[ \t\n]+fi[ \t\n]*$")

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${DPKG_DEB} --field ${deb} Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)

  file(READ ${tree}/DEBIAN/control control)
  if(package IN_LIST CPACK_OSTREL_MULTIARCH_SAME AND NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n"
      control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    set(changed TRUE)
  endif()

  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text MATCHES "${ldconfig_only}")
        continue()
      endif()
      if(NOT EXISTS ${tree}/DEBIAN/triggers)
        message(FATAL_ERROR "${package} holds a library in the loader's path but has no "
          "ldconfig trigger: make it a LIBRARY package")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
      set(changed TRUE)
    endif()
  endforeach()

  if(changed)
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zgzip --build ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
