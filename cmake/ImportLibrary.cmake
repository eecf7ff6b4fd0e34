# SPDX-License-Identifier: MIT
# Import libraries for programs linked by Microsoft's tools (or lld-link),
# made from .def files with llvm-dlltool for the target's machine. MinGW-w64's
# own import libraries (lib*.dll.a) come from its linker as usual.
find_program(OSTREL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# ostrel_add_import_library(<target> <file.def> <file.lib>)
# Makes <file.lib> from <file.def> when <target>, built by default, is built.
# A .def file names stdcall functions as x86 decorates them (CreateThread@24):
# on x86, -k imports them from the DLL undecorated; x64 has no such
# decoration, so there the suffixes are dropped from a copy of the file.
function(ostrel_add_import_library target def output)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(OSTREL_WINDOWS_ARCH STREQUAL "x64")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
    file(READ ${def} names)
    string(REGEX REPLACE "([A-Za-z_][A-Za-z0-9_]*)@[0-9]+\n" "\\1\n" names "${names}")
    get_filename_component(name ${def} NAME)
    set(def ${dir}/undecorated/${name})
    set(written "")
    if(EXISTS ${def})
      file(READ ${def} written)
    endif()
    if(NOT written STREQUAL names)
      file(WRITE ${def} "${names}")
    endif()
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${OSTREL_LLVM_DLLTOOL} -m ${OSTREL_DLLTOOL_MACHINE} -k -d ${def} -l ${output}
    DEPENDS ${def}
    COMMENT "Import library ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES OSTREL_IMPORT_LIBRARY ${output})
endfunction()
