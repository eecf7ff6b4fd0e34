# ostrel_export_only(TARGET MAP): a shared library on ELF platforms exports
# only what the version script MAP names, and links with no undefined
# symbol left over.
function(ostrel_export_only target map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  # Sanitizer runtimes leave their symbols to the executable to provide.
  if(NOT OSTREL_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
