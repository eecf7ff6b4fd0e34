# SPDX-License-Identifier: MIT
# How tests and benchmarks start the ostrel tool. Built for another machine,
# the tool runs under the build's emulator (qemu-user), which a program of
# the target cannot start by exec: they start a script instead, generated
# here, that runs it there.

# Writes `script`, which runs its arguments under the emulator, the words
# after `description` before them.
function(ostrel_emulated_script script description)
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR ARGN)
    string(APPEND command "'${word}' ")
  endforeach()
  file(GENERATE OUTPUT ${script}
    CONTENT "#!/bin/sh\n# ${description}\nexec ${command}\"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
endfunction()

# Sets `out` to the command that runs this build's tool.
function(ostrel_tool_command out)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out} $<TARGET_FILE:ostrel-tool> PARENT_SCOPE)
    return()
  endif()
  # Named as the tool, in a folder of its own: argv[0] stays "ostrel".
  set(script ${PROJECT_BINARY_DIR}/emulated/ostrel)
  get_property(generated GLOBAL PROPERTY OSTREL_EMULATED_TOOL)
  if(NOT generated)
    ostrel_emulated_script(${script} "The ostrel tool of this build, under its emulator."
      $<TARGET_FILE:ostrel-tool>)
    set_property(GLOBAL PROPERTY OSTREL_EMULATED_TOOL ON)
  endif()
  set(${out} ${script} PARENT_SCOPE)
endfunction()

# Sets `out` to a command that runs a program built here, given as its first
# argument, under the emulator; or to nothing where programs run as they are.
function(ostrel_emulator_command out)
  set(${out} "" PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(script ${PROJECT_BINARY_DIR}/emulated/run)
    get_property(generated GLOBAL PROPERTY OSTREL_EMULATED_RUN)
    if(NOT generated)
      ostrel_emulated_script(${script} "Runs a program of this build under its emulator.")
      set_property(GLOBAL PROPERTY OSTREL_EMULATED_RUN ON)
    endif()
    set(${out} ${script} PARENT_SCOPE)
  endif()
endfunction()
