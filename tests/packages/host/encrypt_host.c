/* SPDX-License-Identifier: MIT */
/* Prints the token of each argument, one a line, made through the C
 * interface keyed from OSTREL_KEY. */
#include <ostrel/tokens.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    ostrel_tokens* tokens;
    int status = ostrel_tokens_from_env(&tokens, 0);
    for (int i = 1; status == OSTREL_OK && i < argc; ++i) {
        const size_t length = strlen(argv[i]);
        const size_t capacity = ostrel_token_capacity(length);
        char* token = malloc(capacity ? capacity : 1);
        size_t token_length;
        status = token ? ostrel_encrypt(tokens, argv[i], length, token, capacity, &token_length)
                       : OSTREL_E_NO_MEMORY;
        if (status == OSTREL_OK) {
            printf("%s\n", token);
        }
        free(token);
    }
    ostrel_tokens_free(tokens);
    if (status != OSTREL_OK) {
        fprintf(stderr, "encrypt_host: %s\n", ostrel_strerror(status));
        return 1;
    }
    return 0;
}
