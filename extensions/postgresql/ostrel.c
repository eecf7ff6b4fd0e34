/* SPDX-License-Identifier: MIT */
/* The ostrel extension: tokens in SQL, a thin layer over the C interface.
 *
 * Keys come from files named by three settings: ostrel.key_file,
 * ostrel.new_key_file (the target of ostrel_rekey) and ostrel.old_key_file
 * (the key that tokens may still be under while a column moves to
 * ostrel.key_file's). Each process keys at its first call and reads the
 * files again after every reload of the server's
 * configuration, at its next query; a file that cannot be used then leaves the
 * old key in place and is reported as a WARNING that names the path in the
 * server log only. The key text never appears in a setting, a message or the
 * log.
 *
 * Parallel workers read the files themselves, and a file may have changed
 * since their leader read it. So a leader tells its workers, through hidden
 * settings that PostgreSQL hands to each worker, a fingerprint of every key
 * it uses, and a worker whose file holds another key refuses the query
 * rather than use it.
 *
 * Which key a token is under is the C interface's keyring attribution,
 * between ostrel.key_file's key and ostrel.old_key_file's, for the text
 * class that ostrel.texts names; nothing here decides it.
 *
 * The C interface never throws and never longjmps: it returns statuses, so
 * every ereport happens here, after the library has returned and with no
 * handle half made. It starts no threads.
 */
#include "postgres.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/parallel.h"
#include "access/xact.h"
#include "catalog/pg_class.h"
#include "catalog/pg_type.h"
#include "common/cryptohash.h"
#include "common/sha2.h"
#include "executor/executor.h"
#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/guc.h"
#include "utils/lsyscache.h"
#include "utils/timestamp.h"

#include "kit/kit.h"
#include "ostrel_glue.h"
#include "ostrel_key_file_rule.h"

PG_MODULE_MAGIC;

void _PG_init(void);

PG_FUNCTION_INFO_V1(ostrel_encrypt_text);
PG_FUNCTION_INFO_V1(ostrel_encrypt_bytea);
PG_FUNCTION_INFO_V1(ostrel_decrypt_text);
PG_FUNCTION_INFO_V1(ostrel_decrypt_bytea);
PG_FUNCTION_INFO_V1(ostrel_rekey_text);
PG_FUNCTION_INFO_V1(ostrel_key_check_text);
PG_FUNCTION_INFO_V1(ostrel_new_key_check_text);
PG_FUNCTION_INFO_V1(ostrel_key_of_text);
PG_FUNCTION_INFO_V1(ostrel_decrypt_mixed_text);
PG_FUNCTION_INFO_V1(ostrel_rekey_mixed_text);
PG_FUNCTION_INFO_V1(ostrel_tokens_of_text);
PG_FUNCTION_INFO_V1(ostrel_rekey_table_check);

/* The settings. */
static char* key_file_setting = NULL;
static char* new_key_file_setting = NULL;
static char* old_key_file_setting = NULL;
static bool lenient_setting = false;
static int texts_setting = 0; /* a TextClass */

/* The classes of texts that attribution tells keys apart by: ostrel.texts. */
typedef enum TextClass { TEXTS_ANY, TEXTS_UTF8, TEXTS_PRINTABLE, TEXT_CLASSES } TextClass;

static const struct config_enum_entry texts_options[] = {
    {"any", TEXTS_ANY, false},
    {"utf8", TEXTS_UTF8, false},
    {"printable", TEXTS_PRINTABLE, false},
    {NULL, 0, false},
};

/* The handles each key is read into: strict and lenient for the functions
 * of one key, and one strict handle of each text class for attribution. */
typedef enum HandleKind {
    HANDLE_STRICT,
    HANDLE_LENIENT,
    HANDLE_UTF8,
    HANDLE_PRINTABLE,
    HANDLE_KINDS
} HandleKind;

static const unsigned handle_flags[HANDLE_KINDS] = {
    [HANDLE_STRICT] = 0u,
    [HANDLE_LENIENT] = OSTREL_LENIENT,
    [HANDLE_UTF8] = OSTREL_TEXTS_UTF8,
    [HANDLE_PRINTABLE] = OSTREL_TEXTS_PRINTABLE,
};

static const HandleKind class_handles[TEXT_CLASSES] = {
    [TEXTS_ANY] = HANDLE_STRICT,
    [TEXTS_UTF8] = HANDLE_UTF8,
    [TEXTS_PRINTABLE] = HANDLE_PRINTABLE,
};

/* Why a key file was refused, beyond what the C interface says of it. */
typedef enum FileRefusal {
    FILE_ACCEPTED,
    FILE_NOT_REGULAR,
    FILE_NOT_OWNED,
    FILE_GROUP_OR_OTHERS,
    FILE_FOLDER_OPEN_TO_OTHERS,
    FILE_SWAPPED,
    FILE_CHANGED_WHILE_READ,
    FILE_CHANGED_SINCE_LEADER,
    FILE_LEADER_UNKNOWN,
} FileRefusal;

static const char* const refusal_messages[] = {
    [FILE_ACCEPTED] = NULL,
    [FILE_NOT_REGULAR] = OSTREL_KEY_FILE_NOT_REGULAR_MESSAGE,
    [FILE_NOT_OWNED] = "Key file is not owned by the database server's user",
    [FILE_GROUP_OR_OTHERS] = OSTREL_KEY_FILE_GROUP_OR_OTHERS_MESSAGE,
    [FILE_FOLDER_OPEN_TO_OTHERS] = OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS_MESSAGE,
    [FILE_SWAPPED] = OSTREL_KEY_FILE_SWAPPED_MESSAGE,
    [FILE_CHANGED_WHILE_READ] = "Key file changed while it was read",
    [FILE_CHANGED_SINCE_LEADER] = "Key file changed during a parallel query",
    [FILE_LEADER_UNKNOWN] = "Key of the parallel operation's leader is unknown",
};

/* The outcome of reading one key file: a status of the C interface, or a
 * refusal of ours, with the errno of a file that could not be read. */
typedef struct KeyOutcome {
    int status;
    FileRefusal refusal;
    int file_errno;
} KeyOutcome;

/* A key's fingerprint: the first 8 bytes of SHA-256 over its token of a
 * fixed text, in hex. It tells keys apart, yet it is no token: nothing in a
 * table matches it, and it gives away no more of the key than any token. */
#define FINGERPRINT_BYTES 8
typedef struct Fingerprint {
    char hex[2 * FINGERPRINT_BYTES + 1];
} Fingerprint;

/* What a leader publishes for a key it does not have. */
static const char no_key[] = "none";

/* One key, as every kind of handle of the same key text. */
typedef struct Key {
    ostrel_tokens* handles[HANDLE_KINDS]; /* all null, or all set */
    Fingerprint fingerprint;
} Key;

static bool has_key(const Key* key) {
    return key->handles[HANDLE_STRICT] != NULL;
}

typedef struct KeySlot {
    const char* setting;        /* the setting's name */
    char** path;                /* its value */
    const char* leader_setting; /* where a leader publishes the fingerprint */
    char** leader_fingerprint;  /* its value: a fingerprint, no_key, or empty */
    Key key;
    KeyOutcome outcome; /* why there are no handles */
} KeySlot;

static char* key_leader_setting = NULL;
static char* new_key_leader_setting = NULL;
static char* old_key_leader_setting = NULL;

static KeySlot key_slot = {.setting = "ostrel.key_file",
                           .path = &key_file_setting,
                           .leader_setting = "ostrel.key_fingerprint",
                           .leader_fingerprint = &key_leader_setting};
static KeySlot new_key_slot = {.setting = "ostrel.new_key_file",
                               .path = &new_key_file_setting,
                               .leader_setting = "ostrel.new_key_fingerprint",
                               .leader_fingerprint = &new_key_leader_setting};
static KeySlot old_key_slot = {.setting = "ostrel.old_key_file",
                               .path = &old_key_file_setting,
                               .leader_setting = "ostrel.old_key_fingerprint",
                               .leader_fingerprint = &old_key_leader_setting};
static KeySlot* const slots[] = {&key_slot, &new_key_slot, &old_key_slot};

/* The keyrings of ostrel.key_file's key and ostrel.old_key_file's, one for
 * each text class, made when first used and dropped when the keys are read
 * again. */
static ostrel_keyring* rings[TEXT_CLASSES];

/* Whether this process has read its key files, and at which reload. */
static bool keys_read = false;
static TimestampTz keys_read_at_reload;

static ExecutorStart_hook_type previous_executor_start = NULL;

/* Key trouble is configuration; a bad argument is a parameter value; a token
 * that decrypts to something no text can be is data; the rest is ours. */
static int sqlstate_of(int status) {
    if (ostrel_status_is_key_error(status))
        return ERRCODE_CONFIG_FILE_ERROR;
    switch (status) {
        case OSTREL_E_TEXT_EMPTY:
        case OSTREL_E_TEXT_LONG:
        case OSTREL_E_TEXT_NUL:
        case OSTREL_E_NOT_WHOLE:
        case OSTREL_E_TOKEN_EMPTY:
        case OSTREL_E_TOKEN_LENGTH:
        case OSTREL_E_TOKEN_LONG:
        case OSTREL_E_NOT_HEX:
        case OSTREL_E_BUFFER_LENGTH:
        case OSTREL_E_OVERLAP:
        case OSTREL_E_TEXT_CLASS:
            return ERRCODE_INVALID_PARAMETER_VALUE;
        case OSTREL_E_TOKEN_TEXT_NUL:
        case OSTREL_E_TOKEN_TEXT_CLASS:
        case OSTREL_E_UNDER_NO_KEY:
        case OSTREL_E_AMBIGUOUS:
            return ERRCODE_DATA_EXCEPTION;
        case OSTREL_E_BAD_KEYRING:
            return ERRCODE_CONFIG_FILE_ERROR;
        case OSTREL_E_NO_MEMORY:
            return ERRCODE_OUT_OF_MEMORY;
        default:
            return ERRCODE_INTERNAL_ERROR;
    }
}

/* What ostrel_key_of calls a token that the keyring attributes to no key,
 * by the status it gives; NULL for a failure that is no answer. */
static const char* attribution_name(int status) {
    switch (status) {
        case OSTREL_E_AMBIGUOUS:
            return "ambiguous";
        case OSTREL_E_UNDER_NO_KEY:
            return "none";
        default:
            return ostrel_status_is_malformed_token(status) ? "malformed" : NULL;
    }
}

static void check_status(int status) {
    if (status != OSTREL_OK)
        ereport(ERROR, (errcode(sqlstate_of(status)), errmsg("%s", ostrel_strerror(status))));
}

static const char* outcome_message(const KeyOutcome* outcome) {
    if (outcome->refusal != FILE_ACCEPTED)
        return refusal_messages[outcome->refusal];
    return ostrel_strerror(outcome->status);
}

/* Ours for the shared rule's refusal (not OSTREL_KEY_FILE_UNREADABLE). */
static FileRefusal file_refusal(ostrel_key_file_refusal refusal) {
    switch (refusal) {
        case OSTREL_KEY_FILE_NOT_REGULAR:
            return FILE_NOT_REGULAR;
        case OSTREL_KEY_FILE_NOT_OWNED:
            return FILE_NOT_OWNED;
        case OSTREL_KEY_FILE_GROUP_OR_OTHERS:
            return FILE_GROUP_OR_OTHERS;
        case OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS:
            return FILE_FOLDER_OPEN_TO_OTHERS;
        case OSTREL_KEY_FILE_SWAPPED:
            return FILE_SWAPPED;
        default:
            return FILE_ACCEPTED;
    }
}

/* False only when memory runs out. */
static bool fingerprint_of(const ostrel_tokens* tokens, Fingerprint* fingerprint) {
    static const char label[] = "ostrel key fingerprint";
    static const char probe[] = "key mark";
    char token[17];
    size_t length;
    uint8 digest[PG_SHA256_DIGEST_LENGTH];
    pg_cryptohash_ctx* hash;
    bool made;

    if (ostrel_encrypt(tokens, probe, 8, token, sizeof token, &length) != OSTREL_OK)
        return false;
    hash = pg_cryptohash_create(PG_SHA256);
    made = hash != NULL && pg_cryptohash_init(hash) == 0 &&
           pg_cryptohash_update(hash, (const uint8*)label, sizeof label) == 0 &&
           pg_cryptohash_update(hash, (const uint8*)token, length) == 0 &&
           pg_cryptohash_final(hash, digest, sizeof digest) == 0;
    pg_cryptohash_free(hash);
    if (made) {
        hex_encode((const char*)digest, FINGERPRINT_BYTES, fingerprint->hex);
        fingerprint->hex[2 * FINGERPRINT_BYTES] = '\0';
    }
    return made;
}

static void drop_key(Key* key) {
    for (int kind = 0; kind < HANDLE_KINDS; kind++) {
        ostrel_tokens_free(key->handles[kind]);
        key->handles[kind] = NULL;
    }
}

/* Every handle holds one key, unless the file changed between their reads;
 * `key` takes the fingerprint. */
static KeyOutcome check_one_key(Key* key) {
    KeyOutcome outcome = {OSTREL_OK, FILE_ACCEPTED, 0};

    if (!fingerprint_of(key->handles[HANDLE_STRICT], &key->fingerprint))
        outcome.status = OSTREL_E_NO_MEMORY;
    for (int kind = HANDLE_STRICT + 1;
         kind < HANDLE_KINDS && outcome.status == OSTREL_OK && outcome.refusal == FILE_ACCEPTED;
         kind++) {
        Fingerprint other;

        if (!fingerprint_of(key->handles[kind], &other))
            outcome.status = OSTREL_E_NO_MEMORY;
        else if (strcmp(key->fingerprint.hex, other.hex) != 0)
            outcome.refusal = FILE_CHANGED_WHILE_READ;
    }
    return outcome;
}

/* Reads the key file at `path` into `key`, by the rule PostgreSQL applies to
 * its SSL key file: a regular file of the server's own user (never root's:
 * the server does not run as root) that nobody else may open, judged on the
 * descriptor every handle reads. Never raises an error: it runs at reloads,
 * where the old key must survive. */
static KeyOutcome read_key_file(const char* path, Key* key) {
    KeyOutcome outcome = {OSTREL_OK, FILE_ACCEPTED, 0};
    ostrel_key_file_refusal refusal;
    int fd;

    for (int kind = 0; kind < HANDLE_KINDS; kind++)
        key->handles[kind] = NULL;
    if (path == NULL || path[0] == '\0') {
        outcome.status = OSTREL_E_KEY_NOT_SET;
        return outcome;
    }
    fd = ostrel_key_file_open(path, false, &refusal);
    if (refusal == OSTREL_KEY_FILE_UNREADABLE) {
        outcome.status = OSTREL_E_KEY_FILE;
        outcome.file_errno = errno;
        return outcome;
    }
    outcome.refusal = file_refusal(refusal);
    if (outcome.refusal != FILE_ACCEPTED)
        return outcome;

    errno = 0;
    for (int kind = 0; kind < HANDLE_KINDS && outcome.status == OSTREL_OK; kind++) {
        if (lseek(fd, 0, SEEK_SET) != 0)
            outcome.status = OSTREL_E_KEY_FILE;
        else
            outcome.status = ostrel_tokens_from_fd(&key->handles[kind], fd, handle_flags[kind]);
    }
    outcome.file_errno = errno;
    close(fd);
    if (outcome.status == OSTREL_OK)
        outcome = check_one_key(key);
    if (outcome.status != OSTREL_OK || outcome.refusal != FILE_ACCEPTED)
        drop_key(key);
    return outcome;
}

/* What a leader tells its workers of the key in `slot`. */
static const char* leader_value(const KeySlot* slot) {
    return has_key(&slot->key) ? slot->key.fingerprint.hex : no_key;
}

/* A parallel worker keeps the key it read only if it is its leader's: an
 * unknown or another key would make tokens that the leader's do not match. */
static void hold_to_leader(const KeySlot* slot, Key* key, KeyOutcome* outcome) {
    const char* leader = *slot->leader_fingerprint;

    if (!IsParallelWorker() || !has_key(key))
        return;
    if (leader == NULL || leader[0] == '\0')
        outcome->refusal = FILE_LEADER_UNKNOWN;
    else if (strcmp(leader, key->fingerprint.hex) != 0)
        outcome->refusal = FILE_CHANGED_SINCE_LEADER;
    else
        return;
    drop_key(key);
}

static void warn_kept_key(const KeySlot* slot, const KeyOutcome* outcome) {
    const char* message = outcome_message(outcome);

    errno = outcome->file_errno;
    if (outcome->status == OSTREL_E_KEY_FILE && outcome->file_errno != 0)
        ereport(WARNING, (errcode(ERRCODE_CONFIG_FILE_ERROR),
                          errmsg("%s: %s; the previous key stays in use", slot->setting, message),
                          errdetail_log("Key file \"%s\": %m.", *slot->path)));
    else
        ereport(WARNING, (errcode(ERRCODE_CONFIG_FILE_ERROR),
                          errmsg("%s: %s; the previous key stays in use", slot->setting, message),
                          errdetail_log("Key file \"%s\".", *slot->path)));
}

/* Keys `slot` from its file. At a reload, a file that cannot be used keeps
 * the key the slot already has; an empty setting always takes it away. */
static void refresh_slot(KeySlot* slot, bool at_reload) {
    Key key;
    KeyOutcome outcome = read_key_file(*slot->path, &key);
    bool unset = *slot->path == NULL || (*slot->path)[0] == '\0';

    hold_to_leader(slot, &key, &outcome);
    if (!has_key(&key) && !unset && at_reload && has_key(&slot->key)) {
        warn_kept_key(slot, &outcome);
        return;
    }
    drop_key(&slot->key);
    slot->key = key;
    slot->outcome = outcome;
}

static void drop_rings(void) {
    for (int class = 0; class < TEXT_CLASSES; class ++) {
        ostrel_keyring_free(rings[class]);
        rings[class] = NULL;
    }
}

/* Reads the key files at the first call, and again after every reload. */
static void refresh_keys(void) {
    bool at_reload = keys_read;

    if (keys_read && keys_read_at_reload == PgReloadTime)
        return;
    drop_rings();
    for (size_t i = 0; i < lengthof(slots); i++)
        refresh_slot(slots[i], at_reload);
    keys_read = true;
    keys_read_at_reload = PgReloadTime;
}

/* Sets the fingerprint settings to the keys in use, for the parallel
 * workers that this process may start. They are settings, so a transaction
 * that fails takes them back: hence at every query. */
static void publish_keys(void) {
    for (size_t i = 0; i < lengthof(slots); i++) {
        const KeySlot* slot = slots[i];
        const char* published = *slot->leader_fingerprint;

        if (published == NULL || strcmp(published, leader_value(slot)) != 0)
            SetConfigOption(slot->leader_setting, leader_value(slot), PGC_SUSET, PGC_S_SESSION);
    }
}

/* Only this extension sets the fingerprints: a leader to its own keys', and
 * PostgreSQL, for a new parallel worker, to its leader's. */
static bool check_leader_value(const KeySlot* slot, const char* value, GucSource source) {
    if (source == PGC_S_DEFAULT || InitializingParallelWorker)
        return true;
    if (keys_read && strcmp(value, leader_value(slot)) == 0)
        return true;
    GUC_check_errdetail("%s is set by the extension itself.", slot->leader_setting);
    return false;
}

static bool check_key_leader(char** value, void** extra, GucSource source) {
    (void)extra;
    return check_leader_value(&key_slot, *value, source);
}

static bool check_new_key_leader(char** value, void** extra, GucSource source) {
    (void)extra;
    return check_leader_value(&new_key_slot, *value, source);
}

static bool check_old_key_leader(char** value, void** extra, GucSource source) {
    (void)extra;
    return check_leader_value(&old_key_slot, *value, source);
}

/* Even those who may read other superuser-only settings do not see them. */
static const char* show_leader_value(void) {
    return "(not shown)";
}

/* Rereads the keys at the first query after a reload, so that a file that
 * cannot be used is reported then, not at some later call; before a
 * parallel plan, reads them if need be, so that the leader has keys to
 * publish before its workers start. Workers read theirs at their first
 * call, and hold them to their leader's. */
static void ostrel_executor_start(QueryDesc* query, int eflags) {
    bool parallel =
        query->plannedstmt->parallelModeNeeded && (eflags & EXEC_FLAG_EXPLAIN_ONLY) == 0;

    if (!IsParallelWorker()) {
        if (keys_read || parallel)
            refresh_keys();
        if (keys_read && !IsInParallelMode())
            publish_keys();
    }
    if (previous_executor_start)
        previous_executor_start(query, eflags);
    else
        standard_ExecutorStart(query, eflags);
}

/* The handle of `kind` in `slot`, or an error naming why the slot has
 * none. The path goes to the server log only: the settings are for
 * superusers' eyes. */
static const ostrel_tokens* slot_handle_of(const KeySlot* slot, HandleKind kind) {
    const KeyOutcome* outcome = &slot->outcome;
    const char* path = *slot->path ? *slot->path : "";

    if (has_key(&slot->key))
        return slot->key.handles[kind];

    errno = outcome->file_errno;
    if (outcome->refusal == FILE_CHANGED_SINCE_LEADER)
        ereport(ERROR, (errcode(ERRCODE_CONFIG_FILE_ERROR), errmsg("%s", outcome_message(outcome)),
                        errdetail("The query's leader read the file named by %s before it changed.",
                                  slot->setting),
                        errhint("Reload the configuration and run the query again."),
                        errdetail_log("Key file \"%s\" named by %s.", path, slot->setting)));
    if (outcome->refusal == FILE_LEADER_UNKNOWN)
        ereport(ERROR,
                (errcode(ERRCODE_CONFIG_FILE_ERROR), errmsg("%s", outcome_message(outcome)),
                 errdetail("Its leader published no fingerprint of the key in %s.", slot->setting),
                 errhint("Run it without parallel workers.")));
    if (path[0] == '\0')
        ereport(ERROR, (errcode(ERRCODE_CONFIG_FILE_ERROR), errmsg("%s", outcome_message(outcome)),
                        errdetail("%s is empty.", slot->setting),
                        errhint("Set %s to the path of a key file and reload the configuration.",
                                slot->setting)));
    if (outcome->status == OSTREL_E_KEY_FILE && outcome->file_errno != 0)
        ereport(ERROR, (errcode(ERRCODE_CONFIG_FILE_ERROR), errmsg("%s", outcome_message(outcome)),
                        errdetail("The file named by %s cannot be used.", slot->setting),
                        errdetail_log("Key file \"%s\" named by %s: %m.", path, slot->setting)));
    ereport(ERROR, (errcode(ERRCODE_CONFIG_FILE_ERROR), errmsg("%s", outcome_message(outcome)),
                    errdetail("The file named by %s cannot be used.", slot->setting),
                    errdetail_log("Key file \"%s\" named by %s.", path, slot->setting)));
    pg_unreachable();
}

/* The handle of `slot` for the current ostrel.lenient. */
static const ostrel_tokens* slot_handle(const KeySlot* slot) {
    return slot_handle_of(slot, lenient_setting ? HANDLE_LENIENT : HANDLE_STRICT);
}

static const ostrel_tokens* current_key(void) {
    refresh_keys();
    return slot_handle(&key_slot);
}

static const ostrel_tokens* current_new_key(void) {
    refresh_keys();
    return slot_handle(&new_key_slot);
}

/* The result of the kit's `operation` on the `length` bytes at `bytes`, in
 * a new varlena of the capacity the call needs; raises its failure. */
static struct varlena* run_call(ostrel_kit_operation operation, const ostrel_tokens* tokens,
                                const ostrel_tokens* to, const ostrel_keyring* ring,
                                const char* bytes, size_t length) {
    const ostrel_kit_call call = {operation, tokens, to, ring};
    size_t capacity = ostrel_kit_capacity(ostrel_kit_capacity_of(&call, length));
    struct varlena* result = palloc(VARHDRSZ + capacity);
    size_t result_length;

    check_status(
        ostrel_kit_run(&call, bytes, length, VARDATA(result), capacity, &result_length, NULL));
    SET_VARSIZE(result, VARHDRSZ + result_length);
    return result;
}

/* The call on the bytes of `value`, a text or bytea. */
static struct varlena* run_on(ostrel_kit_operation operation, const ostrel_tokens* tokens,
                              const ostrel_tokens* to, const ostrel_keyring* ring,
                              const struct varlena* value) {
    return run_call(operation, tokens, to, ring, VARDATA_ANY(value), VARSIZE_ANY_EXHDR(value));
}

static text* encrypt_bytes(const char* bytes, size_t length) {
    return run_call(OSTREL_KIT_ENCRYPT, current_key(), NULL, NULL, bytes, length);
}

/* The text of `token`, not yet checked against the database's encoding. */
static struct varlena* decrypt_token(const text* token) {
    return run_on(OSTREL_KIT_DECRYPT, current_key(), NULL, NULL, token);
}

Datum ostrel_encrypt_text(PG_FUNCTION_ARGS) {
    text* plain = PG_GETARG_TEXT_PP(0);

    PG_RETURN_TEXT_P(encrypt_bytes(VARDATA_ANY(plain), VARSIZE_ANY_EXHDR(plain)));
}

Datum ostrel_encrypt_bytea(PG_FUNCTION_ARGS) {
    bytea* plain = PG_GETARG_BYTEA_PP(0);

    PG_RETURN_TEXT_P(encrypt_bytes(VARDATA_ANY(plain), VARSIZE_ANY_EXHDR(plain)));
}

/* `plain` as text, or an error when the database's encoding cannot hold
 * it. The message names no byte of the text: it would reach the log. */
static text* text_in_encoding(struct varlena* plain) {
    if (!pg_verifymbstr(VARDATA(plain), (int)(VARSIZE(plain) - VARHDRSZ), true)) {
        ostrel_kit_wipe(VARDATA(plain), VARSIZE(plain) - VARHDRSZ);
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION),
                        errmsg("%s", OSTREL_TEXT_NOT_IN_ENCODING("ostrel_decrypt_bytea")),
                        errdetail("The database's encoding is %s.", GetDatabaseEncodingName())));
    }
    return plain;
}

Datum ostrel_decrypt_text(PG_FUNCTION_ARGS) {
    PG_RETURN_TEXT_P(text_in_encoding(decrypt_token(PG_GETARG_TEXT_PP(0))));
}

Datum ostrel_decrypt_bytea(PG_FUNCTION_ARGS) {
    PG_RETURN_BYTEA_P(decrypt_token(PG_GETARG_TEXT_PP(0)));
}

/* The token of the same text under ostrel.new_key_file's key. */
static text* rekey_token(const text* token) {
    const ostrel_tokens* from = current_key();

    return run_on(OSTREL_KIT_REKEY, from, current_new_key(), NULL, token);
}

Datum ostrel_rekey_text(PG_FUNCTION_ARGS) {
    PG_RETURN_TEXT_P(rekey_token(PG_GETARG_TEXT_PP(0)));
}

static bool old_key_set(void) {
    return old_key_file_setting != NULL && old_key_file_setting[0] != '\0';
}

/* The keys that attribution tells apart, in ring order: ostrel.key_file's
 * (the primary: writers' and the rekey's target), then ostrel.old_key_file's
 * when it is set; their handles of the class ostrel.texts names, or the
 * lenient ones under ostrel.lenient, which a keyring refuses. Returns how
 * many there are. */
#define RING_KEYS 2
static size_t ring_handles(const ostrel_tokens* handles[RING_KEYS]) {
    HandleKind kind = lenient_setting ? HANDLE_LENIENT : class_handles[texts_setting];
    size_t count = 0;

    refresh_keys();
    handles[count++] = slot_handle_of(&key_slot, kind);
    if (old_key_set())
        handles[count++] = slot_handle_of(&old_key_slot, kind);
    return count;
}

/* The names ostrel_key_of gives the keys, in ring order. */
static const char* const ring_key_names[RING_KEYS] = {"key", "old_key"};

static void refuse_ring(int status) {
    if (status == OSTREL_E_KEY_TWICE)
        ereport(ERROR, (errcode(sqlstate_of(status)), errmsg("%s", ostrel_strerror(status)),
                        errdetail("ostrel.key_file and ostrel.old_key_file hold the same key."),
                        errhint("Point ostrel.old_key_file at the key the tokens were made under "
                                "before, or empty it, and reload the configuration.")));
    if (status == OSTREL_E_BAD_KEYRING && lenient_setting)
        ereport(ERROR, (errcode(sqlstate_of(status)), errmsg("%s", ostrel_strerror(status)),
                        errdetail("ostrel.lenient is on; telling keys apart needs strict reading."),
                        errhint("RESET ostrel.lenient.")));
    check_status(status);
}

/* The keyring of the current keys and text class. */
static const ostrel_keyring* current_ring(void) {
    const ostrel_tokens* handles[RING_KEYS];
    size_t count = ring_handles(handles);
    ostrel_keyring* ring = NULL;
    int status;

    if (!lenient_setting && rings[texts_setting] != NULL)
        return rings[texts_setting];
    status = ostrel_keyring_new(&ring, handles, count, 0);
    if (status != OSTREL_OK)
        refuse_ring(status);
    rings[texts_setting] = ring;
    return ring;
}

/* The name of the key that `token` is attributed to; NULL with the status
 * when the ring attributes it to none. */
static const char* key_name_of(const text* token, int* status) {
    size_t index = SIZE_MAX;

    *status = ostrel_keyring_attribute(current_ring(), VARDATA_ANY(token), VARSIZE_ANY_EXHDR(token),
                                       &index);
    return *status == OSTREL_OK ? ring_key_names[index] : NULL;
}

/* For `SELECT ostrel_key_of(c), count(*) FROM t GROUP BY 1`: "key",
 * "old_key", "ambiguous", "none" or "malformed". Other failures raise. */
Datum ostrel_key_of_text(PG_FUNCTION_ARGS) {
    int status;
    const char* name = key_name_of(PG_GETARG_TEXT_PP(0), &status);

    if (name == NULL)
        name = attribution_name(status);
    if (name == NULL)
        check_status(status);
    PG_RETURN_TEXT_P(cstring_to_text(name));
}

Datum ostrel_decrypt_mixed_text(PG_FUNCTION_ARGS) {
    text* token = PG_GETARG_TEXT_PP(0);

    if (!PG_GETARG_BOOL(1))
        PG_RETURN_TEXT_P(text_in_encoding(decrypt_token(token)));
    PG_RETURN_TEXT_P(
        text_in_encoding(run_on(OSTREL_KIT_RING_DECRYPT, NULL, NULL, current_ring(), token)));
}

Datum ostrel_rekey_mixed_text(PG_FUNCTION_ARGS) {
    text* token = PG_GETARG_TEXT_PP(0);

    if (!PG_GETARG_BOOL(1))
        PG_RETURN_TEXT_P(rekey_token(token));
    PG_RETURN_TEXT_P(run_on(OSTREL_KIT_RING_REKEY, NULL, NULL, current_ring(), token));
}

/* The text's tokens under every key of the ring, in its order, for
 * `WHERE c = ANY(ostrel_tokens_of($1))` while a column holds both. */
Datum ostrel_tokens_of_text(PG_FUNCTION_ARGS) {
    text* plain = PG_GETARG_TEXT_PP(0);
    const ostrel_tokens* handles[RING_KEYS];
    Datum tokens[RING_KEYS];
    size_t count;

    (void)current_ring(); /* the keys as attribution takes them: two, and apart */
    count = ring_handles(handles);
    for (size_t i = 0; i < count; i++)
        tokens[i] = PointerGetDatum(run_on(OSTREL_KIT_ENCRYPT, handles[i], NULL, NULL, plain));
    PG_RETURN_ARRAYTYPE_P(construct_array(tokens, (int)count, TEXTOID, -1, false, TYPALIGN_INT));
}

/* What ostrel_rekey_table needs before its first batch: its own
 * transactions, a class that tells the keys apart, both keys, and a text
 * column of an ordinary table. */
Datum ostrel_rekey_table_check(PG_FUNCTION_ARGS) {
    Oid table = PG_GETARG_OID(0);
    const char* column = NameStr(*PG_GETARG_NAME(1));
    char kind;
    AttrNumber number;
    Oid type;

    if (IsTransactionBlock() || IsSubTransaction())
        ereport(ERROR, (errcode(ERRCODE_ACTIVE_SQL_TRANSACTION),
                        errmsg("ostrel_rekey_table cannot run inside a transaction block"),
                        errdetail("It commits each batch on its own.")));
    if (texts_setting == TEXTS_ANY)
        ereport(ERROR,
                (errcode(ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE),
                 errmsg("ostrel_rekey_table needs ostrel.texts to name the class of the texts"),
                 errdetail("Under ostrel.texts = any, most tokens read under both keys."),
                 errhint("Set ostrel.texts to utf8 or printable, a class that every text of the "
                         "column belongs to.")));
    if (!old_key_set())
        ereport(ERROR, (errcode(ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE),
                        errmsg("ostrel_rekey_table needs ostrel.old_key_file"),
                        errdetail("ostrel.old_key_file is empty."),
                        errhint("Set it to the key file of the tokens to rekey, point "
                                "ostrel.key_file at the new key, and reload the configuration.")));
    (void)current_ring();

    kind = get_rel_relkind(table);
    if (kind != RELKIND_RELATION)
        ereport(ERROR, (errcode(ERRCODE_WRONG_OBJECT_TYPE),
                        errmsg("\"%s\" is not an ordinary table", get_rel_name(table)),
                        kind == RELKIND_PARTITIONED_TABLE
                            ? errhint("Call ostrel_rekey_table on each of its partitions.")
                            : 0));
    number = get_attnum(table, column);
    if (number == InvalidAttrNumber || number < 0)
        ereport(ERROR, (errcode(ERRCODE_UNDEFINED_COLUMN),
                        errmsg("column \"%s\" of relation \"%s\" does not exist", column,
                               get_rel_name(table))));
    type = get_atttype(table, number);
    if (type != TEXTOID)
        ereport(ERROR, (errcode(ERRCODE_DATATYPE_MISMATCH),
                        errmsg("column \"%s\" of relation \"%s\" is of type %s, not text", column,
                               get_rel_name(table), format_type_be(type))));
    PG_RETURN_VOID();
}

static text* key_check_of(const ostrel_tokens* tokens) {
    char value[OSTREL_KEY_CHECK_CAPACITY];
    size_t length;

    check_status(ostrel_key_check(tokens, value, sizeof value, &length));
    return cstring_to_text_with_len(value, (int)length);
}

Datum ostrel_key_check_text(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    PG_RETURN_TEXT_P(key_check_of(current_key()));
}

Datum ostrel_new_key_check_text(PG_FUNCTION_ARGS) {
    (void)fcinfo;
    PG_RETURN_TEXT_P(key_check_of(current_new_key()));
}

/* Hidden, and set by nobody but this extension; but a setting, since
 * PostgreSQL gives each parallel worker its leader's settings. */
static void define_leader_setting(KeySlot* slot, const char* description,
                                  GucStringCheckHook check) {
    DefineCustomStringVariable(slot->leader_setting, description, "Set by the extension alone.",
                               slot->leader_fingerprint, "", PGC_SUSET,
                               GUC_SUPERUSER_ONLY | GUC_NO_SHOW_ALL | GUC_NO_RESET_ALL |
                                   GUC_NOT_IN_SAMPLE | GUC_DISALLOW_IN_FILE,
                               check, NULL, show_leader_value);
}

void _PG_init(void) {
    if (!process_shared_preload_libraries_in_progress)
        ereport(ERROR, (errcode(ERRCODE_OBJECT_NOT_IN_PREREQUISITE_STATE),
                        errmsg("ostrel must be loaded through shared_preload_libraries"),
                        errhint("Add ostrel to shared_preload_libraries and restart the server.")));

    DefineCustomStringVariable(
        "ostrel.key_file", "File whose first line is the key text of the tokens.",
        "Its first 20 bytes are the key; the file must belong to the "
        "server's user and be closed to group and others.",
        &key_file_setting, "", PGC_SIGHUP, GUC_SUPERUSER_ONLY, NULL, NULL, NULL);
    DefineCustomStringVariable(
        "ostrel.new_key_file", "Key file of the tokens that ostrel_rekey makes.", NULL,
        &new_key_file_setting, "", PGC_SIGHUP, GUC_SUPERUSER_ONLY, NULL, NULL, NULL);
    DefineCustomStringVariable(
        "ostrel.old_key_file", "Key file of the tokens not yet moved to ostrel.key_file's key.",
        "While it is set, the attributing functions tell the two keys apart.",
        &old_key_file_setting, "", PGC_SIGHUP, GUC_SUPERUSER_ONLY, NULL, NULL, NULL);
    DefineCustomEnumVariable(
        "ostrel.texts", "The class of every text, by which attribution tells keys apart.",
        "any: every byte but NUL; utf8: well-formed UTF-8 without control characters but tab, "
        "line feed and carriage return; printable: bytes 0x20 to 0x7e. The functions of one key "
        "ignore it.",
        &texts_setting, TEXTS_ANY, texts_options, PGC_SUSET, 0, NULL, NULL, NULL);
    DefineCustomBoolVariable("ostrel.lenient", "Reads and makes tokens exactly as COstrel does.",
                             "Bad hex pairs are skipped, an odd last digit is ignored, and texts "
                             "that would not come back whole are taken.",
                             &lenient_setting, false, PGC_SUSET, 0, NULL, NULL, NULL);
    define_leader_setting(&key_slot, "Fingerprint of the key a parallel query's leader uses.",
                          check_key_leader);
    define_leader_setting(&new_key_slot,
                          "Fingerprint of the new key a parallel query's leader uses.",
                          check_new_key_leader);
    define_leader_setting(&old_key_slot,
                          "Fingerprint of the old key a parallel query's leader uses.",
                          check_old_key_leader);
    MarkGUCPrefixReserved("ostrel");

    previous_executor_start = ExecutorStart_hook;
    ExecutorStart_hook = ostrel_executor_start;
}
