# Installs the Windows build into a scratch prefix, builds a host against the
# installed header and import library only, and runs it under Wine beside
# the installed module: it must catch the module's failure with its message.
# Run with -DEMULATOR=... -DCXX=... -DBUILD_DIR=... -DHOST_SOURCE=... -DWORK_DIR=...
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET)
foreach(file bin/Ostrel.dll bin/ostrel.exe bin/libstdc++-6.dll bin/libgcc_s_dw2-1.dll
             bin/libwinpthread-1.dll lib/libOstrel.dll.a lib/Ostrel.lib lib/libostrel_blowfish.a
             include/ostrel/ostrel.h include/ostrel/blowfish.h lib/cmake/Ostrel/OstrelConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${CXX} -std=c++11 -Wall -Wextra -Werror -shared-libgcc
    ${HOST_SOURCE} -I${prefix}/include -L${prefix}/lib -lOstrel -o ${prefix}/bin/host.exe
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host did not build:\n${errors}")
endif()

set(ENV{OSTREL_KEY} "ExampleKeyTextOfThirtyTwoLetters")
set(ENV{WINEDEBUG} "-all")
execute_process(COMMAND ${EMULATOR} ${prefix}/bin/host.exe
  RESULT_VARIABLE status OUTPUT_VARIABLE token ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host failed (${status}):\n${token}${errors}")
endif()
message(STATUS "host.exe caught the module's failure; token ${token}")
