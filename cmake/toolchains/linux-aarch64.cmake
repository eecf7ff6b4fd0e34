# SPDX-License-Identifier: MIT
# 64-bit ARM Linux (little-endian), with Debian's cross compiler, run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OSTREL_TARGET_TRIPLE aarch64-linux-gnu)
set(OSTREL_TARGET_MULTIARCH aarch64-linux-gnu)
set(OSTREL_TARGET_DEBIAN arm64)
set(OSTREL_TARGET_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
