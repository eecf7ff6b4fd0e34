// SPDX-License-Identifier: MIT
// The module's entry routine: loading and unloading need no work of the
// library's own, so every notification simply succeeds.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
