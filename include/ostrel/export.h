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

/* OSTREL_NODISCARD marks the functions that return a status: ignoring
 * ostrel_decrypt's leaves an empty text that looks valid. Read as C++17 or
 * later it is [[nodiscard]]. In C (and older C++) it is GCC's and Clang's
 * warn_unused_result only when the host defines OSTREL_WARN_UNUSED_RESULT
 * before including: GCC warns about those even after a (void) cast, so a
 * host built with -Werror could not ignore a status on purpose. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#define OSTREL_NODISCARD [[nodiscard]]
#elif defined(OSTREL_WARN_UNUSED_RESULT) && defined(__GNUC__)
#define OSTREL_NODISCARD __attribute__((warn_unused_result))
#else
#define OSTREL_NODISCARD
#endif

#endif
