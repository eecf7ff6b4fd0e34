/* SPDX-License-Identifier: MIT */
/* What the extension's files share: its classes, its refusals, and the calls
 * of Tokens, Keyring and the php.ini functions over the kit's table of
 * operations (kit/include/kit/kit.h). */
#ifndef PHP_OSTREL_H
#define PHP_OSTREL_H

#include "php.h"

#include "kit/kit.h"
#include "ostrel/tokens.h"

extern zend_class_entry* ostrel_tokens_ce;
extern zend_class_entry* ostrel_keyring_ce;

/* Every refusal is an Ostrel\Exception (Ostrel\KeyException for a key
 * status) whose code is the C interface's status and whose message is its
 * exact message; `where` ("item 3", "line 7") goes before it for one record
 * of many. */
zend_class_entry* ostrel_exception_class_of(int status);
void ostrel_throw_status(int status);
void ostrel_throw_status_at(int status, const char* where_format, size_t where);

/* The handle of a Tokens object, or null with an Error thrown for one whose
 * constructor never ran to its end. */
const ostrel_tokens* ostrel_handle_of(zval* tokens);

/* The ring of a Keyring object, or null with an Error thrown, as above. */
const ostrel_keyring* ostrel_ring_of(zval* keyring);

/* One call: the kit's operation with its keys, or the keyring's
 * attribution, which gives the key's index and writes no output. */
typedef struct ostrel_php_call {
    ostrel_kit_call kit;
    bool attribute;
} ostrel_php_call;

ostrel_php_call ostrel_tokens_call(ostrel_kit_operation operation, const ostrel_tokens* tokens,
                                   const ostrel_tokens* to);
ostrel_php_call ostrel_ring_call(ostrel_kit_operation operation, const ostrel_keyring* ring);

/* The call on one string: its result in return_value, or its refusal
 * thrown. */
void ostrel_return_one(const ostrel_php_call* call, const zend_string* input, zval* return_value);

/* The call on every string of `items`: the results under their keys, in
 * their order. A failing item gives null with `null_on_error`, and otherwise
 * throws "item N: " (its position from 0, never its key, which may be a
 * text) and the message; an item that is not a string throws a TypeError
 * naming argument `items_argument`. */
void ostrel_return_many(const ostrel_php_call* call, HashTable* items, uint32_t items_argument,
                        bool null_on_error, zval* return_value);

/* The call on every record of `data`, each ended by "\n", through the kit's
 * records driver, into one string. The first failing record throws "line N: "
 * (from 1) and the message, and no output is left. */
void ostrel_return_lines(const ostrel_php_call* call, const zend_string* data, zval* return_value);

/* The threads a call over `length` bytes of records asks for. */
unsigned ostrel_lines_threads(size_t length);

/* Ostrel\Keyring's handlers for its class, registered by the module's
 * start-up. */
void ostrel_keyring_register(zend_class_entry* ce);

#endif
