/* SPDX-License-Identifier: MIT */
/* The calls of Tokens, Keyring and the php.ini functions: one string, an
 * array of them, or newline-separated records, over the kit's operations. */
#include "php_ostrel.h"

#include "zend_exceptions.h"

ostrel_php_call ostrel_tokens_call(ostrel_kit_operation operation, const ostrel_tokens* tokens,
                                   const ostrel_tokens* to) {
    ostrel_php_call call = {{operation, tokens, to, NULL}, false};
    return call;
}

ostrel_php_call ostrel_ring_call(ostrel_kit_operation operation, const ostrel_keyring* ring) {
    ostrel_php_call call = {{operation, NULL, NULL, ring}, false};
    return call;
}

/* ------------------------------------------------------------------------ */
/* One string */

/* The call on `input`, its result in `result`; returns its status, and
 * leaves `result` undefined on a failure. */
static int call_one(const ostrel_php_call* call, const zend_string* input, zval* result) {
    size_t capacity;
    size_t length = 0;
    size_t index;
    zend_string* output;
    int status;

    if (call->attribute) {
        status = ostrel_keyring_attribute(call->kit.ring, ZSTR_VAL(input), ZSTR_LEN(input), &index);
        if (status == OSTREL_OK)
            ZVAL_LONG(result, (zend_long)index);
        return status;
    }
    capacity = ostrel_kit_capacity(ostrel_kit_capacity_of(&call->kit, ZSTR_LEN(input)));
    output = zend_string_alloc(capacity - 1, 0);
    status = ostrel_kit_run(&call->kit, ZSTR_VAL(input), ZSTR_LEN(input), ZSTR_VAL(output),
                            capacity, &length, NULL);
    if (status != OSTREL_OK) {
        zend_string_efree(output); /* the library has wiped what it wrote */
        return status;
    }
    ZSTR_LEN(output) = length; /* the library wrote the terminating zero */
    ZVAL_NEW_STR(result, output);
    return OSTREL_OK;
}

void ostrel_return_one(const ostrel_php_call* call, const zend_string* input, zval* return_value) {
    int status = call_one(call, input, return_value);

    if (status != OSTREL_OK) {
        ostrel_throw_status(status);
        ZVAL_NULL(return_value);
    }
}

/* ------------------------------------------------------------------------ */
/* Many: every string of an array */

void ostrel_return_many(const ostrel_php_call* call, HashTable* items, uint32_t items_argument,
                        bool null_on_error, zval* return_value) {
    zend_ulong index;
    zend_string* key;
    zval* item;
    size_t position = 0;

    array_init_size(return_value, zend_hash_num_elements(items));
    ZEND_HASH_FOREACH_KEY_VAL(items, index, key, item) {
        zval result;
        int status;

        ZVAL_DEREF(item);
        if (Z_TYPE_P(item) != IS_STRING) {
            zend_argument_type_error(items_argument, "must contain only strings, %s given",
                                     zend_zval_type_name(item));
            break;
        }
        status = call_one(call, Z_STR_P(item), &result);
        if (status != OSTREL_OK) {
            if (!null_on_error) {
                ostrel_throw_status_at(status, "item %zu", position);
                break;
            }
            ZVAL_NULL(&result);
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

/* ------------------------------------------------------------------------ */
/* Lines: newline-separated records in one string */

/* Where the records driver writes: one PHP string, asked for once. */
typedef struct lines_output {
    zend_string* string;
    bool bailed_out;
} lines_output;

/* The driver's allocator. A string past memory_limit ends the request with
 * PHP's fatal error, a longjmp out of the allocator: it is caught here, so
 * that it never jumps over the driver's C++ frames, and raised again once
 * the driver has returned. */
static char* allocate_lines(void* context, size_t capacity) {
    lines_output* output = context;

    if (capacity > ZSTR_MAX_LEN)
        return NULL; /* "Out of memory" */
    zend_try {
        /* A byte more than the driver asks: room for the terminating zero. */
        output->string = zend_string_alloc(capacity, 0);
    }
    zend_catch {
        output->bailed_out = true;
    }
    zend_end_try();
    return output->string != NULL ? ZSTR_VAL(output->string) : NULL;
}

/* One for every 512 KiB of input, up to the CPUs this process may run on. A
 * thread costs more than a shorter input's work, and a server's workers run
 * side by side: 20,000 records of 20 bytes (420 KB) on 15 threads of a busy
 * machine took 6 times as long as on this one. */
#define LINES_BYTES_PER_THREAD ((size_t)512 << 10)

unsigned ostrel_lines_threads(size_t length) {
    size_t wanted = length / LINES_BYTES_PER_THREAD;
    unsigned cpus = ostrel_kit_usable_cpus();

    return wanted < 1 ? 1u : wanted < cpus ? (unsigned)wanted : cpus;
}

/* The driver measures every part before it asks for the string. PHP counts
 * a string's whole size against memory_limit, used or not, and maps one of
 * 2 MiB or more afresh and copies it to shrink it below that: the bounds
 * (8.5 times the input for encryption, the input's length for decryption)
 * would be counted whole and paid for in page faults, a compaction and a
 * copy. 20,000 records of 20 bytes took 109 ns a record to encrypt in
 * bound-sized parts, 41 measured; 100,000 took 88 ns to decrypt, 70
 * measured. */
void ostrel_return_lines(const ostrel_php_call* call, const zend_string* data, zval* return_value) {
    lines_output output = {NULL, false};
    ostrel_kit_records result = {0};
    char* out;
    size_t length;
    int status = ostrel_kit_run_records(&call->kit, ZSTR_VAL(data), ZSTR_LEN(data), '\n',
                                        OSTREL_KIT_MEASURED, ostrel_lines_threads(ZSTR_LEN(data)),
                                        allocate_lines, &output, &out, &length, &result);

    if (output.bailed_out)
        zend_bailout(); /* PHP's own fatal error, reported already */
    if (status != OSTREL_OK) {
        if (output.string != NULL)
            zend_string_efree(output.string); /* wiped by the driver */
        if (result.first_status != OSTREL_OK)
            ostrel_throw_status_at(status, "line %zu", result.first_index + 1);
        else
            ostrel_throw_status(status);
        return;
    }
    ZSTR_VAL(output.string)[length] = '\0';
    ZSTR_LEN(output.string) = length;
    RETVAL_NEW_STR(output.string);
}
