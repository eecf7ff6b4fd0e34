# SPDX-License-Identifier: MIT
# 64-bit Windows with MinGW-w64, run under Debian's wine64 (which the wine
# command runs only when 32-bit Wine is missing).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OSTREL_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(OSTREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_CACHE REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
