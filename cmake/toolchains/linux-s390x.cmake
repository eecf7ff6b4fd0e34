# SPDX-License-Identifier: MIT
# 64-bit big-endian Linux on IBM Z, with Debian's cross compiler, run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(OSTREL_TARGET_TRIPLE s390x-linux-gnu)
set(OSTREL_TARGET_MULTIARCH s390x-linux-gnu)
set(OSTREL_TARGET_DEBIAN s390x)
set(OSTREL_TARGET_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
