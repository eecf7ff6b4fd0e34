# SPDX-License-Identifier: MIT
# Installs the Windows build into a scratch prefix, or with -DARCHIVE=NAME
# makes its release archive NAME.zip with CPack and unpacks it, then builds
# MinGW-w64 hosts against the headers and import libraries found there only,
# and runs them under Wine: host.cpp beside Ostrel.dll and its runtime DLLs,
# where it must catch the module's failure with its message, and the C host
# tokens_host.c in a folder that holds OstrelTokens.dll alone, which needs no
# runtime DLL. The archive's hosts take their flags from its pkg-config files,
# and the hosts' CMake project (tests/host) finds it as a CMake package.
# Installed, the checks of costrel_host.cpp are built and run too.
# Run with -DEMULATOR=... -DCXX=... -DCC=... -DBUILD_DIR=... -DRUNTIME_DLLS=...
#          -DHOST_SOURCE=... -DCOSTREL_HOST_SOURCE=... -DMEMORY_LIMIT=...
#          -DTOKENS_HOST_SOURCE=... -DFIXTURE=... -DWORK_DIR=...
#          [-DARCHIVE=... -DCPACK=... -DPKG_CONFIG=... -DTOOLCHAIN=...]
# (RUNTIME_DLLS: the names of the runtime DLLs, separated by commas;
# MEMORY_LIMIT: the command costrel_host runs under, likewise, or empty.)
file(REMOVE_RECURSE ${WORK_DIR})

function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
endfunction()

set(expected_files)
if(DEFINED ARCHIVE)
  run_or_fail("cpack" ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/made)
  file(GLOB made RELATIVE ${WORK_DIR}/made ${WORK_DIR}/made/*.zip)
  if(NOT made STREQUAL "${ARCHIVE}.zip")
    message(FATAL_ERROR "CPack made '${made}', not ${ARCHIVE}.zip")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${WORK_DIR}/made/${made} DESTINATION ${WORK_DIR}/unpacked)
  file(GLOB top RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
  if(NOT top STREQUAL ARCHIVE)
    message(FATAL_ERROR "the archive holds '${top}', not the one folder ${ARCHIVE}")
  endif()
  set(prefix ${WORK_DIR}/unpacked/${ARCHIVE})
  list(APPEND expected_files LICENSE README-windows.txt lib/pkgconfig/ostrel.pc
       lib/pkgconfig/ostrel-tokens.pc)
else()
  set(prefix ${WORK_DIR}/prefix)
  run_or_fail("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

string(REPLACE "," ";" runtime_dlls "${RUNTIME_DLLS}")
list(TRANSFORM runtime_dlls PREPEND bin/)
foreach(file bin/Ostrel.dll bin/OstrelTokens.dll bin/ostrel.exe ${runtime_dlls}
             lib/libOstrel.dll.a lib/Ostrel.lib lib/libOstrelTokens.dll.a lib/OstrelTokens.lib
             lib/libostrel_blowfish.a include/ostrel/ostrel.h include/ostrel/tokens.h
             include/ostrel/blowfish.h lib/cmake/Ostrel/OstrelConfig.cmake ${expected_files})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The Microsoft-ABI hosts' tests link the build's import libraries: the
# archive must hold those very files.
if(DEFINED ARCHIVE)
  foreach(library Ostrel.lib OstrelTokens.lib)
    file(SHA256 ${BUILD_DIR}/lib/${library} built)
    file(SHA256 ${prefix}/lib/${library} packed)
    if(NOT built STREQUAL packed)
      message(FATAL_ERROR "the archive's lib/${library} is not the one built")
    endif()
  endforeach()
endif()

# The compiler and linker flags for a package: from its pkg-config file in
# the archive, else those of the plain install layout.
function(flags_of package library out)
  if(DEFINED ARCHIVE)
    set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${package}
      RESULT_VARIABLE status OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config found no ${package} in the archive")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
  else()
    set(flags -I${prefix}/include -L${prefix}/lib -l${library})
  endif()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

function(build_host compiler)
  execute_process(COMMAND ${compiler} -Wall -Wextra -Werror ${ARGN}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a host did not build (${ARGN}):\n${errors}")
  endif()
endfunction()

# Runs in the program's own folder, where it may write files of its own. The
# output goes through files: the Wine server that a run starts inherits its
# descriptors and outlives it, and pipes would make each run wait for it.
# After LIMIT, what the emulator runs under.
function(run_host program)
  cmake_parse_arguments(PARSE_ARGV 1 run "" "" "LIMIT")
  get_filename_component(dir ${program} DIRECTORY)
  execute_process(COMMAND ${run_LIMIT} ${EMULATOR} ${program} ${run_UNPARSED_ARGUMENTS}
    WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/run.out ERROR_FILE ${WORK_DIR}/run.err)
  file(READ ${WORK_DIR}/run.out output)
  file(READ ${WORK_DIR}/run.err errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed (${status}):\n${output}${errors}")
  endif()
  message(STATUS "${program}:\n${output}")
  set(output "${output}" PARENT_SCOPE)
endfunction()

set(ENV{WINEDEBUG} "-all")
set(ENV{OSTREL_KEY} "ExampleKeyTextOfThirtyTwoLetters")

flags_of(ostrel Ostrel flags)
build_host(${CXX} -std=c++11 -shared-libgcc ${HOST_SOURCE} ${flags} -o ${prefix}/bin/host.exe)
run_host(${prefix}/bin/host.exe)

get_filename_component(windows_tests ${COSTREL_HOST_SOURCE} DIRECTORY)
if(NOT DEFINED ARCHIVE)
  # The Microsoft-ABI host's checks, through GCC's names and exceptions.
  build_host(${CXX} -std=c++11 -shared-libgcc ${COSTREL_HOST_SOURCE} -I${windows_tests} ${flags}
             -o ${prefix}/bin/costrel_host.exe)
  string(REPLACE "," ";" memory_limit "${MEMORY_LIMIT}")
  run_host(${prefix}/bin/costrel_host.exe ${FIXTURE} LIMIT ${memory_limit})
endif()

set(alone ${WORK_DIR}/tokens-alone)
file(MAKE_DIRECTORY ${alone})
get_filename_component(tokens_host_dir ${TOKENS_HOST_SOURCE} DIRECTORY)
flags_of(ostrel-tokens OstrelTokens flags)
build_host(${CC} -std=c99 -pedantic ${TOKENS_HOST_SOURCE} -I${tokens_host_dir} ${flags}
           -o ${alone}/tokens_host.exe)
file(COPY ${prefix}/bin/OstrelTokens.dll DESTINATION ${alone})
run_host(${alone}/tokens_host.exe ${FIXTURE})

if(NOT DEFINED ARCHIVE)
  return()
endif()
# The tool starts from the archive's bin/ with the runtime DLLs there.
run_host(${prefix}/bin/ostrel.exe encrypt "Hello, world")
if(NOT output STREQUAL "73a1b6f4df1224bdb48ed4b1c52067da\n")
  message(FATAL_ERROR "the archive's ostrel.exe gave '${output}'")
endif()
run_host(${prefix}/bin/ostrel.exe encrypt "hello from a host")
set(expected "${output}")

# A CMake project takes the archive in with find_package: the hosts of
# tests/host, built with this build's toolchain, run beside the archive's
# DLLs and make the tool's token.
get_filename_component(host_project ${HOST_SOURCE} DIRECTORY)
set(project ${WORK_DIR}/cmake-host)
run_or_fail("configuring the CMake hosts" ${CMAKE_COMMAND} -S ${host_project} -B ${project}
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  -DOstrel_DIR=${prefix}/lib/cmake/Ostrel)
run_or_fail("building the CMake hosts" ${CMAKE_COMMAND} --build ${project})
file(GLOB dlls ${prefix}/bin/*.dll)
file(GLOB programs ${project}/*.exe)
file(COPY ${dlls} ${programs} DESTINATION ${project}/run)
foreach(program host tokens_host tokens_cxx_host blowfish_host)
  run_host(${project}/run/${program}.exe)
  if(NOT program STREQUAL "blowfish_host" AND NOT output MATCHES "^${expected}")
    message(FATAL_ERROR "${program}.exe made another token than the tool's ${expected}")
  endif()
endforeach()
