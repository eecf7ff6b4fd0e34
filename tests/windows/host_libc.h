/* SPDX-License-Identifier: MIT */
/* The C library of the Windows test hosts. Built with MinGW-w64, a host
 * includes the C headers. Built in Microsoft's mode it has none, for no
 * Microsoft headers are available here: these declarations stand in, for the
 * functions of msvcrt.dll that msvcrt.def names. */
#ifndef OSTREL_TESTS_WINDOWS_HOST_LIBC_H
#define OSTREL_TESTS_WINDOWS_HOST_LIBC_H

#if defined(_MSC_VER)
#include <stddef.h> /* the compiler's own */

#ifdef __cplusplus
extern "C" {
#endif
typedef struct FILE FILE;
int __cdecl printf(const char* format, ...);
FILE* __cdecl fopen(const char* path, const char* mode);
char* __cdecl fgets(char* line, int size, FILE* file);
int __cdecl fclose(FILE* file);
int __cdecl fputs(const char* text, FILE* file);
int __cdecl remove(const char* path);
size_t __cdecl strlen(const char* text);
int __cdecl strcmp(const char* a, const char* b);
int __cdecl memcmp(const void* a, const void* b, size_t size);
void* __cdecl memset(void* bytes, int value, size_t size);
void* __cdecl malloc(size_t size);
void __cdecl free(void* block);
int __cdecl _putenv(const char* setting);
#ifdef __cplusplus
}
#endif

#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif

#endif
