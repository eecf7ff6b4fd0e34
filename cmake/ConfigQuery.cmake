# SPDX-License-Identifier: MIT
# ostrel_config_query(PROGRAM OPTION VARIABLE): one answer of a build
# description program such as pg_config or php-config, which the extensions
# that build against a host program's headers ask. Failing to answer stops
# the configuration.
function(ostrel_config_query program option variable)
  execute_process(COMMAND ${program} ${option}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
