/* The ostrel extension: tokens in SQL, a thin layer over the C interface.
 *
 * Keys come from files named by two settings, ostrel.key_file and
 * ostrel.new_key_file (the target of ostrel_rekey). Each process keys at its
 * first call and reads both files again after every reload of the server's
 * configuration, at its next query; a file that cannot be used then leaves the
 * old key in place and is reported as a WARNING that names the path in the
 * server log only. The key text never appears in a setting, a message or the
 * log.
 *
 * The C interface never throws and never longjmps: it returns statuses, so
 * every ereport happens here, after the library has returned and with no
 * handle half made.
 */
#include "postgres.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/parallel.h"
#include "executor/executor.h"
#include "fmgr.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "utils/builtins.h"
#include "utils/guc.h"
#include "utils/timestamp.h"

#include "ostrel/tokens.h"

PG_MODULE_MAGIC;

void _PG_init(void);

PG_FUNCTION_INFO_V1(ostrel_encrypt_text);
PG_FUNCTION_INFO_V1(ostrel_encrypt_bytea);
PG_FUNCTION_INFO_V1(ostrel_decrypt_text);
PG_FUNCTION_INFO_V1(ostrel_decrypt_bytea);
PG_FUNCTION_INFO_V1(ostrel_rekey_text);

/* The settings. */
static char* key_file_setting = NULL;
static char* new_key_file_setting = NULL;
static bool lenient_setting = false;

/* Why a key file was refused before the C interface read it. */
typedef enum FileRefusal {
    FILE_ACCEPTED,
    FILE_NOT_REGULAR,
    FILE_NOT_OWNED,
    FILE_GROUP_OR_OTHERS,
    FILE_CHANGED_WHILE_READ,
} FileRefusal;

static const char* const refusal_messages[] = {
    [FILE_ACCEPTED] = NULL,
    [FILE_NOT_REGULAR] = "Key file is not a regular file",
    [FILE_NOT_OWNED] = "Key file is not owned by the database server's user",
    [FILE_GROUP_OR_OTHERS] = "Key file is accessible to group or others",
    [FILE_CHANGED_WHILE_READ] = "Key file changed while it was read",
};

/* The outcome of reading one key file: a status of the C interface, or a
 * refusal of ours, with the errno of a file that could not be read. */
typedef struct KeyOutcome {
    int status;
    FileRefusal refusal;
    int file_errno;
} KeyOutcome;

/* One key, as both strict and lenient handles of the same key text. */
typedef struct KeySlot {
    const char* setting;   /* the setting's name */
    char** path;           /* its value */
    ostrel_tokens* strict; /* both null until keyed */
    ostrel_tokens* lenient;
    KeyOutcome outcome; /* why there are no handles */
} KeySlot;

static KeySlot key_slot = {.setting = "ostrel.key_file", .path = &key_file_setting};
static KeySlot new_key_slot = {.setting = "ostrel.new_key_file", .path = &new_key_file_setting};

/* Whether this process has read its key files, and at which reload. */
static bool keys_read = false;
static TimestampTz keys_read_at_reload;

static ExecutorStart_hook_type previous_executor_start = NULL;

static bool is_key_status(int status) {
    switch (status) {
        case OSTREL_E_KEY_NOT_SET:
        case OSTREL_E_KEY_SHORT:
        case OSTREL_E_KEY_NUL:
        case OSTREL_E_KEY_BOM:
        case OSTREL_E_KEY_FILE:
        case OSTREL_E_KEY_LINE_LONG:
            return true;
        default:
            return false;
    }
}

/* Key trouble is configuration; a bad argument is a parameter value; a token
 * that decrypts to something no text can be is data; the rest is ours. */
static int sqlstate_of(int status) {
    if (is_key_status(status))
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
            return ERRCODE_INVALID_PARAMETER_VALUE;
        case OSTREL_E_TOKEN_TEXT_NUL:
            return ERRCODE_DATA_EXCEPTION;
        case OSTREL_E_NO_MEMORY:
            return ERRCODE_OUT_OF_MEMORY;
        default:
            return ERRCODE_INTERNAL_ERROR;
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

/* The rule PostgreSQL applies to its SSL key file: a regular file of the
 * server's own user that nobody else may open. */
static FileRefusal file_refusal(const struct stat* st) {
    if (!S_ISREG(st->st_mode))
        return FILE_NOT_REGULAR;
    if (st->st_uid != geteuid())
        return FILE_NOT_OWNED;
    if (st->st_mode & (S_IRWXG | S_IRWXO))
        return FILE_GROUP_OR_OTHERS;
    return FILE_ACCEPTED;
}

/* Two handles hold the same key when they make the same token of one block. */
static bool same_key(const ostrel_tokens* a, const ostrel_tokens* b) {
    static const char probe[] = "key check";
    char token_a[17];
    char token_b[17];
    size_t length;

    if (ostrel_encrypt(a, probe, 8, token_a, sizeof token_a, &length) != OSTREL_OK ||
        ostrel_encrypt(b, probe, 8, token_b, sizeof token_b, &length) != OSTREL_OK)
        return false;
    return memcmp(token_a, token_b, sizeof token_a) == 0;
}

/* Reads the key file at `path` into a strict and a lenient handle. Never
 * raises an error: it runs at reloads, where the old key must survive. */
static KeyOutcome read_key_file(const char* path, ostrel_tokens** strict, ostrel_tokens** lenient) {
    KeyOutcome outcome = {OSTREL_OK, FILE_ACCEPTED, 0};
    struct stat st;

    *strict = NULL;
    *lenient = NULL;
    if (path == NULL || path[0] == '\0') {
        outcome.status = OSTREL_E_KEY_NOT_SET;
        return outcome;
    }
    if (stat(path, &st) != 0) {
        outcome.status = OSTREL_E_KEY_FILE;
        outcome.file_errno = errno;
        return outcome;
    }
    outcome.refusal = file_refusal(&st);
    if (outcome.refusal != FILE_ACCEPTED)
        return outcome;

    errno = 0;
    outcome.status = ostrel_tokens_from_file(strict, path, 0);
    if (outcome.status == OSTREL_OK)
        outcome.status = ostrel_tokens_from_file(lenient, path, OSTREL_LENIENT);
    outcome.file_errno = errno;
    if (outcome.status == OSTREL_OK && !same_key(*strict, *lenient))
        outcome.refusal = FILE_CHANGED_WHILE_READ;
    if (outcome.status != OSTREL_OK || outcome.refusal != FILE_ACCEPTED) {
        ostrel_tokens_free(*strict);
        ostrel_tokens_free(*lenient);
        *strict = NULL;
        *lenient = NULL;
    }
    return outcome;
}

static void drop_handles(KeySlot* slot) {
    ostrel_tokens_free(slot->strict);
    ostrel_tokens_free(slot->lenient);
    slot->strict = NULL;
    slot->lenient = NULL;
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
    ostrel_tokens* strict;
    ostrel_tokens* lenient;
    KeyOutcome outcome = read_key_file(*slot->path, &strict, &lenient);
    bool unset = *slot->path == NULL || (*slot->path)[0] == '\0';

    if (strict == NULL && !unset && at_reload && slot->strict != NULL) {
        warn_kept_key(slot, &outcome);
        return;
    }
    drop_handles(slot);
    slot->strict = strict;
    slot->lenient = lenient;
    slot->outcome = outcome;
}

/* Reads both key files at the first call, and again after every reload. */
static void refresh_keys(void) {
    bool at_reload = keys_read;

    if (keys_read && keys_read_at_reload == PgReloadTime)
        return;
    refresh_slot(&key_slot, at_reload);
    refresh_slot(&new_key_slot, at_reload);
    keys_read = true;
    keys_read_at_reload = PgReloadTime;
}

/* Rereads the keys at the first query after a reload, so that a file that
 * cannot be used is reported then, not at some later call. */
static void ostrel_executor_start(QueryDesc* query, int eflags) {
    if (keys_read)
        refresh_keys();
    if (previous_executor_start)
        previous_executor_start(query, eflags);
    else
        standard_ExecutorStart(query, eflags);
}

/* The handle of `slot` for the current ostrel.lenient, or an error naming
 * why the slot has none. The path goes to the server log only: the
 * settings are for superusers' eyes. */
static const ostrel_tokens* slot_handle(const KeySlot* slot) {
    const KeyOutcome* outcome = &slot->outcome;
    const char* path = *slot->path ? *slot->path : "";

    if (slot->strict != NULL)
        return lenient_setting ? slot->lenient : slot->strict;

    errno = outcome->file_errno;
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

static const ostrel_tokens* current_key(void) {
    refresh_keys();
    return slot_handle(&key_slot);
}

/* The library reports a capacity of 0 for an input too long to take; a
 * one-byte buffer then lets the call itself say so, with its message. */
static size_t usable_capacity(size_t capacity) {
    return capacity == 0 ? 1 : capacity;
}

/* ostrel_encrypt and ostrel_decrypt take the same arguments. */
typedef int(OSTREL_TOKENS_CALL* Transform)(const ostrel_tokens*, const char*, size_t, char*, size_t,
                                           size_t*);

/* The result of `transform` on the `length` bytes at `bytes`, in a new
 * varlena of `capacity` bytes after the header. */
static struct varlena* transform_bytes(Transform transform, size_t capacity, const char* bytes,
                                       size_t length) {
    const ostrel_tokens* tokens = current_key();
    struct varlena* result;
    size_t result_length;

    capacity = usable_capacity(capacity);
    result = palloc(VARHDRSZ + capacity);
    check_status(transform(tokens, bytes, length, VARDATA(result), capacity, &result_length));
    SET_VARSIZE(result, VARHDRSZ + result_length);
    return result;
}

static text* encrypt_bytes(const char* bytes, size_t length) {
    return transform_bytes(ostrel_encrypt, ostrel_token_capacity(length), bytes, length);
}

/* The text of `token`, not yet checked against the database's encoding. */
static struct varlena* decrypt_token(const text* token) {
    size_t token_chars = VARSIZE_ANY_EXHDR(token);

    return transform_bytes(ostrel_decrypt, ostrel_text_capacity(token_chars), VARDATA_ANY(token),
                           token_chars);
}

Datum ostrel_encrypt_text(PG_FUNCTION_ARGS) {
    text* plain = PG_GETARG_TEXT_PP(0);

    PG_RETURN_TEXT_P(encrypt_bytes(VARDATA_ANY(plain), VARSIZE_ANY_EXHDR(plain)));
}

Datum ostrel_encrypt_bytea(PG_FUNCTION_ARGS) {
    bytea* plain = PG_GETARG_BYTEA_PP(0);

    PG_RETURN_TEXT_P(encrypt_bytes(VARDATA_ANY(plain), VARSIZE_ANY_EXHDR(plain)));
}

/* The message names no byte of the text: it would reach the log. */
Datum ostrel_decrypt_text(PG_FUNCTION_ARGS) {
    struct varlena* plain = decrypt_token(PG_GETARG_TEXT_PP(0));

    if (!pg_verifymbstr(VARDATA(plain), VARSIZE(plain) - VARHDRSZ, true)) {
        explicit_bzero(VARDATA(plain), VARSIZE(plain) - VARHDRSZ);
        ereport(ERROR, (errcode(ERRCODE_DATA_EXCEPTION),
                        errmsg("Token's text is not valid in the database's encoding %s",
                               GetDatabaseEncodingName())));
    }
    PG_RETURN_TEXT_P(plain);
}

Datum ostrel_decrypt_bytea(PG_FUNCTION_ARGS) {
    PG_RETURN_BYTEA_P(decrypt_token(PG_GETARG_TEXT_PP(0)));
}

Datum ostrel_rekey_text(PG_FUNCTION_ARGS) {
    text* token = PG_GETARG_TEXT_PP(0);
    const ostrel_tokens* from = current_key();
    const ostrel_tokens* to = slot_handle(&new_key_slot);
    size_t token_chars = VARSIZE_ANY_EXHDR(token);
    size_t capacity = token_chars + 1;
    text* new_token = palloc(VARHDRSZ + capacity);
    size_t new_length;

    check_status(ostrel_rekey(from, to, VARDATA_ANY(token), token_chars, VARDATA(new_token),
                              capacity, &new_length));
    SET_VARSIZE(new_token, VARHDRSZ + new_length);
    PG_RETURN_TEXT_P(new_token);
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
    DefineCustomBoolVariable("ostrel.lenient", "Reads and makes tokens exactly as COstrel does.",
                             "Bad hex pairs are skipped, an odd last digit is ignored, and texts "
                             "that would not come back whole are taken.",
                             &lenient_setting, false, PGC_SUSET, 0, NULL, NULL, NULL);
    MarkGUCPrefixReserved("ostrel");

    previous_executor_start = ExecutorStart_hook;
    ExecutorStart_hook = ostrel_executor_start;
}
