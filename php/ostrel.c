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
 *
 * This file holds the module, Ostrel\Tokens and the php.ini keys; calls.c
 * the calls on one string, many and lines, over the kit's operations and
 * records driver; keyring.c Ostrel\Keyring.
 */
#include "php_ostrel.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ext/spl/spl_exceptions.h"
#include "ext/standard/info.h"
#include "zend_exceptions.h"

#include "zend_attributes.h"
/* Generated: its function for the parameters' attributes takes the module's
 * number and has no use for it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "ostrel_arginfo.h"
#pragma GCC diagnostic pop
#include "ostrel_key_file_rule.h"

#define PHP_OSTREL_VERSION OSTREL_PHP_VERSION

zend_class_entry* ostrel_tokens_ce;
static zend_class_entry* exception_ce;
static zend_class_entry* key_exception_ce;
static zend_object_handlers tokens_handlers;

/* The C interface's status for a key file that cannot be used; the refusals
 * of the file rule take it too, with their own messages. */
#define KEY_FILE_STATUS OSTREL_E_KEY_FILE

static const char not_owned_message[] = "Key file is not owned by root or by PHP's user";

/* ------------------------------------------------------------------------ */
/* Refusals */

zend_class_entry* ostrel_exception_class_of(int status) {
    return ostrel_status_is_key_error(status) ? key_exception_ce : exception_ce;
}

void ostrel_throw_status(int status) {
    zend_throw_exception(ostrel_exception_class_of(status), ostrel_strerror(status), status);
}

void ostrel_throw_status_at(int status, const char* where_format, size_t where) {
    char place[48];

    snprintf(place, sizeof place, where_format, where);
    zend_throw_exception_ex(ostrel_exception_class_of(status), status, "%s: %s", place,
                            ostrel_strerror(status));
}

/* A key file that cannot be read, named as the tool names it: the message,
 * the path, the system's reason. */
static void throw_key_file_status(int status, const char* path, int error) {
    zend_throw_exception_ex(ostrel_exception_class_of(status), status, "%s: '%s': %s",
                            ostrel_strerror(status), path, strerror(error));
}

/* ------------------------------------------------------------------------ */
/* Ostrel\Tokens */

typedef struct tokens_object {
    ostrel_tokens* tokens; /* null until the constructor keys it */
    bool lenient;
    unsigned texts; /* its text class: 0, OSTREL_TEXTS_UTF8 or OSTREL_TEXTS_PRINTABLE */
    zend_object std;
} tokens_object;

static tokens_object* tokens_object_of(zend_object* object) {
    return (tokens_object*)((char*)object - XtOffsetOf(tokens_object, std));
}

static zend_object* tokens_create(zend_class_entry* ce) {
    tokens_object* object = zend_object_alloc(sizeof(tokens_object), ce);

    object->tokens = NULL;
    object->lenient = false;
    object->texts = 0;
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

/* The names of the text classes, as the argument $texts gives them. */
static const char* texts_name(unsigned texts) {
    return texts == OSTREL_TEXTS_UTF8        ? "utf8"
           : texts == OSTREL_TEXTS_PRINTABLE ? "printable"
                                             : NULL;
}

/* The class that argument `argument` names: null for none, "utf8" or
 * "printable"; false with a ValueError thrown for any other name. */
static bool texts_of(const zend_string* name, uint32_t argument, unsigned* texts) {
    *texts = 0;
    if (name == NULL)
        return true;
    if (zend_string_equals_literal(name, "utf8"))
        *texts = OSTREL_TEXTS_UTF8;
    else if (zend_string_equals_literal(name, "printable"))
        *texts = OSTREL_TEXTS_PRINTABLE;
    else
        zend_argument_value_error(argument, "must be \"utf8\", \"printable\" or null");
    return *texts != 0;
}

/* var_dump and print_r show whether the object is lenient, its text class
 * when it has one, and its key check value, never its key. */
static HashTable* tokens_debug_info(zend_object* object, int* is_temp) {
    const tokens_object* tokens = tokens_object_of(object);
    HashTable* info = zend_new_array(3);
    char value[OSTREL_KEY_CHECK_CAPACITY];
    size_t length;
    zval shown;

    ZVAL_BOOL(&shown, tokens->lenient);
    zend_hash_str_add_new(info, "lenient", sizeof "lenient" - 1, &shown);
    if (tokens->texts != 0) {
        ZVAL_STRING(&shown, texts_name(tokens->texts));
        zend_hash_str_add_new(info, "texts", sizeof "texts" - 1, &shown);
    }
    if (tokens->tokens != NULL &&
        ostrel_key_check(tokens->tokens, value, sizeof value, &length) == OSTREL_OK) {
        ZVAL_STRINGL(&shown, value, length);
        zend_hash_str_add_new(info, "keyCheck", sizeof "keyCheck" - 1, &shown);
    }
    *is_temp = 1;
    return info;
}

const ostrel_tokens* ostrel_handle_of(zval* object) {
    const ostrel_tokens* tokens = tokens_object_of(Z_OBJ_P(object))->tokens;

    if (tokens == NULL)
        zend_throw_error(NULL, "Ostrel\\Tokens object is not keyed");
    return tokens;
}

static unsigned flags_of(bool lenient, unsigned texts) {
    return (lenient ? OSTREL_LENIENT : 0u) | texts;
}

/* A new Tokens object in `result` that owns `tokens`. */
static void return_tokens(zval* result, ostrel_tokens* tokens, bool lenient, unsigned texts) {
    tokens_object* object;

    object_init_ex(result, ostrel_tokens_ce);
    object = tokens_object_of(Z_OBJ_P(result));
    object->tokens = tokens;
    object->lenient = lenient;
    object->texts = texts;
}

ZEND_METHOD(Ostrel_Tokens, __construct) {
    zend_string* key;
    bool lenient = false;
    zend_string* texts_argument = NULL;
    unsigned texts;
    tokens_object* object = tokens_object_of(Z_OBJ_P(ZEND_THIS));
    int status;

    ZEND_PARSE_PARAMETERS_START(1, 3)
    Z_PARAM_STR(key)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    Z_PARAM_STR_OR_NULL(texts_argument)
    ZEND_PARSE_PARAMETERS_END();

    if (!texts_of(texts_argument, 3, &texts))
        RETURN_THROWS();
    /* A key never changes under its holders' feet. */
    if (object->tokens != NULL) {
        zend_throw_error(NULL, "Ostrel\\Tokens object is already keyed");
        RETURN_THROWS();
    }
    status =
        ostrel_tokens_new(&object->tokens, ZSTR_VAL(key), ZSTR_LEN(key), flags_of(lenient, texts));
    if (status != OSTREL_OK) {
        ostrel_throw_status(status);
        RETURN_THROWS();
    }
    object->lenient = lenient;
    object->texts = texts;
}

ZEND_METHOD(Ostrel_Tokens, fromEnv) {
    bool lenient = false;
    zend_string* texts_argument = NULL;
    unsigned texts;
    ostrel_tokens* tokens;
    int status;

    ZEND_PARSE_PARAMETERS_START(0, 2)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    Z_PARAM_STR_OR_NULL(texts_argument)
    ZEND_PARSE_PARAMETERS_END();

    if (!texts_of(texts_argument, 2, &texts))
        RETURN_THROWS();
    status = ostrel_tokens_from_env(&tokens, flags_of(lenient, texts));
    if (status != OSTREL_OK) {
        ostrel_throw_status(status);
        RETURN_THROWS();
    }
    return_tokens(return_value, tokens, lenient, texts);
}

ZEND_METHOD(Ostrel_Tokens, fromFile) {
    char* path;
    size_t path_length;
    bool lenient = false;
    zend_string* texts_argument = NULL;
    unsigned texts;
    ostrel_tokens* tokens;
    int status;

    ZEND_PARSE_PARAMETERS_START(1, 3)
    Z_PARAM_PATH(path, path_length)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(lenient)
    Z_PARAM_STR_OR_NULL(texts_argument)
    ZEND_PARSE_PARAMETERS_END();

    (void)path_length;
    if (!texts_of(texts_argument, 3, &texts))
        RETURN_THROWS();
    /* Outside open_basedir no file is touched, so that nothing tells which
     * exist; PHP warns of the restriction as its own file functions do. */
    if (php_check_open_basedir(path) != 0) {
        throw_key_file_status(OSTREL_E_KEY_FILE, path, errno);
        RETURN_THROWS();
    }
    errno = 0;
    status = ostrel_tokens_from_file(&tokens, path, flags_of(lenient, texts));
    if (status == OSTREL_E_KEY_FILE) {
        throw_key_file_status(status, path, errno);
        RETURN_THROWS();
    }
    if (status != OSTREL_OK) {
        ostrel_throw_status(status);
        RETURN_THROWS();
    }
    return_tokens(return_value, tokens, lenient, texts);
}

/* The key check value of `tokens` in `value`, or false with the refusal
 * thrown. */
static bool key_check_of(const ostrel_tokens* tokens, char value[OSTREL_KEY_CHECK_CAPACITY]) {
    size_t length;
    int status = ostrel_key_check(tokens, value, OSTREL_KEY_CHECK_CAPACITY, &length);

    if (status != OSTREL_OK)
        ostrel_throw_status(status);
    return status == OSTREL_OK;
}

ZEND_METHOD(Ostrel_Tokens, keyCheck) {
    const ostrel_tokens* tokens;
    char value[OSTREL_KEY_CHECK_CAPACITY];

    ZEND_PARSE_PARAMETERS_NONE();
    tokens = ostrel_handle_of(ZEND_THIS);
    if (tokens == NULL || !key_check_of(tokens, value))
        RETURN_THROWS();
    RETURN_STRING(value);
}

ZEND_METHOD(Ostrel_Tokens, isLenient) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (ostrel_handle_of(ZEND_THIS) == NULL)
        RETURN_THROWS();
    RETURN_BOOL(tokens_object_of(Z_OBJ_P(ZEND_THIS))->lenient);
}

ZEND_METHOD(Ostrel_Tokens, texts) {
    const char* name;

    ZEND_PARSE_PARAMETERS_NONE();
    if (ostrel_handle_of(ZEND_THIS) == NULL)
        RETURN_THROWS();
    name = texts_name(tokens_object_of(Z_OBJ_P(ZEND_THIS))->texts);
    if (name == NULL)
        RETURN_NULL();
    RETURN_STRING(name);
}

/* ------------------------------------------------------------------------ */
/* The calls of a Tokens object */

/* Sets `c` to the call of a method: the object's key, and for rekey that of
 * `to`. False with an Error thrown where one is not keyed. */
static bool call_of_method(ostrel_php_call* c, ostrel_kit_operation operation, zval* self,
                           zval* to) {
    const ostrel_tokens* from = ostrel_handle_of(self);
    const ostrel_tokens* to_tokens = from != NULL && to != NULL ? ostrel_handle_of(to) : NULL;

    *c = ostrel_tokens_call(operation, from, to_tokens);
    return from != NULL && (to == NULL || to_tokens != NULL);
}

/* The arguments of a method on one string, (string $input) or for rekey
 * (string $input, Tokens $to), and its call. */
static bool parse_string_method(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation,
                                ostrel_php_call* c, zend_string** input) {
    zval* to = NULL;
    int parsed = operation == OSTREL_KIT_REKEY
                     ? zend_parse_parameters(ZEND_NUM_ARGS(), "SO", input, &to, ostrel_tokens_ce)
                     : zend_parse_parameters(ZEND_NUM_ARGS(), "S", input);

    (void)return_value;
    return parsed == SUCCESS && call_of_method(c, operation, ZEND_THIS, to);
}

static void method_one(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation) {
    zend_string* input;
    ostrel_php_call c;

    if (!parse_string_method(INTERNAL_FUNCTION_PARAM_PASSTHRU, operation, &c, &input))
        RETURN_THROWS();
    ostrel_return_one(&c, input, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encrypt) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decrypt) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekey) {
    method_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_REKEY);
}

/* (array $items, bool $nullOnError = false), or for rekey (array $items,
 * Tokens $to, bool $nullOnError = false). */
static void method_many(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation) {
    HashTable* items;
    zval* to = NULL;
    bool null_on_error = false;
    ostrel_php_call c;
    int parsed = operation == OSTREL_KIT_REKEY
                     ? zend_parse_parameters(ZEND_NUM_ARGS(), "hO|b", &items, &to, ostrel_tokens_ce,
                                             &null_on_error)
                     : zend_parse_parameters(ZEND_NUM_ARGS(), "h|b", &items, &null_on_error);

    if (parsed == FAILURE || !call_of_method(&c, operation, ZEND_THIS, to))
        RETURN_THROWS();
    ostrel_return_many(&c, items, 1, null_on_error, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encryptMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decryptMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekeyMany) {
    method_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_REKEY);
}

static void method_lines(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation) {
    zend_string* data;
    ostrel_php_call c;

    if (!parse_string_method(INTERNAL_FUNCTION_PARAM_PASSTHRU, operation, &c, &data))
        RETURN_THROWS();
    ostrel_return_lines(&c, data, return_value);
}

ZEND_METHOD(Ostrel_Tokens, encryptLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_ENCRYPT);
}

ZEND_METHOD(Ostrel_Tokens, decryptLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_DECRYPT);
}

ZEND_METHOD(Ostrel_Tokens, rekeyLines) {
    method_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_REKEY);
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
        zend_throw_exception(ostrel_exception_class_of(slot->status), slot->message, slot->status);
    return slot->tokens;
}

/* A function on one string under the keys of php.ini: ostrel.key_file's,
 * and for rekey ostrel.new_key_file's as the new key. */
static void ini_one(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation) {
    zend_string* input;
    const ostrel_tokens* from;
    const ostrel_tokens* to = NULL;
    ostrel_php_call c;

    if (zend_parse_parameters(ZEND_NUM_ARGS(), "S", &input) == FAILURE)
        RETURN_THROWS();
    from = slot_handle(&key_slot_current);
    if (from != NULL && operation == OSTREL_KIT_REKEY)
        to = slot_handle(&key_slot_new);
    if (from == NULL || (operation == OSTREL_KIT_REKEY && to == NULL))
        RETURN_THROWS();
    c = ostrel_tokens_call(operation, from, to);
    ostrel_return_one(&c, input, return_value);
}

ZEND_FUNCTION(ostrel_encrypt) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_ENCRYPT);
}

ZEND_FUNCTION(ostrel_decrypt) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_DECRYPT);
}

ZEND_FUNCTION(ostrel_rekey) {
    ini_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_REKEY);
}

/* ------------------------------------------------------------------------ */
/* The module */

static PHP_MINIT_FUNCTION(ostrel) {
    (void)type;
    REGISTER_INI_ENTRIES();
    register_ostrel_symbols(module_number);

    ostrel_tokens_ce = register_class_Ostrel_Tokens();
    ostrel_tokens_ce->create_object = tokens_create;
    memcpy(&tokens_handlers, zend_get_std_object_handlers(), sizeof tokens_handlers);
    tokens_handlers.offset = XtOffsetOf(tokens_object, std);
    tokens_handlers.free_obj = tokens_free;
    tokens_handlers.clone_obj = NULL; /* a key is not copied */
    tokens_handlers.get_debug_info = tokens_debug_info;
    exception_ce = register_class_Ostrel_Exception(spl_ce_RuntimeException);
    key_exception_ce = register_class_Ostrel_KeyException(exception_ce);
    ostrel_keyring_register(register_class_Ostrel_Keyring());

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
