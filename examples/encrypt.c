/* SPDX-License-Identifier: MIT */
/* The C interface: a handle keyed once from OSTREL_KEY, one text in, its
 * token out, and the token read back.
 *
 *     cc encrypt.c $(pkg-config --cflags --libs ostrel-tokens) -o encrypt
 *     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters ./encrypt 'Hello, world'
 */
#include <stdio.h>
#include <string.h>

#include <ostrel/tokens.h>

static int fail(int status) {
    fprintf(stderr, "encrypt: %s\n", ostrel_strerror(status));
    return 1;
}

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Hello, world";
    ostrel_tokens* tokens;
    int status = ostrel_tokens_from_env(&tokens, 0);
    if (status != OSTREL_OK) {
        return fail(status);
    }
    char token[OSTREL_TOKEN_CAPACITY(64)]; /* for texts of up to 64 bytes */
    char back[OSTREL_TEXT_CAPACITY(sizeof token - 1)];
    size_t token_length = 0;
    size_t back_length = 0;
    status = ostrel_encrypt(tokens, text, strlen(text), token, sizeof token, &token_length);
    if (status == OSTREL_OK) {
        status = ostrel_decrypt(tokens, token, token_length, back, sizeof back, &back_length);
    }
    ostrel_tokens_free(tokens);
    if (status != OSTREL_OK) {
        return fail(status);
    }
    printf("%s\n", token);
    return strcmp(back, text) == 0 ? 0 : 1;
}
