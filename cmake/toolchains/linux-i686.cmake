# SPDX-License-Identifier: MIT
# 32-bit x86 Linux, with Debian's cross compiler. An x86-64 kernel runs its
# programs itself, given the i386 C and C++ runtimes (libc6:i386,
# libstdc++6:i386); qemu-i386 is not used, it hangs on the first thread.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OSTREL_TARGET_TRIPLE i686-linux-gnu)
set(OSTREL_TARGET_MULTIARCH i386-linux-gnu)
set(OSTREL_TARGET_DEBIAN i386)
set(OSTREL_TARGET_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
