/* SPDX-License-Identifier: MIT */
/* The SQLite extension: ostrel_encrypt(x), ostrel_decrypt(x),
 * ostrel_decrypt_blob(x) and ostrel_key_check(), a thin layer over the C
 * interface.
 *
 * The key is read from OSTREL_KEY once, when a connection loads the
 * extension; loading fails with the C interface's message when it cannot be
 * used. The functions are deterministic and direct-only: a schema's views,
 * triggers, CHECK constraints and generated columns cannot call them, so a
 * database file from elsewhere cannot make this connection decrypt its data.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "ostrel_glue.h"

/* One handle, shared by the functions of one load. */
typedef struct SharedKey {
    ostrel_tokens* tokens;
    int users;
} SharedKey;

/* Called once for each function registered with the key. A connection is
 * closed, and its functions replaced, by one thread at a time. */
static void release_key(void* data) {
    SharedKey* key = data;
    if (--key->users == 0) {
        ostrel_tokens_free(key->tokens);
        sqlite3_free(key);
    }
}

static const ostrel_tokens* key_of(sqlite3_context* context) {
    return ((const SharedKey*)sqlite3_user_data(context))->tokens;
}

static void report(sqlite3_context* context, int status) {
    if (status == OSTREL_E_NO_MEMORY) {
        sqlite3_result_error_nomem(context);
    } else {
        sqlite3_result_error(context, ostrel_strerror(status), -1);
    }
}

/* A text's bytes as they are stored; a number as its text, as SQLite's own
 * text functions take it. */
static const char* argument_bytes(sqlite3_value* value, size_t* length) {
    const char* bytes = sqlite3_value_type(value) == SQLITE_BLOB
                            ? (const char*)sqlite3_value_blob(value)
                            : (const char*)sqlite3_value_text(value);
    *length = (size_t)sqlite3_value_bytes(value);
    /* An empty blob has no pointer; the C interface wants one. */
    return bytes != NULL ? bytes : "";
}

typedef size_t(OSTREL_TOKENS_CALL* CapacityOf)(size_t);

/* What a result is given to SQLite as: a token (ASCII text), a decrypted
 * text, which must be valid UTF-8 (the functions' encoding, in which SQLite
 * takes their text and from which it converts it to the database's), or a
 * blob of the text's bytes. */
enum ResultKind { AS_TOKEN, AS_TEXT, AS_BLOB };

/* The length of the UTF-8 sequence that `lead` starts, or 0 for a byte no
 * sequence starts with. */
static size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        return 4;
    }
    return 0;
}

/* The range a sequence's second byte must lie in: narrower after E0, ED,
 * F0 and F4, so that no overlong form, no surrogate and nothing beyond
 * U+10FFFF passes (RFC 3629). */
static int second_byte_fits(unsigned char lead, unsigned char second) {
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead == 0xe0) {
        low = 0xa0;
    } else if (lead == 0xed) {
        high = 0x9f;
    } else if (lead == 0xf0) {
        low = 0x90;
    } else if (lead == 0xf4) {
        high = 0x8f;
    }
    return second >= low && second <= high;
}

static int is_utf8(const unsigned char* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        size_t size = sequence_length(bytes[i]);
        size_t k;
        if (size == 0 || size > length - i ||
            (size > 1 && !second_byte_fits(bytes[i], bytes[i + 1]))) {
            return 0;
        }
        for (k = 2; k < size; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80) {
                return 0;
            }
        }
        i += size;
    }
    return 1;
}

/* A text refused after decryption is wiped before its buffer goes back. */
static void wipe(char* bytes, size_t length) {
    volatile char* byte = bytes;
    while (length-- > 0) {
        *byte++ = 0;
    }
}

/* Turns argv[0] with `transform` in a buffer of its capacity, and hands the
 * result to SQLite as `kind` says; NULL gives NULL. */
static void transform_argument(sqlite3_context* context, sqlite3_value** argv, Transform transform,
                               CapacityOf capacity_of, enum ResultKind kind) {
    size_t input_length;
    const char* input;
    size_t capacity;
    char* output;
    size_t output_length;
    int status;

    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        return;
    }
    input = argument_bytes(argv[0], &input_length);
    capacity = usable_capacity(capacity_of(input_length));
    output = sqlite3_malloc64(capacity);
    if (output == NULL) {
        sqlite3_result_error_nomem(context);
        return;
    }
    status = transform(key_of(context), input, input_length, output, capacity, &output_length);
    if (status != OSTREL_OK) {
        sqlite3_free(output);
        report(context, status);
    } else if (kind == AS_TEXT && !is_utf8((const unsigned char*)output, output_length)) {
        wipe(output, output_length);
        sqlite3_free(output);
        sqlite3_result_error(context, OSTREL_TEXT_NOT_IN_ENCODING("ostrel_decrypt_blob"), -1);
    } else if (kind == AS_BLOB) {
        sqlite3_result_blob64(context, output, output_length, sqlite3_free);
    } else {
        sqlite3_result_text64(context, output, output_length, sqlite3_free, SQLITE_UTF8);
    }
}

static void encrypt_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    transform_argument(context, argv, ostrel_encrypt, ostrel_token_capacity, AS_TOKEN);
}

static void decrypt_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    transform_argument(context, argv, ostrel_decrypt, ostrel_text_capacity, AS_TEXT);
}

static void decrypt_blob_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    transform_argument(context, argv, ostrel_decrypt, ostrel_text_capacity, AS_BLOB);
}

static void key_check_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    char value[OSTREL_KEY_CHECK_CAPACITY];
    size_t length;
    int status = ostrel_key_check(key_of(context), value, sizeof value, &length);
    (void)argc;
    (void)argv;
    if (status != OSTREL_OK) {
        report(context, status);
    } else {
        sqlite3_result_text(context, value, (int)length, SQLITE_TRANSIENT);
    }
}

typedef void (*ScalarFunction)(sqlite3_context*, int, sqlite3_value**);

static const struct {
    const char* name;
    int arguments;
    ScalarFunction function;
} functions[] = {
    {"ostrel_encrypt", 1, encrypt_function},
    {"ostrel_decrypt", 1, decrypt_function},
    {"ostrel_decrypt_blob", 1, decrypt_blob_function},
    {"ostrel_key_check", 0, key_check_function},
};

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int sqlite3_ostrel_init(sqlite3* db, char** error_message, const sqlite3_api_routines* api) {
    /* Deterministic for the query planner; direct-only, so a schema cannot call them. */
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    SharedKey* key;
    size_t i;
    int status;

    SQLITE_EXTENSION_INIT2(api);
    key = sqlite3_malloc(sizeof *key);
    if (key == NULL) {
        return SQLITE_NOMEM;
    }
    key->users = 1;
    status = ostrel_tokens_from_env(&key->tokens, 0);
    if (status != OSTREL_OK) {
        *error_message = sqlite3_mprintf("%s", ostrel_strerror(status));
        release_key(key);
        return SQLITE_ERROR;
    }
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
        int result;
        ++key->users;
        result = sqlite3_create_function_v2(db, functions[i].name, functions[i].arguments, flags,
                                            key, functions[i].function, NULL, NULL, release_key);
        if (result != SQLITE_OK) {
            release_key(key);
            return result;
        }
    }
    release_key(key);
    return SQLITE_OK;
}
