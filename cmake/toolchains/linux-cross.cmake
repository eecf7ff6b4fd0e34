# SPDX-License-Identifier: MIT
# What the Linux cross builds share. The including file sets the target:
#   OSTREL_TARGET_TRIPLE     the cross compiler's prefix, and its folder in /usr
#   OSTREL_TARGET_MULTIARCH  Debian's name for the libraries' folder
#   OSTREL_TARGET_DEBIAN     Debian's name for the architecture
#   OSTREL_TARGET_QEMU       qemu-user's program, or nothing where the machine
#                            runs the target's programs itself
# The peers (OpenSSL, libgcrypt, Google Benchmark, Nettle) are found in a
# sysroot of Debian's packages for the target, made by .ci/sysroot; without
# it the build leaves out what needs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${OSTREL_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OSTREL_TARGET_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${OSTREL_TARGET_MULTIARCH})

if(NOT OSTREL_TARGET_SYSROOT)
  cmake_path(SET OSTREL_TARGET_SYSROOT NORMALIZE
    "${CMAKE_CURRENT_LIST_DIR}/../../build/sysroot/${OSTREL_TARGET_DEBIAN}")
endif()
# try_compile reads this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OSTREL_TARGET_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTREL_TARGET_TRIPLE} ${OSTREL_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files alone, and prefixes their paths.
set(ENV{PKG_CONFIG_LIBDIR} "${OSTREL_TARGET_SYSROOT}/usr/lib/${OSTREL_TARGET_MULTIARCH}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${OSTREL_TARGET_SYSROOT}")

# OpenSSL's and libgpg-error's configuration headers are per architecture.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES
  ${OSTREL_TARGET_SYSROOT}/usr/include/${OSTREL_TARGET_MULTIARCH})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${CMAKE_C_STANDARD_INCLUDE_DIRECTORIES})

# The sysroot's libraries load from where they were unpacked, theirs included
# (libgcrypt's libgpg-error): an RPATH, which unlike a RUNPATH serves the
# libraries' own dependencies too.
set(sysroot_libraries
  ${OSTREL_TARGET_SYSROOT}/usr/lib/${OSTREL_TARGET_MULTIARCH}
  ${OSTREL_TARGET_SYSROOT}/lib/${OSTREL_TARGET_MULTIARCH})
string(JOIN ":" sysroot_libraries ${sysroot_libraries})
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,--disable-new-dtags -Wl,-rpath,${sysroot_libraries} -Wl,-rpath-link,${sysroot_libraries}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${sysroot_libraries}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${sysroot_libraries}")

# qemu-user runs the target's programs, its C library taken from the cross
# compiler's folder.
if(OSTREL_TARGET_QEMU)
  find_program(OSTREL_QEMU ${OSTREL_TARGET_QEMU} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_QEMU} -L /usr/${OSTREL_TARGET_TRIPLE})
endif()
