/* SPDX-License-Identifier: MIT */
/* The values that 1.1.0's ostrel/tokens.h gave its macros: a program built
 * against 1.1.0 passes these, so they never change. The
 * abi.values_of_1_1_0_kept test compiles this file against the headers of
 * the tree. */
#include <ostrel/tokens.h>

#define KEPT(name, value) _Static_assert((name) == (value), #name " is " #value " in 1.1.0")

KEPT(OSTREL_LENIENT, 1u);
KEPT(OSTREL_OK, 0);
KEPT(OSTREL_E_NULL_ARGUMENT, 1);
KEPT(OSTREL_E_BAD_FLAGS, 2);
KEPT(OSTREL_E_KEY_NOT_SET, 3);
KEPT(OSTREL_E_KEY_SHORT, 4);
KEPT(OSTREL_E_KEY_NUL, 5);
KEPT(OSTREL_E_KEY_BOM, 6);
KEPT(OSTREL_E_KEY_FILE, 7);
KEPT(OSTREL_E_KEY_LINE_LONG, 8);
KEPT(OSTREL_E_TEXT_NULL, 9);
KEPT(OSTREL_E_TOKEN_NULL, 10);
KEPT(OSTREL_E_TEXT_EMPTY, 11);
KEPT(OSTREL_E_TEXT_LONG, 12);
KEPT(OSTREL_E_TEXT_NUL, 13);
KEPT(OSTREL_E_NOT_WHOLE, 14);
KEPT(OSTREL_E_TOKEN_EMPTY, 15);
KEPT(OSTREL_E_TOKEN_LENGTH, 16);
KEPT(OSTREL_E_TOKEN_LONG, 17);
KEPT(OSTREL_E_NOT_HEX, 18);
KEPT(OSTREL_E_TOKEN_TEXT_NUL, 19);
KEPT(OSTREL_E_BUFFER_LENGTH, 20);
KEPT(OSTREL_E_TOO_SMALL, 21);
KEPT(OSTREL_E_NO_MEMORY, 22);
