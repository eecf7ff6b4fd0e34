/* SPDX-License-Identifier: MIT */
/* The ostrel extension: tokens in PHP, a thin layer over the C interface,
 * linked in statically.
 *
 * Ostrel\Tokens objects hold one handle each, keyed once. The functions
 * ostrel_encrypt, ostrel_decrypt and ostrel_rekey use the keys of the files
 * that php.ini names in ostrel.key_file and ostrel.new_key_file: settings of
 * the system alone, read once at module start-up, in php-fpm's or Apache's
 * master process before its workers drop their privileges, so that the file
 * can be root's alone. A file that cannot be used is reported then, naming
 * its path and never its content, and those functions refuse with its
 * status from then on.
 *
 * Every refusal is an Ostrel\Exception (Ostrel\KeyException for a key) whose
 * code is the C interface's status and whose message is its exact message.
 */
#include "php.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ext/spl/spl_exceptions.h"
#include "ext/standard/info.h"
#include "zend_exceptions.h"

#include "kit/kit.h"
#include "ostrel/tokens.h"
#include "zend_attributes.h"
/* Generated: its function for the parameters' attributes takes the module's
 * number and has no use for it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "ostrel_arginfo.h"
#pragma GCC diagnostic pop
#include "ostrel_glue.h"
#include "ostrel_key_file_rule.h"

#define PHP_OSTREL_VERSION OSTREL_PHP_VERSION

static zend_class_entry* tokens_ce;
static zend_class_entry* exception_ce;
static zend_class_entry* key_exception_ce;
static zend_object_handlers tokens_handlers;

/* The C interface's status for a key file that cannot be used; the refusals
 * of the file rule take it too, with their own messages. */
#define KEY_FILE_STATUS OSTREL_E_KEY_FILE

static const char not_owned_message[] = "Key file is not owned by root or by PHP's user";

/* ------------------------------------------------------------------------ */
/* Refusals */

static zend_class_entry* exception_class_of(int status) {
    return ostrel_status_is_key_error(status) ? key_exception_ce : exception_ce;
}

static void throw_status(int status) {
    zend_throw_exception(exception_class_of(status), ostrel_strerror(status), status);
}

/* A key file that cannot be read, named as the tool names it: the message,
 * the path, the system's reason. */
static void throw_key_file_status(int status, const char* path, int error) {
    zend_throw_exception_ex(exception_class_of(status), status, "%s: '%s': %s",
                            ostrel_strerror(status), path, strerror(error));
}

/* A refusal of one record of many: `where` ("item 3", "line 7") before the
 * status's message. */
static void throw_status_at(int status, const char* where) {
    zend_throw_exception_ex(exception_class_of(status), status, "%s: %s", where,
                            ostrel_strerror(status));
}

/* ------------------------------------------------------------------------ */
/* Ostrel\Tokens */

typedef struct tokens_object {
    ostrel_tokens* tokens; /* null until the constructor keys it */
    bool lenient;
    zend_object std;
} tokens_object;

static tokens_object* tokens_object_of(zend_object* object) {
    return (tokens_object*)((char*)object - XtOffsetOf(tokens_object, std));
}

static zend_object* tokens_create(zend_class_entry* ce) {
    tokens_object* object = zend_object_alloc(sizeof(tokens_object), ce);

    object->tokens = NULL;
    object->lenient = false;
    zend_object_std_init(&object->std, ce);
    object->std.handlers = &tokens_handlers;
    return &object->std;
}

static void tokens_free(zend_object* object) {
    tokens_object* tokens = tokens_object_of(object);

    ostrel_tokens_free(tokens->tokens); /* wipes the key-derived state */
    tokens->tokens = NULL;
    zend_object_std_dtor(object);
}

/* var_dump and print_r show whether the object is lenient and its key check
 * value, never its key. */
static HashTable* tokens_debug_info(zend_object* object, int* is_temp) {
    const tokens_object* tokens = tokens_object_of(object);
    HashTable* info = zend_new_array(2);
    char value[OSTREL_KEY_CHECK_CAPACITY];
    size_t length;
    zval shown;

    ZVAL_BOOL(&shown, tokens->lenient);
    zend_hash_str_add_new(info, "lenient", sizeof "lenient" - 1, &shown);
    if (tokens->tokens != NULL &&
        ostrel_key_check(tokens->tokens, value, sizeof value, &length) == OSTREL_OK) {
        ZVAL_STRINGL(&shown, value, length);
        zend_hash_str_add_new(info, "keyCheck", sizeof "keyCheck" - 1, &shown);
    }
    *is_temp = 1;
    return info;
}

/* The handle of a Tokens object, or null with an Error thrown for one whose
 * constructor never ran to its end. */
static const ostrel_tokens* handle_of(zval* object) {
    const ostrel_tokens* tokens = tokens_object_of(Z_OBJ_P(object))->tokens;

    if (tokens == NULL)
        zend_throw_error(NULL, "Ostrel\\Tokens object is not keyed");
    return tokens;
}

static unsigned flags_of(bool lenient) {
    return lenient ? OSTREL_LENIENT : 0u;
}

/* A new Tokens object in `result` that owns `tokens`. */
static void return_tokens(zval* result, ostrel_tokens* tokens, bool lenient) {
    tokens_object* object;

    object_init_ex(result, tokens_ce);
    object = tokens_object_of(Z_OBJ_P(result));
    object->tokens = tokens;
    object->lenient = lenient;
}

ZEND_METHOD(Ostrel_Tokens, __construct) {
    zend_string* key;
    bool lenient = false;
    tokens_object* object = tokens_object_of(Z_OBJ_P(ZEND_THIS));
    int status;

    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_STR(key)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    ZEND_PARSE_PARAMETERS_END();

    /* A key never changes under its holders' feet. */
    if (object->tokens != NULL) {
        zend_throw_error(NULL, "Ostrel\\Tokens object is already keyed");
        RETURN_THROWS();
    }
    status = ostrel_tokens_new(&object->tokens, ZSTR_VAL(key), ZSTR_LEN(key), flags_of(lenient));
    if (status != OSTREL_OK) {
        throw_status(status);
        RETURN_THROWS();
    }
    object->lenient = lenient;
}

ZEND_METHOD(Ostrel_Tokens, fromEnv) {
    bool lenient = false;
    ostrel_tokens* tokens;
    int status;

    ZEND_PARSE_PARAMETERS_START(0, 1)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    ZEND_PARSE_PARAMETERS_END();

    status = ostrel_tokens_from_env(&tokens, flags_of(lenient));
    if (status != OSTREL_OK) {
        throw_status(status);
        RETURN_THROWS();
    }
    return_tokens(return_value, tokens, lenient);
}

ZEND_METHOD(Ostrel_Tokens, fromFile) {
    char* path;
    size_t path_length;
    bool lenient = false;
    ostrel_tokens* tokens;
    int status;

    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_PATH(path, path_length)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    ZEND_PARSE_PARAMETERS_END();

    (void)path_length;
    /* Outside open_basedir no file is touched, so that nothing tells which
     * exist; PHP warns of the restriction as its own file functions do. */
    if (php_check_open_basedir(path) != 0) {
        throw_key_file_status(OSTREL_E_KEY_FILE, path, errno);
        RETURN_THROWS();
    }
    errno = 0;
    status = ostrel_tokens_from_file(&tokens, path, flags_of(lenient));
    if (status == OSTREL_E_KEY_FILE) {
        throw_key_file_status(status, path, errno);
        RETURN_THROWS();
    }
    if (status != OSTREL_OK) {
        throw_status(status);
        RETURN_THROWS();
    }
    return_tokens(return_value, tokens, lenient);
}

/* The key check value of `tokens` in `value`, or false with the refusal
 * thrown. */
static bool key_check_of(const ostrel_tokens* tokens, char value[OSTREL_KEY_CHECK_CAPACITY]) {
    size_t length;
    int status = ostrel_key_check(tokens, value, OSTREL_KEY_CHECK_CAPACITY, &length);

    if (status != OSTREL_OK)
        throw_status(status);
    return status == OSTREL_OK;
}

ZEND_METHOD(Ostrel_Tokens, keyCheck) {
    const ostrel_tokens* tokens;
    char value[OSTREL_KEY_CHECK_CAPACITY];

    ZEND_PARSE_PARAMETERS_NONE();
    tokens = handle_of(ZEND_THIS);
    if (tokens == NULL || !key_check_of(tokens, value))
        RETURN_THROWS();
    RETURN_STRING(value);
}

ZEND_METHOD(Ostrel_Tokens, isLenient) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (handle_of(ZEND_THIS) == NULL)
        RETURN_THROWS();
    RETURN_BOOL(tokens_object_of(Z_OBJ_P(ZEND_THIS))->lenient);
}

/* ------------------------------------------------------------------------ */
/* One call: encrypt, decrypt or rekey of one string */

typedef enum call_kind { CALL_ENCRYPT, CALL_DECRYPT, CALL_REKEY } call_kind;

/* What one call turns and under which keys (`to` for rekey only). */
typedef struct call {
    call_kind kind;
    const ostrel_tokens* from;
    const ostrel_tokens* to;
} call;

/* The capacity the call needs for `length` input bytes. */
static size_t capacity_for(const call* c, size_t length) {
    switch (c->kind) {
        case CALL_ENCRYPT:
            return usable_capacity(ostrel_token_capacity(length));
        case CALL_DECRYPT:
            return usable_capacity(ostrel_text_capacity(length));
        default:
            return usable_capacity(ostrel_rekey_capacity(length));
    }
}

/* The call on `input` as a new string, or null with *status set. */
static zend_string* call_one(const call* c, const zend_string* input, int* status) {
    size_t capacity = capacity_for(c, ZSTR_LEN(input));
    zend_string* output = zend_string_alloc(capacity - 1, 0);
    size_t length = 0;

    switch (c->kind) {
        case CALL_ENCRYPT:
            *status = ostrel_encrypt(c->from, ZSTR_VAL(input), ZSTR_LEN(input), ZSTR_VAL(output),
                                     capacity, &length);
            break;
        case CALL_DECRYPT:
            *status = ostrel_decrypt(c->from, ZSTR_VAL(input), ZSTR_LEN(input), ZSTR_VAL(output),
                                     capacity, &length);
            break;
        default:
            *status = ostrel_rekey(c->from, c->to, ZSTR_VAL(input), ZSTR_LEN(input),
                                   ZSTR_VAL(output), capacity, &length);
            break;
    }
    if (*status != OSTREL_OK) {
        zend_string_efree(output); /* the library has wiped what it wrote */
        return NULL;
    }
    ZSTR_LEN(output) = length; /* the library wrote the terminating zero */
    return output;
}

static void return_one(const call* c, const zend_string* input, zval* return_value) {
    int status;
    zend_string* output = call_one(c, input, &status);

    if (output == NULL) {
        throw_status(status);
        return;
    }
    RETVAL_NEW_STR(output);
}

/* Sets `c` to the keys of a method's call: the object's, and for rekey
 * those of `to`. False with an Error thrown where one is not keyed. */
static bool keys_of_method(call* c, call_kind kind, zval* self, zval* to) {
    c->kind = kind;
    c->from = handle_of(self);
    c->to = to != NULL ? handle_of(to) : NULL;
    return c->from != NULL && (to == NULL || c->to != NULL);
}

/* The arguments of a method on one string, (string $input) or for rekey
 * (string $input, Tokens $to), and the keys of its call. */
static bool parse_string_method(INTERNAL_FUNCTION_PARAMETERS, call_kind kind, call* c,
                                zend_string** input) {
    zval* to = NULL;
    int parsed = kind == CALL_REKEY
                     ? zend_parse_parameters(ZEND_NUM_ARGS(), "SO", input, &to, tokens_ce)
                     : zend_parse_parameters(ZEND_NUM_ARGS(), "S", input);

    (void)return_value;
    return parsed == SUCCESS && keys_of_method(c, kind, ZEND_THIS, to);
}

static void method_one(INTERNAL_FUNCTION_PARAMETERS, call_kind kind) {
    zend_string* input;
    call c;

    if (!parse_string_method(INTERNAL_FUNCTION_PARAM_PASSTHRU, kind, &c, &input))
        RETURN_THROWS();
    return_one(&c, input, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encrypt) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decrypt) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekey) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_REKEY);
}

/* ------------------------------------------------------------------------ */
/* Many: the call on every string of an array */

/* The results under the keys of `items`, in their order. A failing item
 * gives null with `null_on_error`, and otherwise throws, naming its position
 * (from 0): never its key, which may be a text; an item that is not a string
 * always throws a TypeError. */
static void return_many(const call* c, HashTable* items, uint32_t items_argument,
                        bool null_on_error, zval* return_value) {
    zend_ulong index;
    zend_string* key;
    zval* item;
    size_t position = 0;

    array_init_size(return_value, zend_hash_num_elements(items));
    ZEND_HASH_FOREACH_KEY_VAL(items, index, key, item) {
        zval result;
        int status;
        zend_string* output;

        ZVAL_DEREF(item);
        if (Z_TYPE_P(item) != IS_STRING) {
            zend_argument_type_error(items_argument, "must contain only strings, %s given",
                                     zend_zval_type_name(item));
            break;
        }
        output = call_one(c, Z_STR_P(item), &status);
        if (output != NULL) {
            ZVAL_NEW_STR(&result, output);
        } else if (null_on_error) {
            ZVAL_NULL(&result);
        } else {
            char where[48];

            snprintf(where, sizeof where, "item %zu", position);
            throw_status_at(status, where);
            break;
        }
        position++;
        if (key != NULL)
            zend_hash_add_new(Z_ARRVAL_P(return_value), key, &result);
        else
            zend_hash_index_add_new(Z_ARRVAL_P(return_value), index, &result);
    }
    ZEND_HASH_FOREACH_END();

    if (EG(exception)) {
        zval_ptr_dtor(return_value);
        ZVAL_NULL(return_value);
    }
}

/* (array $items, bool $nullOnError = false), or for rekey (array $items,
 * Tokens $to, bool $nullOnError = false). */
static void method_many(INTERNAL_FUNCTION_PARAMETERS, call_kind kind) {
    HashTable* items;
    zval* to = NULL;
    bool null_on_error = false;
    call c;
    int parsed =
        kind == CALL_REKEY
            ? zend_parse_parameters(ZEND_NUM_ARGS(), "hO|b", &items, &to, tokens_ce, &null_on_error)
            : zend_parse_parameters(ZEND_NUM_ARGS(), "h|b", &items, &null_on_error);

    if (parsed == FAILURE || !keys_of_method(&c, kind, ZEND_THIS, to))
        RETURN_THROWS();
    return_many(&c, items, 1, null_on_error, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encryptMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decryptMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekeyMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_REKEY);
}

/* ------------------------------------------------------------------------ */
/* Lines: newline-separated records in one string */

/* The records call of `c` on the `length` bytes at `in`, lines ended by
 * "\n", stopping at the first failing record. */
static int call_records(const call* c, const char* in, size_t length, char* out, size_t capacity,
                        size_t* out_length, ostrel_records_result* result) {
    switch (c->kind) {
        case CALL_ENCRYPT:
            return ostrel_encrypt_records(c->from, in, length, '\n', 0, out, capacity, out_length,
                                          result);
        case CALL_DECRYPT:
            return ostrel_decrypt_records(c->from, in, length, '\n', 0, out, capacity, out_length,
                                          result);
        default:
            return ostrel_rekey_records(c->from, c->to, in, length, '\n', 0, out, capacity,
                                        out_length, result);
    }
}

/* One part of a lines call: whole records, given to a records call of their
 * own, on a thread of their own when there are several, into their own
 * stretch of the output. */
typedef struct lines_part {
    const call* c;
    const char* in;
    size_t length;
    char* out;
    size_t capacity;
    size_t out_length;
    ostrel_record_failure failure;
    ostrel_records_result result;
    int status;
} lines_part;

/* Inputs shorter than this take one call on the caller's thread: a thread
 * costs more than they do. Longer ones get a part for every this much, as
 * many as the CPUs the process may run on. */
#define LINES_PART_BYTES (512u * 1024u)
#define LINES_MAX_PARTS 64

/* Cuts `length` bytes into up to `wanted` parts of about equal length, each
 * ending just after a "\n" (the last at the end); returns how many. */
static size_t cut_lines(const call* c, const char* in, size_t length, size_t wanted,
                        lines_part* parts) {
    size_t count = 0;
    size_t start = 0;

    for (size_t i = 1; i <= wanted && start < length; i++) {
        size_t end = i == wanted ? length : length / wanted * i;
        const char* newline;

        if (end < start)
            end = start;
        newline = end < length ? memchr(in + end, '\n', length - end) : NULL;
        end = newline != NULL ? (size_t)(newline - in) + 1 : length;
        if (i < wanted && newline == NULL)
            end = length;
        parts[count] = (lines_part){.c = c, .in = in + start, .length = end - start};
        parts[count].failure.status = OSTREL_OK;
        parts[count].result =
            (ostrel_records_result){sizeof(ostrel_records_result), &parts[count].failure, 1, 0, 0};
        count++;
        start = end;
    }
    return count;
}

static void* run_part(void* argument) {
    lines_part* part = argument;

    part->status = call_records(part->c, part->in, part->length, part->out, part->capacity,
                                &part->out_length, &part->result);
    return NULL;
}

/* Runs every part, the first on this thread and the others on threads of
 * their own (or here, where a thread cannot be had). The threads block
 * every signal, so that PHP's own (the SIGPROF of max_execution_time, a
 * worker's SIGTERM) reach this thread, whose handlers expect it. */
static void run_parts(lines_part* parts, size_t count) {
    pthread_t threads[LINES_MAX_PARTS];
    bool started[LINES_MAX_PARTS] = {false};
    sigset_t all;
    sigset_t mask;

    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &mask);
    for (size_t i = 1; i < count; i++)
        started[i] = pthread_create(&threads[i], NULL, run_part, &parts[i]) == 0;
    pthread_sigmask(SIG_SETMASK, &mask, NULL);
    run_part(&parts[0]);
    for (size_t i = 1; i < count; i++) {
        if (started[i])
            pthread_join(threads[i], NULL);
        else
            run_part(&parts[i]);
    }
}

/* The first failing part's refusal, naming the line in the whole input;
 * false when every part went through. */
static bool throw_first_failure(const lines_part* parts, size_t count) {
    size_t records_before = 0;

    for (size_t i = 0; i < count; i++) {
        if (parts[i].status != OSTREL_OK) {
            char where[48];

            snprintf(where, sizeof where, "line %zu", records_before + parts[i].failure.index + 1);
            throw_status_at(parts[i].status, where);
            return true;
        }
        records_before += parts[i].result.records;
    }
    return false;
}

/* Every record of `data` turned, each ended by "\n": records calls on parts
 * of the input (several threads for a long one) into one string of the size
 * they ask for. The first failing record throws, naming its line (from 1),
 * and no output is left. */
static void return_lines(const call* c, const zend_string* data, zval* return_value) {
    lines_part parts[LINES_MAX_PARTS];
    size_t wanted = ZSTR_LEN(data) / LINES_PART_BYTES;
    size_t cpus = ostrel_kit_usable_cpus();
    size_t count;
    size_t total = 0;
    size_t length = 0;
    zend_string* output;

    wanted = wanted < 1 ? 1 : wanted > cpus ? cpus : wanted;
    count = cut_lines(c, ZSTR_VAL(data), ZSTR_LEN(data),
                      wanted > LINES_MAX_PARTS ? LINES_MAX_PARTS : wanted, parts);
    if (count == 0) {
        RETURN_EMPTY_STRING(); /* no record */
    }
    /* Each part says the capacity it needs, having turned nothing. */
    for (size_t i = 0; i < count; i++) {
        int status = call_records(c, parts[i].in, parts[i].length, NULL, 0, &parts[i].capacity,
                                  &parts[i].result);

        if (status != OSTREL_E_TOO_SMALL) {
            throw_status(status);
            return;
        }
        total += parts[i].capacity;
    }
    output = zend_string_alloc(total, 0);
    for (size_t i = 0, offset = 0; i < count; offset += parts[i].capacity, i++)
        parts[i].out = ZSTR_VAL(output) + offset;
    run_parts(parts, count);

    if (throw_first_failure(parts, count)) {
        ZEND_SECURE_ZERO(ZSTR_VAL(output), total); /* the other parts' results */
        zend_string_efree(output);
        return;
    }
    /* The parts' results, one after the other; what decrypting left behind
     * them, beyond the final length, is wiped. */
    for (size_t i = 0; i < count; i++) {
        memmove(ZSTR_VAL(output) + length, parts[i].out, parts[i].out_length);
        length += parts[i].out_length;
    }
    ZEND_SECURE_ZERO(ZSTR_VAL(output) + length, total - length);
    ZSTR_VAL(output)[length] = '\0';
    ZSTR_LEN(output) = length;
    RETVAL_NEW_STR(output);
}

static void method_lines(INTERNAL_FUNCTION_PARAMETERS, call_kind kind) {
    zend_string* data;
    call c;

    if (!parse_string_method(INTERNAL_FUNCTION_PARAM_PASSTHRU, kind, &c, &data))
        RETURN_THROWS();
    return_lines(&c, data, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encryptLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decryptLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekeyLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_REKEY);
}

/* ------------------------------------------------------------------------ */
/* The keys of php.ini */

typedef struct key_slot {
    const char* setting;
    ostrel_tokens* tokens; /* null when the setting gave no key */
    int status;            /* why not */
    const char* message;   /* its message: the status's, or the file rule's */
} key_slot;

static key_slot key_slot_current = {.setting = "ostrel.key_file"};
static key_slot key_slot_new = {.setting = "ostrel.new_key_file"};
static key_slot* const key_slots[] = {&key_slot_current, &key_slot_new};

PHP_INI_BEGIN()
PHP_INI_ENTRY("ostrel.key_file", "", PHP_INI_SYSTEM, NULL)
PHP_INI_ENTRY("ostrel.new_key_file", "", PHP_INI_SYSTEM, NULL)
PHP_INI_END()

static const char* refusal_message(ostrel_key_file_refusal refusal) {
    switch (refusal) {
        case OSTREL_KEY_FILE_NOT_REGULAR:
            return OSTREL_KEY_FILE_NOT_REGULAR_MESSAGE;
        case OSTREL_KEY_FILE_NOT_OWNED:
            return not_owned_message;
        case OSTREL_KEY_FILE_GROUP_OR_OTHERS:
            return OSTREL_KEY_FILE_GROUP_OR_OTHERS_MESSAGE;
        case OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS:
            return OSTREL_KEY_FILE_FOLDER_OPEN_TO_OTHERS_MESSAGE;
        case OSTREL_KEY_FILE_SWAPPED:
            return OSTREL_KEY_FILE_SWAPPED_MESSAGE;
        default:
            return NULL;
    }
}

static void refuse_slot(key_slot* slot, int status, const char* message) {
    slot->status = status;
    slot->message = message != NULL ? message : ostrel_strerror(status);
}

/* Keys `slot` from the file its setting names, by the file rule, judged on
 * the descriptor it is read from; a file that cannot be used is reported
 * now, by its path and the reason. */
static void read_slot(key_slot* slot) {
    const char* path = INI_STR(slot->setting);
    ostrel_key_file_refusal refusal;
    int fd;
    int status;
    int error;

    slot->tokens = NULL;
    if (path == NULL || path[0] == '\0') {
        refuse_slot(slot, OSTREL_E_KEY_NOT_SET, NULL); /* unused: no warning */
        return;
    }
    fd = ostrel_key_file_open(path, true, &refusal);
    if (refusal == OSTREL_KEY_FILE_UNREADABLE) {
        error = errno;
        refuse_slot(slot, KEY_FILE_STATUS, NULL);
        php_error_docref(NULL, E_WARNING, "%s \"%s\": %s: %s", slot->setting, path, slot->message,
                         strerror(error));
        return;
    }
    if (refusal != OSTREL_KEY_FILE_ACCEPTED) {
        refuse_slot(slot, KEY_FILE_STATUS, refusal_message(refusal));
        php_error_docref(NULL, E_WARNING, "%s \"%s\": %s", slot->setting, path, slot->message);
        return;
    }
    errno = 0;
    status = ostrel_tokens_from_fd(&slot->tokens, fd, 0);
    error = errno;
    close(fd);
    if (status != OSTREL_OK) {
        refuse_slot(slot, status, NULL);
        if (status == OSTREL_E_KEY_FILE && error != 0)
            php_error_docref(NULL, E_WARNING, "%s \"%s\": %s: %s", slot->setting, path,
                             slot->message, strerror(error));
        else
            php_error_docref(NULL, E_WARNING, "%s \"%s\": %s", slot->setting, path, slot->message);
        return;
    }
    refuse_slot(slot, OSTREL_OK, NULL);
}

/* The handle of `slot`, or null with its refusal thrown. */
static const ostrel_tokens* slot_handle(const key_slot* slot) {
    if (slot->tokens == NULL)
        zend_throw_exception(exception_class_of(slot->status), slot->message, slot->status);
    return slot->tokens;
}

/* A function on one string under the keys of php.ini: ostrel.key_file's,
 * and for rekey ostrel.new_key_file's as the new key. */
static void ini_one(INTERNAL_FUNCTION_PARAMETERS, call_kind kind) {
    zend_string* input;
    call c = {kind, NULL, NULL};

    if (zend_parse_parameters(ZEND_NUM_ARGS(), "S", &input) == FAILURE)
        RETURN_THROWS();
    c.from = slot_handle(&key_slot_current);
    if (c.from != NULL && kind == CALL_REKEY)
        c.to = slot_handle(&key_slot_new);
    if (c.from == NULL || (kind == CALL_REKEY && c.to == NULL))
        RETURN_THROWS();
    return_one(&c, input, return_value);
}

ZEND_FUNCTION(ostrel_encrypt) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_ENCRYPT);
}

ZEND_FUNCTION(ostrel_decrypt) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_DECRYPT);
}

ZEND_FUNCTION(ostrel_rekey) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, CALL_REKEY);
}

/* ------------------------------------------------------------------------ */
/* The module */

static PHP_MINIT_FUNCTION(ostrel) {
    (void)type;
    REGISTER_INI_ENTRIES();
    register_ostrel_symbols(module_number);

    tokens_ce = register_class_Ostrel_Tokens();
    tokens_ce->create_object = tokens_create;
    memcpy(&tokens_handlers, zend_get_std_object_handlers(), sizeof tokens_handlers);
    tokens_handlers.offset = XtOffsetOf(tokens_object, std);
    tokens_handlers.free_obj = tokens_free;
    tokens_handlers.clone_obj = NULL; /* a key is not copied */
    tokens_handlers.get_debug_info = tokens_debug_info;
    exception_ce = register_class_Ostrel_Exception(spl_ce_RuntimeException);
    key_exception_ce = register_class_Ostrel_KeyException(exception_ce);

    for (size_t i = 0; i < sizeof key_slots / sizeof key_slots[0]; i++)
        read_slot(key_slots[i]);
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(ostrel) {
    (void)type;
    (void)module_number;
    for (size_t i = 0; i < sizeof key_slots / sizeof key_slots[0]; i++) {
        ostrel_tokens_free(key_slots[i]->tokens);
        key_slots[i]->tokens = NULL;
    }
    UNREGISTER_INI_ENTRIES();
    return SUCCESS;
}

/* The paths (as settings) and whether each gave a key; never a key. */
static PHP_MINFO_FUNCTION(ostrel) {
    (void)zend_module;
    php_info_print_table_start();
    php_info_print_table_row(2, "ostrel support", "enabled");
    php_info_print_table_row(2, "Library version", ostrel_version());
    for (size_t i = 0; i < sizeof key_slots / sizeof key_slots[0]; i++) {
        const key_slot* slot = key_slots[i];
        char label[48];
        char value[OSTREL_KEY_CHECK_CAPACITY];
        size_t length;

        snprintf(label, sizeof label, "Key check value of %s", slot->setting);
        if (slot->tokens != NULL &&
            ostrel_key_check(slot->tokens, value, sizeof value, &length) == OSTREL_OK)
            php_info_print_table_row(2, label, value);
        else
            php_info_print_table_row(2, label, slot->message);
    }
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

zend_module_entry ostrel_module_entry = {
    STANDARD_MODULE_HEADER,
    "ostrel",
    ext_functions,
    PHP_MINIT(ostrel),
    PHP_MSHUTDOWN(ostrel),
    NULL,
    NULL,
    PHP_MINFO(ostrel),
    PHP_OSTREL_VERSION,
    STANDARD_MODULE_PROPERTIES,
};

ZEND_GET_MODULE(ostrel)
