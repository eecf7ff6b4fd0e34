/* SPDX-License-Identifier: MIT */
/* The statuses of Ostrel's C interface (tokens.h includes this header): what
 * every call returns, OSTREL_OK or the reason it refused, each with one
 * fixed English message and one name. Values are only ever appended, never
 * renumbered; a binding that meets a value it does not know should treat it
 * as a failure and show ostrel_strerror's message. Compiles as C99 and as
 * C++11 and later; the functions here are static text, safe from any thread. */
#ifndef OSTREL_STATUS_H
#define OSTREL_STATUS_H

#include "ostrel/export.h"

#ifdef __cplusplus
extern "C" {
#endif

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
#define OSTREL_E_OVERLAP 23        /* "Input and output overlap" */
#define OSTREL_E_TEXT_DELIMITER 24 /* "Text holds the record delimiter" */
#define OSTREL_E_BAD_DELIMITER 25  /* "Delimiter is a hex digit" */
#define OSTREL_E_TEXT_CLASS 26     /* "Text is outside the handle's text class" */
#define OSTREL_E_TOKEN_TEXT_CLASS 27 /* "Token's text is outside the handle's text class" (as 19) \
                                      */
#define OSTREL_E_KEY_TWICE 28        /* "Keyring holds one key twice" (a key status) */
#define OSTREL_E_UNDER_NO_KEY 29     /* "Token reads under none of the keys" */
#define OSTREL_E_AMBIGUOUS 30        /* "Token reads under more than one key" */
#define OSTREL_E_BAD_KEYRING 31      /* "Keyring needs 1 to 16 strict handles of one text class" */
#define OSTREL_E_INPUT_CHANGED 32    /* "Input changed during the call" */

/* The exact message of a status; "Unknown status" for any other value. The
 * text is static: never free it. */
OSTREL_TOKENS_API const char* OSTREL_TOKENS_CALL ostrel_strerror(int status);

/* The name of a status as this header spells it, such as
 * "OSTREL_E_TOKEN_LENGTH" ("OSTREL_OK" for 0), for error codes that a
 * binding shows; null for a value that is no status. Static text. */
OSTREL_TOKENS_API const char* OSTREL_TOKENS_CALL ostrel_status_name(int status);

/* 1 when the status says that a key text or key file cannot be used
 * (OSTREL_E_KEY_NOT_SET to OSTREL_E_KEY_LINE_LONG, OSTREL_E_KEY_TWICE, and
 * any key status appended later), 0 for every other value. Bindings raise their key error
 * for these. */
OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_status_is_key_error(int status);

#ifdef __cplusplus
}
#endif

#endif
