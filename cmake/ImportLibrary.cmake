# SPDX-License-Identifier: MIT
# Import libraries for programs linked by Microsoft's tools (or lld-link),
# made from .def files with llvm-dlltool. MinGW-w64's own import libraries
# (lib*.dll.a) come from its linker as usual.
find_program(OSTREL_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

# ostrel_add_import_library(<target> <file.def> <file.lib>)
# Makes <file.lib> from <file.def> when <target>, built by default, is built.
# -k: the .def names are taken as they stand, without stdcall decoration.
function(ostrel_add_import_library target def output)
  get_filename_component(dir ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${output}
    COMMAND ${OSTREL_LLVM_DLLTOOL} -m i386 -k -d ${def} -l ${output}
    DEPENDS ${def}
    COMMENT "Import library ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES OSTREL_IMPORT_LIBRARY ${output})
endfunction()
