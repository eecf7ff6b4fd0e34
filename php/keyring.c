/* SPDX-License-Identifier: MIT */
/* Ostrel\Keyring: which of several keys a token is under, over one keyring
 * of the C interface (see ostrel_keyring_new in ostrel/tokens.h). */
#include "php_ostrel.h"

#include "zend_exceptions.h"

/* Builds one keyring handle from a list of Tokens objects and turns PHP method calls on it into
   calls of the shared layer. The constructor fills the handle and an array of the member objects
   in the same order, so a key's position in one is its position in the other. The decrypt, rekey
   and attribute methods parse their arguments, check the handle in ring_call_of and leave results
   and exceptions to the ostrel_return functions; tokensOf and census loop by themselves.
   ostrel_keyring_register must run before any object is created, because it fills in the handlers
   that keyring_create installs. */
zend_class_entry* ostrel_keyring_ce;
static zend_object_handlers keyring_handlers;

/* std stays the last field, since PHP stores an object's property slots from its end onwards. */
typedef struct keyring_object {
    ostrel_keyring* ring; /* null until the constructor makes it */
    zval members;         /* the Tokens objects in ring order, for tokens() and tokensOf() */
    zend_object std;
} keyring_object;

/* Steps back from the embedded std to the struct around it, the reverse of the &object->std that
   keyring_create gives PHP. It holds for objects of this class alone. */
static keyring_object* keyring_object_of(zend_object* object) {
    return (keyring_object*)((char*)object - XtOffsetOf(keyring_object, std));
}

/* Both fields get empty values before the constructor runs, so that freeing or dumping an object
   whose constructor threw finds no stray pointers. */
static zend_object* keyring_create(zend_class_entry* ce) {
    keyring_object* object = zend_object_alloc(sizeof(keyring_object), ce);

    object->ring = NULL;
    ZVAL_UNDEF(&object->members);
    zend_object_std_init(&object->std, ce);
    object->std.handlers = &keyring_handlers;
    return &object->std;
}

/* Drops the references the constructor took on the members. The struct's own memory is left to
   PHP, which releases it after this handler. */
static void keyring_free(zend_object* object) {
    keyring_object* keyring = keyring_object_of(object);

    ostrel_keyring_free(keyring->ring); /* wipes the key-derived state */
    keyring->ring = NULL;
    zval_ptr_dtor(&keyring->members);
    ZVAL_UNDEF(&keyring->members);
    zend_object_std_dtor(object);
}

/* var_dump and print_r show the key check value of each key, never a key. */
static HashTable* keyring_debug_info(zend_object* object, int* is_temp) {
    const keyring_object* keyring = keyring_object_of(object);
    HashTable* info = zend_new_array(1);
    zval checks;
    zval* member;

    *is_temp = 1;
    /* Without a ring, members is still undefined and cannot be walked as an array; the dump is
       then empty. */
    if (keyring->ring == NULL)
        return info;
    array_init(&checks);
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(keyring->members), member) {
        char value[OSTREL_KEY_CHECK_CAPACITY];
        size_t length;
        const ostrel_tokens* tokens = ostrel_handle_of(member);

        /* A member that yields no check value is left out, not shown as null. The string is copied
           into the array, so the buffer can serve the next member. */
        if (tokens != NULL && ostrel_key_check(tokens, value, sizeof value, &length) == OSTREL_OK)
            add_next_index_stringl(&checks, value, length);
    }
    ZEND_HASH_FOREACH_END();
    /* The array takes over the only reference to checks, so it is not released here. */
    zend_hash_str_add_new(info, "keyChecks", sizeof "keyChecks" - 1, &checks);
    return info;
}

/* The pointer is borrowed from the object. On null an Error is pending, and the caller must return
   without using the ring. */
const ostrel_keyring* ostrel_ring_of(zval* keyring) {
    const ostrel_keyring* ring = keyring_object_of(Z_OBJ_P(keyring))->ring;

    if (ring == NULL)
        zend_throw_error(NULL, "Ostrel\\Keyring object is not made");
    return ring;
}

/* The handles of the Tokens objects `primary` and `others`, in that order,
 * into `handles`; false with the error thrown for an argument that is not a
 * keyed Tokens object. */
static bool handles_of(zval* primary, zval* others, uint32_t count, const ostrel_tokens** handles) {
    /* The constructor's parameter parsing has already checked the class of primary, so only its
       key is left to check. */
    handles[0] = ostrel_handle_of(primary);
    if (handles[0] == NULL)
        return false;
    for (uint32_t i = 0; i < count; i++) {
        /* Variadic arguments arrive with no type check. The class must be settled before
           ostrel_handle_of, which computes the struct's address from the object and would read
           foreign memory for another class. */
        if (Z_TYPE(others[i]) != IS_OBJECT ||
            !instanceof_function(Z_OBJCE(others[i]), ostrel_tokens_ce)) {
            /* Arguments count from 1 and primary is the first, so others[0] is reported as
               argument 2. */
            zend_argument_type_error(i + 2, "must be of type Ostrel\\Tokens, %s given",
                                     zend_zval_type_name(&others[i]));
            return false;
        }
        handles[i + 1] = ostrel_handle_of(&others[i]);
        if (handles[i + 1] == NULL)
            return false;
    }
    return true;
}

ZEND_METHOD(Ostrel_Keyring, __construct) {
    zval* primary;
    zval* others = NULL;
    uint32_t count = 0;
    keyring_object* object = keyring_object_of(Z_OBJ_P(ZEND_THIS));
    const ostrel_tokens** handles;
    int status;

    ZEND_PARSE_PARAMETERS_START(1, -1)
    Z_PARAM_OBJECT_OF_CLASS(primary, ostrel_tokens_ce)
    Z_PARAM_VARIADIC('*', others, count)
    ZEND_PARSE_PARAMETERS_END();

    /* A ring's keys never change under its holders' feet. */
    if (object->ring != NULL) {
        zend_throw_error(NULL, "Ostrel\\Keyring object is already made");
        RETURN_THROWS();
    }
    /* One slot more than count, for primary; safe_emalloc guards the size computation against
       overflow. */
    handles = safe_emalloc(count + 1u, sizeof *handles, 0);
    if (!handles_of(primary, others, count, handles)) {
        efree(handles);
        RETURN_THROWS();
    }
    status = ostrel_keyring_new(&object->ring, handles, count + 1u, 0);
    /* The list serves only to make the ring, and is freed before the status is looked at so that
       both outcomes release it. */
    efree(handles);
    if (status != OSTREL_OK) {
        ostrel_throw_status(status);
        RETURN_THROWS();
    }
    /* Filled only once the ring exists, in the order of handles. The array takes over one
       reference for each element while the arguments still belong to the caller, hence the added
       reference before each insertion. */
    array_init_size(&object->members, count + 1u);
    Z_ADDREF_P(primary);
    add_next_index_zval(&object->members, primary);
    for (uint32_t i = 0; i < count; i++) {
        Z_ADDREF(others[i]);
        add_next_index_zval(&object->members, &others[i]);
    }
}

ZEND_METHOD(Ostrel_Keyring, tokens) {
    ZEND_PARSE_PARAMETERS_NONE();
    if (ostrel_ring_of(ZEND_THIS) == NULL)
        RETURN_THROWS();
    /* Shares the array by reference count; a script that changes its copy gets a separate one, so
       the ring's own list stays as it was. */
    RETURN_COPY(&keyring_object_of(Z_OBJ_P(ZEND_THIS))->members);
}

/* The call of a method: the ring's operation, or its attribution; false
 * with an Error thrown where the ring is not made. */
static bool ring_call_of(zval* self, ostrel_kit_operation operation, bool attribute,
                         ostrel_php_call* call) {
    const ostrel_keyring* ring = ostrel_ring_of(self);

    *call = ostrel_ring_call(operation, ring);
    /* ostrel_ring_call leaves attribute false, so it is set afterwards. The call is filled in even
       when the ring is null, and must not be used after a false return. */
    call->attribute = attribute;
    return ring != NULL;
}

/* (string $token) */
static void ring_one(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation, bool attribute) {
    zend_string* token;
    ostrel_php_call call;

    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(token)
    ZEND_PARSE_PARAMETERS_END();
    if (!ring_call_of(ZEND_THIS, operation, attribute, &call))
        RETURN_THROWS();
    ostrel_return_one(&call, token, return_value);
}

/* The operation given here has no effect: with attribute set, call_one asks the ring for the key's
   index before it looks at any operation. */
ZEND_METHOD(Ostrel_Keyring, attribute) {
    ring_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_DECRYPT, true);
}

ZEND_METHOD(Ostrel_Keyring, decrypt) {
    ring_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_DECRYPT, false);
}

ZEND_METHOD(Ostrel_Keyring, rekey) {
    ring_one(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_REKEY, false);
}

/* (array $tokens, bool $nullOnError = false) */
static void ring_many(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation,
                      bool attribute) {
    HashTable* tokens;
    bool null_on_error = false;
    ostrel_php_call call;

    ZEND_PARSE_PARAMETERS_START(1, 2)
    Z_PARAM_ARRAY_HT(tokens)
    Z_PARAM_OPTIONAL
    Z_PARAM_BOOL(null_on_error)
    ZEND_PARSE_PARAMETERS_END();
    if (!ring_call_of(ZEND_THIS, operation, attribute, &call))
        RETURN_THROWS();
    /* The 1 is the position of $tokens, used in the type error for an item that is not a string. */
    ostrel_return_many(&call, tokens, 1, null_on_error, return_value);
}

ZEND_METHOD(Ostrel_Keyring, attributeMany) {
    ring_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_DECRYPT, true);
}

ZEND_METHOD(Ostrel_Keyring, decryptMany) {
    ring_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_DECRYPT, false);
}

ZEND_METHOD(Ostrel_Keyring, rekeyMany) {
    ring_many(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_REKEY, false);
}

/* (string $data) */
static void ring_lines(INTERNAL_FUNCTION_PARAMETERS, ostrel_kit_operation operation) {
    zend_string* data;
    ostrel_php_call call;

    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(data)
    ZEND_PARSE_PARAMETERS_END();
    /* Attribution is fixed to false, since ostrel_return_lines passes on only the kit's part of
       the call and would not see the flag. */
    if (!ring_call_of(ZEND_THIS, operation, false, &call))
        RETURN_THROWS();
    ostrel_return_lines(&call, data, return_value);
}

ZEND_METHOD(Ostrel_Keyring, decryptLines) {
    ring_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_DECRYPT);
}

ZEND_METHOD(Ostrel_Keyring, rekeyLines) {
    ring_lines(INTERNAL_FUNCTION_PARAM_PASSTHRU, OSTREL_KIT_RING_REKEY);
}

/* The tokens of one text under every key, in ring order. */
ZEND_METHOD(Ostrel_Keyring, tokensOf) {
    zend_string* text;
    zval* member;

    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(text)
    ZEND_PARSE_PARAMETERS_END();
    if (ostrel_ring_of(ZEND_THIS) == NULL)
        RETURN_THROWS();
    array_init(return_value);
    ZEND_HASH_FOREACH_VAL(Z_ARRVAL(keyring_object_of(Z_OBJ_P(ZEND_THIS))->members), member) {
        ostrel_php_call call =
            ostrel_tokens_call(OSTREL_KIT_ENCRYPT, ostrel_handle_of(member), NULL);
        zval token;

        ostrel_return_one(&call, text, &token);
        /* One failure discards the tokens made so far, so the caller gets a token for every key or
           an exception. The failed token is null and needs no release. */
        if (EG(exception)) {
            zval_ptr_dtor(return_value);
            ZVAL_NULL(return_value);
            return;
        }
        add_next_index_zval(return_value, &token);
    }
    ZEND_HASH_FOREACH_END();
}

/* The records of $data attributed to each key, and those under several, none
 * or malformed, as the keyring records calls count them; no text is kept. */
ZEND_METHOD(Ostrel_Keyring, census) {
    zend_string* data;
    const ostrel_keyring* ring;
    size_t keys;
    size_t* sizes;
    size_t total = 0;
    zval per_key;
    int status;

    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_STR(data)
    ZEND_PARSE_PARAMETERS_END();
    ring = ostrel_ring_of(ZEND_THIS);
    if (ring == NULL)
        RETURN_THROWS();
    /* The members were added one for each handle, so their number is the ring's number of keys. */
    keys = zend_hash_num_elements(Z_ARRVAL(keyring_object_of(Z_OBJ_P(ZEND_THIS))->members));
    sizes = safe_emalloc(keys + 3, sizeof *sizes, 0); /* the keys, ambiguous, none, malformed */
    status = ostrel_kit_census(ring, keys, ZSTR_VAL(data), ZSTR_LEN(data), '\n',
                               ostrel_lines_threads(ZSTR_LEN(data)), sizes);
    if (status != OSTREL_OK) {
        efree(sizes);
        ostrel_throw_status(status);
        RETURN_THROWS();
    }
    array_init_size(&per_key, (uint32_t)keys);
    /* Runs three slots past the keys so that total covers every count. With two keys and sizes 5,
       3, 1, 0, 2, the list is [5, 3], ambiguous 1, none 0, malformed 2 and total 11. */
    for (size_t k = 0; k < keys + 3; k++) {
        total += sizes[k];
        if (k < keys)
            add_next_index_long(&per_key, (zend_long)sizes[k]);
    }
    array_init_size(return_value, 5);
    add_assoc_zval(return_value, "keys", &per_key);
    add_assoc_long(return_value, "ambiguous", (zend_long)sizes[keys]);
    add_assoc_long(return_value, "none", (zend_long)sizes[keys + 1]);
    add_assoc_long(return_value, "malformed", (zend_long)sizes[keys + 2]);
    add_assoc_long(return_value, "total", (zend_long)total);
    efree(sizes);
}

void ostrel_keyring_register(zend_class_entry* ce) {
    ostrel_keyring_ce = ce;
    ostrel_keyring_ce->create_object = keyring_create;
    memcpy(&keyring_handlers, zend_get_std_object_handlers(), sizeof keyring_handlers);
    /* PHP subtracts this offset from the object's address to find the start of the allocation it
       frees. */
    keyring_handlers.offset = XtOffsetOf(keyring_object, std);
    keyring_handlers.free_obj = keyring_free;
    /* With no handler, PHP refuses to clone; a plain copy would leave two objects freeing the same
       ring. */
    keyring_handlers.clone_obj = NULL; /* keys are not copied */
    keyring_handlers.get_debug_info = keyring_debug_info;
}
