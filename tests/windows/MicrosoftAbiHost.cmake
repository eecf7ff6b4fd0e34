# SPDX-License-Identifier: MIT
# Hosts built with Microsoft's C and C++ ABI, to test the modules as such
# hosts use them. No Microsoft compiler, headers or libraries are available
# here: clang compiles in Microsoft mode, lld-link links, and the hosts import
# what they use from DLLs through import libraries made from .def files. The
# system's msvcrt.dll (Wine's) gives them the C library and the C++ exception
# handler; microsoft_abi_start.c gives them what the runtime's start-up code
# would.
find_program(OSTREL_MS_CLANG NAMES clang clang-14 REQUIRED)
find_program(OSTREL_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(OSTREL_MS_HOST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OSTREL_MS_HOST_WORK ${CMAKE_CURRENT_BINARY_DIR}/microsoft-abi)
ostrel_add_import_library(ostrel_ms_host_msvcrt ${OSTREL_MS_HOST_DIR}/msvcrt.def
                          ${OSTREL_MS_HOST_WORK}/msvcrt.lib)

# ostrel_add_microsoft_abi_host(<name> SOURCES <file>... IMPORTS <import>...
#                               [INCLUDES <dir>...])
# Builds <name>.exe into the runtime output folder, beside the modules, from
# C (.c, C99) and C++ (.cpp, C++17 with exceptions) sources, which find
# host_libc.h on their include path. Each IMPORTS
# entry is a .def file, whose import library is made here, or a target made by
# ostrel_add_import_library; the host is built after those targets.
function(ostrel_add_microsoft_abi_host name)
  cmake_parse_arguments(PARSE_ARGV 1 host "" "" "SOURCES;IMPORTS;INCLUDES")
  set(work ${OSTREL_MS_HOST_WORK}/${name})
  file(MAKE_DIRECTORY ${work})
  set(flags --target=${OSTREL_MICROSOFT_TARGET} -fms-extensions -O2 -Wall -Wextra -Werror
            -I${OSTREL_MS_HOST_DIR})
  foreach(dir IN LISTS host_INCLUDES)
    list(APPEND flags -I${dir})
  endforeach()

  set(objects)
  foreach(source IN LISTS host_SOURCES ITEMS ${OSTREL_MS_HOST_DIR}/microsoft_abi_start.c)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    if(source MATCHES "\\.c$")
      set(language -std=c99 -pedantic)
    else()
      set(language -std=c++17 -fexceptions -fcxx-exceptions)
    endif()
    set(object ${work}/${stem}.obj)
    add_custom_command(OUTPUT ${object}
      COMMAND ${OSTREL_MS_CLANG} ${flags} ${language} -MD -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Microsoft-ABI object ${name}/${stem}.obj"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(libraries $<TARGET_PROPERTY:ostrel_ms_host_msvcrt,OSTREL_IMPORT_LIBRARY>)
  set(import_targets ostrel_ms_host_msvcrt)
  foreach(import IN LISTS host_IMPORTS)
    if(import MATCHES "\\.def$")
      get_filename_component(stem ${import} NAME_WE)
      set(import_target ${name}_import_${stem})
      ostrel_add_import_library(${import_target} ${import} ${work}/${stem}.lib)
      set(import ${import_target})
    endif()
    list(APPEND libraries $<TARGET_PROPERTY:${import},OSTREL_IMPORT_LIBRARY>)
    list(APPEND import_targets ${import})
  endforeach()

  # A console program with the start-up of microsoft_abi_start.c, and nothing
  # but what it names.
  set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(OUTPUT ${program}
    COMMAND ${OSTREL_LLD_LINK} /nologo /subsystem:console /entry:mainCRTStartup
            /nodefaultlib /out:${program} ${objects} ${libraries}
    DEPENDS ${objects} ${import_targets}
    COMMENT "Microsoft-ABI host ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})
  set_target_properties(${name} PROPERTIES OSTREL_PROGRAM ${program})
endfunction()
