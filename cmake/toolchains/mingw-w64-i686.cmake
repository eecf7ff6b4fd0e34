# SPDX-License-Identifier: MIT
# 32-bit Windows with MinGW-w64, run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OSTREL_MINGW_TRIPLE i686-w64-mingw32)
set(OSTREL_WINE wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
