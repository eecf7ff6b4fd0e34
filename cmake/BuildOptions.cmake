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

# The warnings of one target of Ostrel's own.
function(ostrel_target_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${OSTREL_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${OSTREL_WERROR}>:-Werror>)
  endif()
endfunction()

# Gives the warnings to every compiled target defined in `dir` and in the
# folders below it that belong to Ostrel's source tree. Third-party code added
# as a subdirectory (GoogleTest from /usr/src, anything fetched into the build
# tree) keeps its own flags. Called once, after all folders are added, so that
# a new module cannot be forgotten.
function(ostrel_warnings_below dir)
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
