/* SPDX-License-Identifier: MIT */
/* What the database extensions share over the C interface: the same glue,
 * and the one message of theirs that the C interface has no status for. */
#ifndef OSTREL_EXTENSIONS_GLUE_H
#define OSTREL_EXTENSIONS_GLUE_H

#include <stddef.h>

#include "ostrel/tokens.h"

/* Whether a keyring call's status says the token is malformed: one of the
 * strict token checks (15 to 18) that tokens.h names for attribution and
 * counts apart in the keyring records calls' sizes. */
static inline int ostrel_status_is_malformed_token(int status) {
    switch (status) {
        case OSTREL_E_TOKEN_EMPTY:
        case OSTREL_E_TOKEN_LENGTH:
        case OSTREL_E_TOKEN_LONG:
        case OSTREL_E_NOT_HEX:
            return 1;
        default:
            return 0;
    }
}

/* A decrypted text that the database cannot hold as text is refused with
 * this message, which names the function that returns its bytes instead and
 * shows none of them: a message may reach a log. */
#define OSTREL_TEXT_NOT_IN_ENCODING(bytes_function) \
    "Token's text is not valid in the database's encoding; " bytes_function " returns its bytes"

#endif
