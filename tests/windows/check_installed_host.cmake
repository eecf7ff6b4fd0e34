# SPDX-License-Identifier: MIT
# Installs the Windows build into a scratch prefix, builds MinGW-w64 hosts
# against the installed headers and import libraries only, and runs them
# under Wine: host.cpp beside the installed Ostrel.dll and its runtime DLLs,
# where it must catch the module's failure with its message, and the C host
# tokens_host.c in a folder that holds OstrelTokens.dll alone, which needs no
# runtime DLL.
# Run with -DEMULATOR=... -DCXX=... -DCC=... -DBUILD_DIR=... -DRUNTIME_DLLS=...
#          -DHOST_SOURCE=... -DTOKENS_HOST_SOURCE=... -DFIXTURE=... -DWORK_DIR=...
# (RUNTIME_DLLS: the names of the runtime DLLs, separated by commas.)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET)
string(REPLACE "," ";" runtime_dlls "${RUNTIME_DLLS}")
list(TRANSFORM runtime_dlls PREPEND bin/)
foreach(file bin/Ostrel.dll bin/OstrelTokens.dll bin/ostrel.exe ${runtime_dlls}
             lib/libOstrel.dll.a lib/Ostrel.lib lib/libOstrelTokens.dll.a lib/OstrelTokens.lib
             lib/libostrel_blowfish.a include/ostrel/ostrel.h include/ostrel/tokens.h
             include/ostrel/blowfish.h lib/cmake/Ostrel/OstrelConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

function(build_host compiler)
  execute_process(COMMAND ${compiler} -Wall -Wextra -Werror ${ARGN} -I${prefix}/include
                          -L${prefix}/lib
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a host did not build (${ARGN}):\n${errors}")
  endif()
endfunction()

# Runs in the program's own folder, where it may write files of its own.
function(run_host program)
  get_filename_component(dir ${program} DIRECTORY)
  execute_process(COMMAND ${EMULATOR} ${program} ${ARGN} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} failed (${status}):\n${output}${errors}")
  endif()
  message(STATUS "${program}:\n${output}")
endfunction()

set(ENV{WINEDEBUG} "-all")

build_host(${CXX} -std=c++11 -shared-libgcc ${HOST_SOURCE} -lOstrel -o ${prefix}/bin/host.exe)
set(ENV{OSTREL_KEY} "ExampleKeyTextOfThirtyTwoLetters")
run_host(${prefix}/bin/host.exe)

set(alone ${WORK_DIR}/tokens-alone)
file(MAKE_DIRECTORY ${alone})
get_filename_component(tokens_host_dir ${TOKENS_HOST_SOURCE} DIRECTORY)
build_host(${CC} -std=c99 -pedantic ${TOKENS_HOST_SOURCE} -I${tokens_host_dir} -lOstrelTokens
           -o ${alone}/tokens_host.exe)
file(COPY ${prefix}/bin/OstrelTokens.dll DESTINATION ${alone})
run_host(${alone}/tokens_host.exe ${FIXTURE})
