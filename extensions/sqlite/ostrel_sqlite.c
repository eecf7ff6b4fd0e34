/* SPDX-License-Identifier: MIT */
/* The SQLite extension: ostrel_encrypt(x), ostrel_decrypt(x),
 * ostrel_decrypt_blob(x) and ostrel_key_check(), and for a move between two
 * keys ostrel_key_of(x), ostrel_decrypt(x, mixed), ostrel_rekey(x) and
 * ostrel_tokens_of(x): a thin layer over the C interface.
 *
 * The keys are read once, when a connection loads the extension: the key
 * from OSTREL_KEY or the file OSTREL_KEY_FILE names, the old key (for
 * attribution) from OSTREL_OLD_KEY or OSTREL_OLD_KEY_FILE, and the texts'
 * class of attribution from OSTREL_TEXTS (any, utf8 or printable); loading
 * fails with the C interface's message when one cannot be used. The functions are deterministic and
 * direct-only: a schema's views, triggers, CHECK constraints and generated columns cannot call
 * them, so a database file from elsewhere cannot make this connection decrypt its data.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <stdlib.h>
#include <string.h>

#include "kit/kit.h"
#include "ostrel_glue.h"

/* The keys of one load, shared by its functions: the key's handle, and the
 * keyring of the key and, when one is given, the old key, under the class of
 * attribution, with the handles of that class it was made of (null without a
 * class: then it was made of the two handles). */
typedef struct SharedKey {
    ostrel_tokens* tokens;
    ostrel_tokens* old_tokens;
    ostrel_tokens* class_tokens[2];
    ostrel_keyring* ring;
    int has_old_key;
    int users;
} SharedKey;

/* Called once for each function registered with the key. A connection is
 * closed, and its functions replaced, by one thread at a time. */
static void release_key(void* data) {
    SharedKey* key = data;
    if (--key->users == 0) {
        ostrel_keyring_free(key->ring);
        ostrel_tokens_free(key->class_tokens[0]);
        ostrel_tokens_free(key->class_tokens[1]);
        ostrel_tokens_free(key->old_tokens);
        ostrel_tokens_free(key->tokens);
        sqlite3_free(key);
    }
}

static const SharedKey* keys_of(sqlite3_context* context) {
    return (const SharedKey*)sqlite3_user_data(context);
}

static const ostrel_tokens* key_of(sqlite3_context* context) {
    return keys_of(context)->tokens;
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

/* Runs `call` on argv[0] in a buffer of its capacity, and hands the result
 * to SQLite as `kind` says; NULL gives NULL. */
static void transform_argument(sqlite3_context* context, sqlite3_value** argv,
                               const ostrel_kit_call* call, enum ResultKind kind) {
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
    capacity = ostrel_kit_capacity(ostrel_kit_capacity_of(call, input_length));
    output = sqlite3_malloc64(capacity);
    if (output == NULL) {
        sqlite3_result_error_nomem(context);
        return;
    }
    status = ostrel_kit_run(call, input, input_length, output, capacity, &output_length, NULL);
    if (status != OSTREL_OK) {
        sqlite3_free(output);
        report(context, status);
    } else if (kind == AS_TEXT && !is_utf8((const unsigned char*)output, output_length)) {
        ostrel_kit_wipe(output, output_length);
        sqlite3_free(output);
        sqlite3_result_error(context, OSTREL_TEXT_NOT_IN_ENCODING("ostrel_decrypt_blob"), -1);
    } else if (kind == AS_BLOB) {
        sqlite3_result_blob64(context, output, output_length, sqlite3_free);
    } else {
        sqlite3_result_text64(context, output, output_length, sqlite3_free, SQLITE_UTF8);
    }
}

static void run_function(sqlite3_context* context, sqlite3_value** argv,
                         ostrel_kit_operation operation, enum ResultKind kind) {
    const SharedKey* keys = keys_of(context);
    const ostrel_kit_call call = {operation, keys->tokens, NULL, keys->ring};
    transform_argument(context, argv, &call, kind);
}

static void encrypt_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    run_function(context, argv, OSTREL_KIT_ENCRYPT, AS_TOKEN);
}

/* ostrel_decrypt(x), and ostrel_decrypt(x, mixed): with mixed true, the
 * token attributed between the key and the old key. */
static void decrypt_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const int mixed = argc == 2 && sqlite3_value_int(argv[1]) != 0;
    run_function(context, argv, mixed ? OSTREL_KIT_RING_DECRYPT : OSTREL_KIT_DECRYPT, AS_TEXT);
}

static void decrypt_blob_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    run_function(context, argv, OSTREL_KIT_DECRYPT, AS_BLOB);
}

/* The token under the key: unchanged when it is already the key's, the same
 * text's token when it is the old key's; any other is refused. */
static void rekey_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    if (!keys_of(context)->has_old_key) {
        sqlite3_result_error(context,
                             "ostrel_rekey needs the old key: OSTREL_OLD_KEY or "
                             "OSTREL_OLD_KEY_FILE was not set when the extension was loaded",
                             -1);
        return;
    }
    run_function(context, argv, OSTREL_KIT_RING_REKEY, AS_TOKEN);
}

/* For `SELECT ostrel_key_of(c), count(*) FROM t GROUP BY 1`: which key
 * reads the token, "key" or "old_key", or "ambiguous", "none" or
 * "malformed"; NULL gives NULL, and other failures are errors. */
static void key_of_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    static const char* const names[] = {"key", "old_key"};
    size_t length;
    const char* token;
    size_t index;
    int status;
    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        return;
    }
    token = argument_bytes(argv[0], &length);
    status = ostrel_keyring_attribute(keys_of(context)->ring, token, length, &index);
    if (status == OSTREL_OK) {
        sqlite3_result_text(context, names[index], -1, SQLITE_STATIC);
    } else if (status == OSTREL_E_AMBIGUOUS) {
        sqlite3_result_text(context, "ambiguous", -1, SQLITE_STATIC);
    } else if (status == OSTREL_E_UNDER_NO_KEY) {
        sqlite3_result_text(context, "none", -1, SQLITE_STATIC);
    } else if (ostrel_status_is_malformed_token(status)) {
        sqlite3_result_text(context, "malformed", -1, SQLITE_STATIC);
    } else {
        report(context, status);
    }
}

/* The text's tokens under the key and the old key, as a JSON array, for
 * look-ups while a column holds both:
 * `WHERE c IN (SELECT value FROM json_each(ostrel_tokens_of(?)))`. */
static void tokens_of_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const SharedKey* keys = keys_of(context);
    const ostrel_tokens* handles[2];
    size_t count = 0;
    size_t text_length;
    const char* text;
    size_t token_capacity;
    char* json;
    size_t used = 0;
    size_t i;
    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        return;
    }
    /* The ring's handles, so that a text outside the class is refused. */
    handles[count++] = keys->class_tokens[0] != NULL ? keys->class_tokens[0] : keys->tokens;
    if (keys->has_old_key) {
        handles[count++] = keys->class_tokens[1] != NULL ? keys->class_tokens[1] : keys->old_tokens;
    }
    text = argument_bytes(argv[0], &text_length);
    token_capacity = ostrel_kit_capacity(ostrel_token_capacity(text_length));
    /* ["t1","t2"]: each token, its quotes and comma, the brackets. */
    json = sqlite3_malloc64(count * (token_capacity + 3) + 2);
    if (json == NULL) {
        sqlite3_result_error_nomem(context);
        return;
    }
    json[used++] = '[';
    for (i = 0; i < count; ++i) {
        size_t length;
        int status;
        json[used++] = '"';
        status =
            ostrel_encrypt(handles[i], text, text_length, json + used, token_capacity, &length);
        if (status != OSTREL_OK) {
            sqlite3_free(json);
            report(context, status);
            return;
        }
        used += length;
        json[used++] = '"';
        json[used++] = i + 1 < count ? ',' : ']';
    }
    sqlite3_result_text64(context, json, used, sqlite3_free, SQLITE_UTF8);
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
    {"ostrel_decrypt", 2, decrypt_function},
    {"ostrel_key_of", 1, key_of_function},
    {"ostrel_rekey", 1, rekey_function},
    {"ostrel_tokens_of", 1, tokens_of_function},
};

/* Makes *tokens, with `flags`, from the key text in the variable `name` or
 * the key file that the variable `file_name` names; *given says whether
 * either is set. Neither is "Key text is not set", unless the key is
 * `optional`: then *tokens stays null. Fails with a message naming the
 * variable. */
static int handle_from(const char* name, const char* file_name, int optional, unsigned flags,
                       ostrel_tokens** tokens, int* given, char** message) {
    const char* text = getenv(name);
    const char* path = getenv(file_name);
    int status;
    *tokens = NULL;
    *given = text != NULL || path != NULL;
    if (text != NULL && path != NULL) {
        *message = sqlite3_mprintf("Set %s or %s, not both", name, file_name);
        return SQLITE_ERROR;
    }
    if (optional && !*given) {
        return SQLITE_OK;
    }
    status = path != NULL ? ostrel_tokens_from_file(tokens, path, flags)
                          : ostrel_tokens_new(tokens, text, text != NULL ? strlen(text) : 0, flags);
    if (status != OSTREL_OK) {
        /* OSTREL_KEY's message stays as it has always been. */
        *message = path == NULL && strcmp(name, "OSTREL_KEY") == 0
                       ? sqlite3_mprintf("%s", ostrel_strerror(status))
                       : sqlite3_mprintf("%s: %s", path != NULL ? file_name : name,
                                         ostrel_strerror(status));
        return status == OSTREL_E_NO_MEMORY ? SQLITE_NOMEM : SQLITE_ERROR;
    }
    return SQLITE_OK;
}

/* The class of attribution that OSTREL_TEXTS names; unset is any. */
static int texts_class(unsigned* flags, char** message) {
    const char* texts = getenv("OSTREL_TEXTS");
    if (texts == NULL || strcmp(texts, "any") == 0) {
        *flags = 0;
    } else if (strcmp(texts, "utf8") == 0) {
        *flags = OSTREL_TEXTS_UTF8;
    } else if (strcmp(texts, "printable") == 0) {
        *flags = OSTREL_TEXTS_PRINTABLE;
    } else {
        *message = sqlite3_mprintf("OSTREL_TEXTS must be any, utf8 or printable");
        return SQLITE_ERROR;
    }
    return SQLITE_OK;
}

/* Whether two handles hold the same key, by their key check values. */
static int same_key(const ostrel_tokens* one, const ostrel_tokens* other) {
    char values[2][OSTREL_KEY_CHECK_CAPACITY];
    size_t length;
    return ostrel_key_check(one, values[0], sizeof values[0], &length) == OSTREL_OK &&
           ostrel_key_check(other, values[1], sizeof values[1], &length) == OSTREL_OK &&
           memcmp(values[0], values[1], sizeof values[0]) == 0;
}

/* Reads the keys into `key`: its handles, and its keyring of the key and the
 * old key under the class of attribution. Under a class, a key file is read
 * once for the handle and once for the ring's handle of that class (kept for
 * ostrel_tokens_of); a file changed in between is refused, so that both
 * always hold one key. */
static int load_keys(SharedKey* key, char** message) {
    ostrel_tokens** class_handles = key->class_tokens;
    const ostrel_tokens* members[2];
    unsigned flags;
    int given;
    int result = texts_class(&flags, message);
    int status;
    if (result == SQLITE_OK) {
        result = handle_from("OSTREL_KEY", "OSTREL_KEY_FILE", 0, 0, &key->tokens, &given, message);
    }
    if (result == SQLITE_OK) {
        result = handle_from("OSTREL_OLD_KEY", "OSTREL_OLD_KEY_FILE", 1, 0, &key->old_tokens,
                             &key->has_old_key, message);
    }
    members[0] = key->tokens;
    members[1] = key->old_tokens;
    /* A class asks for handles of its own, the keys read again. */
    if (result == SQLITE_OK && flags != 0) {
        result = handle_from("OSTREL_KEY", "OSTREL_KEY_FILE", 0, flags, &class_handles[0], &given,
                             message);
        if (result == SQLITE_OK && key->has_old_key) {
            result = handle_from("OSTREL_OLD_KEY", "OSTREL_OLD_KEY_FILE", 1, flags,
                                 &class_handles[1], &given, message);
        }
        if (result == SQLITE_OK &&
            (!same_key(key->tokens, class_handles[0]) ||
             (key->has_old_key && !same_key(key->old_tokens, class_handles[1])))) {
            *message = sqlite3_mprintf("A key file changed while the extension was loading");
            result = SQLITE_ERROR;
        }
        members[0] = class_handles[0];
        members[1] = class_handles[1];
    }
    if (result == SQLITE_OK) {
        status = ostrel_keyring_new(&key->ring, members, key->has_old_key ? 2 : 1, 0);
        if (status != OSTREL_OK) {
            *message = sqlite3_mprintf("%s", ostrel_strerror(status));
            result = status == OSTREL_E_NO_MEMORY ? SQLITE_NOMEM : SQLITE_ERROR;
        }
    }
    return result;
}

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
    memset(key, 0, sizeof *key);
    key->users = 1;
    status = load_keys(key, error_message);
    if (status != SQLITE_OK) {
        release_key(key);
        return status;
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
