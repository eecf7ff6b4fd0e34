# SPDX-License-Identifier: MIT
# What differs between the two Windows architectures, chosen once here by the
# target; everything else in the Windows build serves both.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(OSTREL_WINDOWS_ARCH x64)              # names of release archives and .def files
  set(OSTREL_WINDOWS_BITS 64)
  set(OSTREL_LIBGCC_DLL libgcc_s_seh-1.dll) # unwinding through the system's tables
  set(OSTREL_DLLTOOL_MACHINE i386:x86-64)
  set(OSTREL_MICROSOFT_TARGET x86_64-pc-windows-msvc)
else()
  set(OSTREL_WINDOWS_ARCH x86)
  set(OSTREL_WINDOWS_BITS 32)
  set(OSTREL_LIBGCC_DLL libgcc_s_dw2-1.dll) # DWARF unwinding
  set(OSTREL_DLLTOOL_MACHINE i386)
  set(OSTREL_MICROSOFT_TARGET i686-pc-windows-msvc)
endif()
set(OSTREL_ARCHIVE_NAME ostrel-${PROJECT_VERSION}-windows-${OSTREL_WINDOWS_ARCH})

# The Windows build puts every module and program in one folder, beside the
# toolchain's runtime DLLs, so that they load one another as installed.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The runtime DLLs that Ostrel.dll, the tool and MinGW-w64 hosts load.
set(OSTREL_RUNTIME_DLL_NAMES ${OSTREL_LIBGCC_DLL} libstdc++-6.dll libwinpthread-1.dll)
set(OSTREL_RUNTIME_DLLS)
foreach(dll IN LISTS OSTREL_RUNTIME_DLL_NAMES)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    find_file(path_${dll} ${dll} PATHS /usr/${OSTREL_MINGW_TRIPLE}/lib NO_DEFAULT_PATH)
    set(path ${path_${dll}})
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "runtime DLL ${dll} not found")
  endif()
  # Debian ships them with their debugging information and symbol tables
  # (libstdc++-6.dll: 24 MB). The copies beside the modules, which the tests
  # load and the install takes, go without them; their code, exports and
  # unwind tables stay.
  set(copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dll})
  if(NOT EXISTS ${copy} OR ${path} IS_NEWER_THAN ${copy})
    file(COPY ${path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    execute_process(COMMAND ${CMAKE_STRIP} --strip-all ${copy} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_STRIP} failed on ${copy}")
    endif()
  endif()
  list(APPEND OSTREL_RUNTIME_DLLS ${copy})
endforeach()
