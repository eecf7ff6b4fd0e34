# SPDX-License-Identifier: MIT
# ostrel_shared_library(TARGET EXPORT_NAME name SOURCES... [OUTPUT_NAME name]
#   WINDOWS_NAME name BUILDING_DEFINE define EXPORTS_MAP map WINDOWS_DEF def
#   [WINDOWS_SOURCES...] [STATIC_RUNTIME]): one of Ostrel's shared libraries,
# set up alike. Ostrel::<EXPORT_NAME> names it; it sees include/ and defines
# BUILDING_DEFINE while it is built; only what its header marks leaves it.
# On ELF platforms it is lib<OUTPUT_NAME>.so.1, exporting what EXPORTS_MAP
# names. On Windows it is WINDOWS_NAME.dll, exporting what WINDOWS_DEF names,
# beside an import library for Microsoft's tools made from the same file
# (lib/WINDOWS_NAME.lib, installed); STATIC_RUNTIME links libgcc, libstdc++
# and winpthreads in, for a module that needs only the system's DLLs.
function(ostrel_shared_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC_RUNTIME"
    "EXPORT_NAME;OUTPUT_NAME;WINDOWS_NAME;BUILDING_DEFINE;EXPORTS_MAP;WINDOWS_DEF"
    "SOURCES;WINDOWS_SOURCES")
  add_library(${target} SHARED ${arg_SOURCES})
  add_library(Ostrel::${arg_EXPORT_NAME} ALIAS ${target})
  target_compile_definitions(${target} PRIVATE ${arg_BUILDING_DEFINE})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${arg_EXPORT_NAME}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(arg_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${arg_WINDOWS_NAME} PREFIX "")
    target_sources(${target} PRIVATE ${arg_WINDOWS_SOURCES} ${arg_WINDOWS_DEF})
    if(arg_STATIC_RUNTIME)
      target_link_options(${target} PRIVATE -static)
    endif()
    set(import_library ${PROJECT_BINARY_DIR}/lib/${arg_WINDOWS_NAME}.lib)
    ostrel_add_import_library(${target}_microsoft_import ${arg_WINDOWS_DEF} ${import_library})
    install(FILES ${import_library} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  else()
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
    ostrel_export_only(${target} ${arg_EXPORTS_MAP})
  endif()
endfunction()
