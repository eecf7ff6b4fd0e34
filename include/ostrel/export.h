/* SPDX-License-Identifier: MIT */
/* How Ostrel's public functions leave their libraries: the export and
 * calling-convention macros of ostrel.h (COstrel's module) and of tokens.h
 * and status.h (the C interface). Included by those headers; a host never
 * needs it by itself.
 *
 * OSTREL_API: COstrel's members, exported by libostrel.so.1 and Ostrel.dll
 * (OSTREL_BUILDING_MODULE while the module itself is built).
 *
 * OSTREL_TOKENS_API, OSTREL_TOKENS_CALL: the ostrel_* functions, exported by
 * libostrel-tokens.so.1 and OstrelTokens.dll (OSTREL_TOKENS_BUILDING while
 * it is built), __cdecl on Windows. OSTREL_TOKENS_STATIC: the functions are
 * linked in statically (the static library defines it for its users) and
 * exported by nobody. */
#ifndef OSTREL_EXPORT_H
#define OSTREL_EXPORT_H

#if defined(_WIN32)
#if defined(OSTREL_BUILDING_MODULE)
#define OSTREL_API __declspec(dllexport)
#else
#define OSTREL_API __declspec(dllimport)
#endif
#else
#define OSTREL_API __attribute__((visibility("default")))
#endif

#if defined(OSTREL_TOKENS_STATIC)
#define OSTREL_TOKENS_API
#elif defined(_WIN32) && defined(OSTREL_TOKENS_BUILDING)
#define OSTREL_TOKENS_API __declspec(dllexport)
#elif defined(_WIN32)
#define OSTREL_TOKENS_API __declspec(dllimport)
#else
#define OSTREL_TOKENS_API __attribute__((visibility("default")))
#endif

#if defined(_WIN32)
#define OSTREL_TOKENS_CALL __cdecl
#else
#define OSTREL_TOKENS_CALL
#endif

#endif
