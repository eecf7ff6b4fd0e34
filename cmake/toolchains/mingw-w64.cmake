# SPDX-License-Identifier: MIT
# Windows with MinGW-w64, the POSIX-threads variant (its GCC has std::thread),
# for the architecture whose toolchain file includes this one, after setting
# CMAKE_SYSTEM_PROCESSOR, OSTREL_MINGW_TRIPLE and OSTREL_WINE (the Wine that
# runs that architecture's programs). Module, tool and hosts share that
# variant's runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${OSTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Exceptions cross module boundaries only through the shared libgcc.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-shared-libgcc")

set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_WINE})
