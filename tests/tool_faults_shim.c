/* SPDX-License-Identifier: MIT */
/* Faults for the tool's tests, loaded before the C library (LD_PRELOAD): the
 * same random bytes every time, so that the name of the output's temporary
 * is one a test can make first, and a signal that comes while the output
 * file is being linked to that name. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

ssize_t getrandom(void* buffer, size_t length, unsigned flags) {
    (void)flags;
    memset(buffer, 0, length);
    return (ssize_t)length;
}

typedef int (*LinkatFunction)(int, const char*, int, const char*, int);

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    void* symbol = dlsym(RTLD_NEXT, "linkat");
    LinkatFunction real;
    memcpy(&real, &symbol, sizeof real); /* ISO C converts no object pointer to a function's */
    raise(SIGTERM);
    return real(fromFolder, from, toFolder, to, flags);
}
