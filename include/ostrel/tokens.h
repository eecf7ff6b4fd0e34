/* SPDX-License-Identifier: MIT */
/* Ostrel tokens, keyed once: the C interface.
 *
 * A token is the text padded to whole 8-byte blocks and encrypted with
 * Blowfish in ECB mode under the first 20 bytes of a key text, every cipher
 * byte written as two lowercase hex digits. Tokens made here equal those of
 * COstrel (ostrel.h) under the same key text; unlike COstrel, a handle keys
 * its engine once, so each call costs only the text's own blocks.
 *
 * Compiles as C99 and as C++11 and later. Link with Ostrel::tokens (CMake) or
 * ostrel-tokens (pkg-config).
 *
 * Ownership: a handle comes from one of the ostrel_tokens_new* calls and goes
 * back to ostrel_tokens_free exactly once. Every other buffer belongs to the
 * caller: the library reads exactly the input bytes it is given (no
 * terminator needed), writes results with a terminating zero into the
 * caller's buffer (the capacity counts the zero), and allocates nothing per
 * call but once: the first text or token whose blocks fill 16 KiB or more
 * makes the handle build a key-derived table that speeds up long ones (258
 * KiB, or a 2 MiB huge page where Linux gives one), kept and wiped with the
 * handle. If that memory cannot be had, the call goes on without the table,
 * with the same result.
 *
 * Threads: a handle is immutable once made. Any number of threads may use one
 * handle at once, each with its own output buffers. The environment is read
 * once, by ostrel_tokens_from_env, never by the calls that follow.
 *
 * Failures: every call returns a status, OSTREL_OK (0) or one of the codes
 * below; ostrel_strerror gives its exact English message. Nothing is thrown
 * and nothing is logged. On a failure the result's length is 0 and the output
 * holds no partial result: its first byte is zero (capacity permitting) and
 * whatever the call wrote there is wiped. The one exception is
 * OSTREL_E_TOO_SMALL: then the length holds the capacity the call needs and
 * nothing is written.
 *
 * Strict by default, so nothing is lost silently: texts that would not come
 * back whole and tokens that are not exactly a sequence of 16-digit blocks are
 * refused. With OSTREL_LENIENT a handle reads and makes tokens exactly as
 * COstrel does (bad hex pairs skipped, an odd last digit ignored, the text
 * ending at its first zero byte).
 *
 * Tokens carry no integrity check: a damaged token, or one made under another
 * key, may decrypt to meaningless text without failure. Equal texts give
 * equal tokens, and equal 8-byte blocks at equal places give equal digits.
 */
#ifndef OSTREL_TOKENS_H
#define OSTREL_TOKENS_H

#include <stddef.h>

/* OSTREL_TOKENS_STATIC: the functions are linked in statically (the static
 * library defines it for its users) and exported by nobody. */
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

#ifdef __cplusplus
extern "C" {
#endif

/* One key, keyed once; immutable; any threads at once. */
typedef struct ostrel_tokens ostrel_tokens;

/* Flag: read and make tokens exactly as COstrel does. */
#define OSTREL_LENIENT 1u

/* Statuses. Values are only ever appended, never renumbered. */
#define OSTREL_OK 0
#define OSTREL_E_NULL_ARGUMENT 1   /* "Argument is null" */
#define OSTREL_E_BAD_FLAGS 2       /* "Unknown flags" */
#define OSTREL_E_KEY_NOT_SET 3     /* "Key text is not set" */
#define OSTREL_E_KEY_SHORT 4       /* "Key text is shorter than 20 bytes" */
#define OSTREL_E_KEY_NUL 5         /* "Key text holds a NUL byte" */
#define OSTREL_E_KEY_BOM 6         /* "Key text starts with a byte-order mark" */
#define OSTREL_E_KEY_FILE 7        /* "Key file cannot be read"; errno as the system set it */
#define OSTREL_E_KEY_LINE_LONG 8   /* "Key file's first line is longer than 4096 bytes" */
#define OSTREL_E_TEXT_NULL 9       /* "Text is null" */
#define OSTREL_E_TOKEN_NULL 10     /* "Token is null" */
#define OSTREL_E_TEXT_EMPTY 11     /* "Text is empty" */
#define OSTREL_E_TEXT_LONG 12      /* "Text is too long" */
#define OSTREL_E_TEXT_NUL 13       /* "Text holds a NUL byte" */
#define OSTREL_E_NOT_WHOLE 14      /* "Text would not come back whole: ..." */
#define OSTREL_E_TOKEN_EMPTY 15    /* "Token is empty" */
#define OSTREL_E_TOKEN_LENGTH 16   /* "Token length is not a multiple of 16" */
#define OSTREL_E_TOKEN_LONG 17     /* "Token is too long" */
#define OSTREL_E_NOT_HEX 18        /* "Token holds a character that is not a lowercase hex digit" */
#define OSTREL_E_TOKEN_TEXT_NUL 19 /* "Token's text holds a NUL byte" (another key, or damage) */
#define OSTREL_E_BUFFER_LENGTH 20  /* "Incorrect buffer length" (lenient only, as COstrel) */
#define OSTREL_E_TOO_SMALL 21      /* "Output buffer is too small" */
#define OSTREL_E_NO_MEMORY 22      /* "Out of memory" */

/* Makes a handle keyed with the first 20 bytes of the key_length bytes at
 * key_text. Checks, in order: a null `tokens` (1), unknown flags (2), then
 * the key text: null or empty (3), shorter than 20 bytes (4), a NUL byte in
 * its first 20 (5), a UTF-8 byte-order mark at its start (6); last, no memory
 * for the handle (22). On any failure but a null `tokens`, *tokens is set to
 * null. The key text may be wiped once the call returns. */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_tokens_new(ostrel_tokens** tokens,
                                                           const char* key_text, size_t key_length,
                                                           unsigned flags);

/* As ostrel_tokens_new with the value of the environment variable OSTREL_KEY,
 * read now and never again; unset reads as "Key text is not set". */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_tokens_from_env(ostrel_tokens** tokens,
                                                                unsigned flags);

/* As ostrel_tokens_new with the first line of the file at `path`: the bytes
 * before its first "\n", or before the end of the file, without a "\r" that
 * ends them. A null path is "Argument is null" (1), checked before the flags.
 * Adds the statuses "Key file cannot be read" (7; errno is left as the system
 * set it) and "Key file's first line is longer than 4096 bytes" (8, found
 * after reading 4098 bytes at most, so a huge file costs no more than a short
 * one), checked before the key text's own. */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_tokens_from_file(ostrel_tokens** tokens,
                                                                 const char* path, unsigned flags);

/* Wipes the key-derived state and releases the handle. Null does nothing. */
OSTREL_TOKENS_API void OSTREL_TOKENS_CALL ostrel_tokens_free(ostrel_tokens* tokens);

/* The capacity, zero included, that ostrel_encrypt needs for a text of
 * text_bytes bytes: twice its padded length, plus one; 0 for the empty text
 * and for a text too long to take, which ostrel_encrypt refuses before it
 * looks at the capacity. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_token_capacity(size_t text_bytes);

/* The capacity, zero included, that ostrel_decrypt needs for a token of
 * token_chars characters: token_chars / 2 + 1; 0 when it is too long to
 * take. Decrypt works in the caller's buffer, so it needs all of it. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_text_capacity(size_t token_chars);

/* Writes the token of the text_bytes bytes at `text` to `token`, zero-
 * terminated, and its length (without the zero) to *token_length.
 * Checks, in order: null handle, token or token_length (1), null text (9),
 * then strict: empty (11), too long (12), a NUL byte (13), a text whose
 * length is a multiple of 8 and whose last byte is 1 to 7 (14); lenient: too
 * long (12), a NUL byte (13), empty (20). Then the capacity, which must be
 * ostrel_token_capacity(text_bytes) (21). */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_encrypt(const ostrel_tokens* tokens,
                                                        const char* text, size_t text_bytes,
                                                        char* token, size_t capacity,
                                                        size_t* token_length);

/* Writes the text of the token_chars characters at `token` to `text`, zero-
 * terminated, and its length (without the zero) to *text_length.
 * Checks, in order: null handle, text or text_length (1), null token (10),
 * then strict: empty (15), too long (17), not a multiple of 16 (16), a
 * character other than 0-9 and a-f (18); lenient: too long (17), a length
 * that is not 16k or 16k + 1 with k > 0 (20). Then the capacity, which must
 * be ostrel_text_capacity(token_chars) since the buffer is the work area
 * (21), and strict only: a zero byte anywhere in the decrypted blocks (19;
 * a genuine token's text and padding hold none). */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_decrypt(const ostrel_tokens* tokens,
                                                        const char* token, size_t token_chars,
                                                        char* text, size_t capacity,
                                                        size_t* text_length);

/* Turns a token made under `from` into the token of the same text under
 * `to`, written to `new_token` as ostrel_encrypt writes it. The text never
 * leaves the library and is wiped. Checks: null handles, new_token or
 * new_token_length (1), null token (10), then decrypt's checks under `from`
 * (where the capacity needed is token_chars + 1, since the buffer is the work
 * area) and encrypt's under `to`. */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_rekey(const ostrel_tokens* from,
                                                      const ostrel_tokens* to, const char* token,
                                                      size_t token_chars, char* new_token,
                                                      size_t capacity, size_t* new_token_length);

/* The exact message of a status; "Unknown status" for any other value. The
 * text is static: never free it. */
OSTREL_TOKENS_API const char* OSTREL_TOKENS_CALL ostrel_strerror(int status);

/* The library's version, such as "1.1.0". Static text. */
OSTREL_TOKENS_API const char* OSTREL_TOKENS_CALL ostrel_version(void);

#ifdef __cplusplus
}
#endif

#endif
