# SPDX-License-Identifier: MIT
# Warnings and sanitizers as cache options, so that presets and users set
# OSTREL_WERROR and OSTREL_SANITIZE instead of writing compiler flags.

option(OSTREL_WERROR "Treat compiler warnings in Ostrel's own code as errors" OFF)
set(OSTREL_SANITIZE "" CACHE STRING
  "Sanitizers to build all of Ostrel with, as -fsanitize names them: address;undefined, thread, fuzzer-no-link;address;undefined")

# Sanitizers instrument everything built here, the GoogleTest built from
# source included, and every program must link their runtimes.
if(OSTREL_SANITIZE)
  list(JOIN OSTREL_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
endif()

# With OSTREL_WERROR (the test presets), the stricter warnings too: implicit
# conversions that change a value or its sign, shadowed names, C-style casts
# in C++, casts that drop const, and what ISO C and C++ do not allow. Each is
# checked before use, for each language, so that a compiler without one
# still builds.
set(OSTREL_STRICT_WARNINGS -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast -Wcast-qual
  -Wpedantic)

# The flags of OSTREL_STRICT_WARNINGS the compilers take, for C and C++, in
# OSTREL_STRICT_C_WARNINGS and OSTREL_STRICT_CXX_WARNINGS: checked once all
# folders have enabled their languages.
macro(ostrel_check_strict_warnings)
  set(OSTREL_STRICT_C_WARNINGS "")
  set(OSTREL_STRICT_CXX_WARNINGS "")
  if(OSTREL_WERROR AND NOT MSVC)
    include(CheckCCompilerFlag)
    include(CheckCXXCompilerFlag)
    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    foreach(flag IN LISTS OSTREL_STRICT_WARNINGS)
      string(MAKE_C_IDENTIFIER "OSTREL_CXX_HAS${flag}" cxx_has)
      check_cxx_compiler_flag(${flag} ${cxx_has})
      if(${cxx_has})
        list(APPEND OSTREL_STRICT_CXX_WARNINGS ${flag})
      endif()
      if("C" IN_LIST languages)
        string(MAKE_C_IDENTIFIER "OSTREL_C_HAS${flag}" c_has)
        check_c_compiler_flag(${flag} ${c_has})
        if(${c_has})
          list(APPEND OSTREL_STRICT_C_WARNINGS ${flag})
        endif()
      endif()
    endforeach()
  endif()
endmacro()

# The warnings of one target of Ostrel's own. A target whose host's own
# idioms ISO C does not allow (PostgreSQL's %m) sets OSTREL_NO_PEDANTIC.
function(ostrel_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${OSTREL_WERROR}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${OSTREL_WERROR}>:-Werror>)
  set(c_flags ${OSTREL_STRICT_C_WARNINGS})
  set(cxx_flags ${OSTREL_STRICT_CXX_WARNINGS})
  get_target_property(no_pedantic ${target} OSTREL_NO_PEDANTIC)
  if(no_pedantic)
    list(REMOVE_ITEM c_flags -Wpedantic)
    list(REMOVE_ITEM cxx_flags -Wpedantic)
  endif()
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C>:${c_flags}>"
                                           "$<$<COMPILE_LANGUAGE:CXX>:${cxx_flags}>")
endfunction()

# Gives the warnings to every compiled target defined in `dir` and in the
# folders below it that belong to Ostrel's source tree. Third-party code added
# as a subdirectory (GoogleTest from /usr/src, anything fetched into the build
# tree) keeps its own flags. Called once, after all folders are added, so that
# a new module cannot be forgotten.
function(ostrel_warnings_below dir)
  if(NOT DEFINED OSTREL_STRICT_CXX_WARNINGS)
    ostrel_check_strict_warnings()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      ostrel_target_warnings(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdir}" NORMALIZE ours)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${subdir}" NORMALIZE generated)
    if(ours AND NOT generated)
      ostrel_warnings_below(${subdir})
    endif()
  endforeach()
endfunction()
