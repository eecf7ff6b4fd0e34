/* SPDX-License-Identifier: MIT */
/* What the files of the extension share: the calls a Tokens object makes,
 * its refusals, and the bulk calls that run them over many inputs. */
#ifndef OSTREL_RUBY_H
#define OSTREL_RUBY_H

#include <ruby.h>
#include <stddef.h>

#include "kit/kit.h"
#include "ostrel/tokens.h"

/* Calls on inputs this long leave the GVL to other threads; shorter ones
 * take less time than leaving it and taking it back. */
#define OSTREL_RB_RELEASE_FROM (64 * 1024)

/* One operation of the C interface, a handle's or a keyring's: one of the
 * kit's, or a keyring's attribution, whose result is the key's index. */
typedef struct ostrel_rb_call {
    ostrel_kit_call kit;
    int attributing;
} ostrel_rb_call;

/* Whether the call's results are texts (binary Strings). */
int ostrel_rb_makes_texts(const ostrel_rb_call* call);

/* The call of `kind` (a Symbol: :encrypt, :decrypt, :rekey, :attribute) on
 * `self`, a Tokens or a Keyring, to `new_tokens` rekeying a Tokens. */
ostrel_rb_call ostrel_rb_call_of(VALUE self, VALUE kind, VALUE new_tokens);

/* The capacity the single call needs for an input of `bytes` bytes; 0 for
 * an input too long, which the call itself then refuses. */
size_t ostrel_rb_room(const ostrel_rb_call* call, size_t bytes);

/* The single call; never raises, needs no GVL. */
int ostrel_rb_run(const ostrel_rb_call* call, const char* in, size_t in_length, char* out,
                  size_t capacity, size_t* length);

/* A new, empty String for the call's results: binary for texts, US-ASCII
 * for tokens. */
VALUE ostrel_rb_result_string(const ostrel_rb_call* call, size_t capacity);

/* The call's result of `length` bytes at `out`: a String, binary for texts
 * and US-ASCII for tokens, or the key's index, attributing. */
VALUE ostrel_rb_result(const ostrel_rb_call* call, const char* out, size_t length);

/* Raises the Ostrel::Error (Ostrel::KeyTextError for a key) of `status`,
 * NoMemoryError for no memory. `where` is null, or "item" or "line" with
 * `at` the failing item's index or line number, which then starts the
 * message and sets #index or #line. */
NORETURN(void ostrel_rb_raise(int status, const char* where, size_t at));

/* The handle of a keyed Tokens object; raises TypeError for anything else. */
const ostrel_tokens* ostrel_rb_handle(VALUE tokens);

/* The ring of a Keyring; raises TypeError for anything else. */
const ostrel_keyring* ostrel_rb_ring(VALUE keyring);

/* The single call on the bytes of `input`, off the GVL when it is long. */
VALUE ostrel_rb_call_single(const ostrel_rb_call* call, VALUE input);

/* Refuses dup, clone and Marshal.dump of the class's objects: a copy would
 * hold a key a second time, out of its holder's sight. */
void ostrel_rb_refuse_copies(VALUE klass);

/* Defines the private bulk methods of a class whose objects make calls. */
void ostrel_rb_define_bulk(VALUE klass);

/* Defines Ostrel::Keyring under `module`. */
void ostrel_rb_define_keyring(VALUE module);

#endif
