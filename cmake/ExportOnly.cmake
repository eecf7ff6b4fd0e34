# SPDX-License-Identifier: MIT
# ostrel_export_only(TARGET MAP [HOST_PROVIDES_SYMBOLS]): a shared library on
# ELF platforms exports only what the version script MAP names, and links
# with no undefined symbol left over, unless the host process provides some
# (as Python does for its extension modules).
function(ostrel_export_only target map)
  cmake_parse_arguments(PARSE_ARGV 2 arg "HOST_PROVIDES_SYMBOLS" "" "")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  # Sanitizer runtimes leave their symbols to the executable to provide.
  if(NOT OSTREL_SANITIZE AND NOT arg_HOST_PROVIDES_SYMBOLS)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
