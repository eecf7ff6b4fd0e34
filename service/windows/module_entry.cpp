// SPDX-License-Identifier: MIT
// The module's entry routine. Its one caller is the Windows loader, on the
// module's and each thread's attach and detach; nothing of Ostrel calls it.
// Loading and unloading need no work of the library's own, so every
// notification simply succeeds; it stays so that the module has the entry
// point that Windows modules declare.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
