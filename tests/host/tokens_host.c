/* SPDX-License-Identifier: MIT */
/* A C99 host of the installed C interface: the key from OSTREL_KEY, a token
 * of a known text, its decryption and rekeying, the strict refusals and one
 * handle shared by threads; given a key file holding the same key text, a
 * handle from it too. Prints the token, then the refusals' messages; exits 0
 * when everything came out right. */
#define _POSIX_C_SOURCE 200809L

#include <ostrel/tokens.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

/* Makes one handle from the environment and one from a literal key, takes a text through
   encryption, decryption and rekeying, then checks that bad input is refused with the expected
   status. After that, threads encrypt through one shared handle and compare their tokens with a
   reference made beforehand. Failed checks add to a count that decides the exit status, so later
   checks still run; only a missing handle ends the run early. */
#define TEXT "hello from a host"
#define THREADS 4

/* Needs no lock: expect runs on the main thread alone, and encrypt_many counts in its own struct. */
static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "tokens_host: %s\n", what);
        ++failures;
    }
}

/* Prints the message of a call that must be refused with `status`. */
static void expect_refusal(int got, int status) {
    expect(got == status, ostrel_strerror(status));
    printf("%d %s\n", got, ostrel_strerror(got));
}

struct shared {
    const ostrel_tokens* tokens;
    const char* token;
    /* Each thread has its own struct, so this is written without a lock and read after the join. */
    int mismatches;
};

static void* encrypt_many(void* argument) {
    struct shared* shared = argument;
    char token[64];
    size_t length = 0;
    int i;
    for (i = 0; i < 2000; ++i) {
        /* strcmp runs only after OSTREL_OK, so a failed call's buffer is not read as a token. */
        if (ostrel_encrypt(shared->tokens, TEXT, strlen(TEXT), token, sizeof token, &length) !=
                OSTREL_OK ||
            strcmp(token, shared->token) != 0) {
            ++shared->mismatches;
        }
    }
    return NULL;
}

int main(int argc, char** argv) {
    ostrel_tokens* tokens = NULL;
    ostrel_tokens* other = NULL;
    ostrel_tokens* from_file = NULL;
    ostrel_tokens* refused = NULL;
    char token[64], text[64], moved[64], back[64], again[64];
    size_t length = 0;
    pthread_t threads[THREADS];
    struct shared shared[THREADS];
    int i;

    expect(ostrel_tokens_from_env(&tokens, 0) == OSTREL_OK, "no handle from OSTREL_KEY");
    expect(ostrel_tokens_new(&other, "AnotherKeyTextOfThirtyTwoLetters", 32, 0) == OSTREL_OK,
           "no handle from a key text");
    if (tokens == NULL || other == NULL) {
        return 1;
    }
    /* The 17 bytes are padded to 24, three blocks of 8; two digits a byte make 48, and the NUL
       makes 49. */
    expect(ostrel_token_capacity(strlen(TEXT)) == 49, "token capacity");
    expect(ostrel_encrypt(tokens, TEXT, strlen(TEXT), token, sizeof token, &length) == OSTREL_OK &&
               length == 48,
           "encrypt");
    printf("%s\n", token);
    expect(ostrel_decrypt(tokens, token, length, text, sizeof text, &length) == OSTREL_OK &&
               strcmp(text, TEXT) == 0,
           "decrypt");
    /* The second rekey takes the length the first one wrote, so the && order matters. */
    expect(
        ostrel_rekey(tokens, other, token, strlen(token), moved, sizeof moved, &length) ==
                OSTREL_OK &&
            ostrel_rekey(other, tokens, moved, length, back, sizeof back, &length) == OSTREL_OK &&
            strcmp(back, token) == 0 && strcmp(moved, token) != 0,
        "rekey there and back");

    if (argc > 1) {
        expect(ostrel_tokens_from_file(&from_file, argv[1], OSTREL_LENIENT) == OSTREL_OK &&
                   ostrel_encrypt(from_file, TEXT, strlen(TEXT), again, sizeof again, &length) ==
                       OSTREL_OK &&
                   strcmp(again, token) == 0,
               "the key file's handle makes another token");
        ostrel_tokens_free(from_file);
    }
    expect_refusal(ostrel_encrypt(tokens, "", 0, token, sizeof token, &length),
                   OSTREL_E_TEXT_EMPTY);
    expect_refusal(ostrel_encrypt(tokens, "abcdefg\3", 8, token, sizeof token, &length),
                   OSTREL_E_NOT_WHOLE);
    expect_refusal(
        ostrel_decrypt(tokens, "73a1b6f4df1224bdb48ed4b1c52067daf", 33, text, sizeof text, &length),
        OSTREL_E_TOKEN_LENGTH);
    /* 16 characters pass the length check, so it is the uppercase digits that are refused. */
    expect_refusal(ostrel_decrypt(tokens, "73A1B6F4DF1224BD", 16, text, sizeof text, &length),
                   OSTREL_E_NOT_HEX);
    /* 48 bytes hold the digits but not the NUL; the call still sets length, which the next check
       reads. */
    expect_refusal(ostrel_encrypt(tokens, TEXT, strlen(TEXT), token, 48, &length),
                   OSTREL_E_TOO_SMALL);
    expect(length == 49, "too small names the capacity needed");
    expect_refusal(ostrel_tokens_new(&refused, "short", 5, 0), OSTREL_E_KEY_SHORT);
    expect(refused == NULL, "a refused handle is null");

    for (i = 0; i < THREADS; ++i) {
        shared[i].tokens = tokens;
        shared[i].token = "";
        shared[i].mismatches = 0;
    }
    /* The refused calls above had token as their output buffer, so the reference is made afresh
       before any thread reads it. */
    ostrel_encrypt(tokens, TEXT, strlen(TEXT), token, sizeof token, &length);
    for (i = 0; i < THREADS; ++i) {
        shared[i].token = token;
        expect(pthread_create(&threads[i], NULL, encrypt_many, &shared[i]) == 0, "thread");
    }
    for (i = 0; i < THREADS; ++i) {
        pthread_join(threads[i], NULL);
        expect(shared[i].mismatches == 0, "a thread's tokens differ");
    }
    /* Freed after the joins, because the threads encrypt through this handle. */
    ostrel_tokens_free(tokens);
    ostrel_tokens_free(other);
    return failures == 0 ? 0 : 1;
}
