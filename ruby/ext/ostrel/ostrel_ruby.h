/* SPDX-License-Identifier: MIT */
/* What the files of the extension share: the calls a Tokens object makes,
 * its refusals, and the bulk calls that run them over many inputs. */
#ifndef OSTREL_RUBY_H
#define OSTREL_RUBY_H

#include <ruby.h>
#include <stddef.h>

#include "ostrel/tokens.h"

/* Calls on inputs this long leave the GVL to other threads; shorter ones
 * take less time than leaving it and taking it back. */
#define OSTREL_RB_RELEASE_FROM (64 * 1024)

/* One operation of the C interface, on one input or on records. */
typedef enum ostrel_rb_kind { OSTREL_RB_ENCRYPT, OSTREL_RB_DECRYPT, OSTREL_RB_REKEY } ostrel_rb_kind;

typedef struct ostrel_rb_call {
    ostrel_rb_kind kind;
    const ostrel_tokens* tokens;
    const ostrel_tokens* to; /* the new key's handle, rekeying */
} ostrel_rb_call;

/* The capacity the single call needs for an input of `bytes` bytes; 0 for
 * an input too long, which the call itself then refuses. */
size_t ostrel_rb_room(const ostrel_rb_call* call, size_t bytes);

/* The single call; never raises, needs no GVL. */
int ostrel_rb_run(const ostrel_rb_call* call, const char* in, size_t in_length, char* out,
                  size_t capacity, size_t* length);

/* The records call, lines ending in "\n"; never raises, needs no GVL. */
int ostrel_rb_run_lines(const ostrel_rb_call* call, const char* in, size_t in_length, char* out,
                        size_t capacity, size_t* length, ostrel_records_result* result);

/* A new, empty String for the call's results: binary for texts, US-ASCII
 * for tokens. */
VALUE ostrel_rb_result_string(const ostrel_rb_call* call, size_t capacity);

/* Raises the Ostrel::Error (Ostrel::KeyTextError for a key) of `status`,
 * NoMemoryError for no memory. `where` is null, or "item" or "line" with
 * `at` the failing item's index or line number, which then starts the
 * message and sets #index or #line. */
NORETURN(void ostrel_rb_raise(int status, const char* where, size_t at));

/* The handle of a keyed Tokens object; raises TypeError for anything else. */
const ostrel_tokens* ostrel_rb_handle(VALUE tokens);

/* Defines the private bulk methods of Ostrel::Tokens. */
void ostrel_rb_define_bulk(VALUE tokens_class);

#endif
