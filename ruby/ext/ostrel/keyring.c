/* SPDX-License-Identifier: MIT */
/* Ostrel::Keyring: one ring of the C interface, which attributes each token
 * to the one key it reads under, and the calls of both classes by name. */
#include <ruby.h>

#include "ostrel_ruby.h"

static VALUE keyring_class;

typedef struct keyring_data {
    ostrel_keyring* ring; /* null until made */
} keyring_data;

static void keyring_free(void* data) {
    keyring_data* keyring = data;
    ostrel_keyring_free(keyring->ring);
    xfree(keyring);
}

static size_t keyring_size(const void* data) {
    (void)data;
    return sizeof(keyring_data);
}

/* Frozen once made, and then shareable between Ractors: the ring is
 * immutable and serves any threads at once. */
static const rb_data_type_t keyring_type = {
    "Ostrel::Keyring",
    {NULL, keyring_free, keyring_size, NULL, {NULL}},
    NULL,
    NULL,
    RUBY_TYPED_FREE_IMMEDIATELY | RUBY_TYPED_WB_PROTECTED | RUBY_TYPED_FROZEN_SHAREABLE,
};

static VALUE keyring_allocate(VALUE klass) {
    keyring_data* keyring;
    return TypedData_Make_Struct(klass, keyring_data, &keyring_type, keyring);
}

const ostrel_keyring* ostrel_rb_ring(VALUE self) {
    keyring_data* keyring = rb_check_typeddata(self, &keyring_type);
    if (keyring->ring == NULL) {
        rb_raise(rb_eTypeError, "Ostrel::Keyring is not made");
    }
    return keyring->ring;
}

/* Keyring#__ring(tokens): makes the ring of the Tokens of the Array, in
 * order, the first the primary. */
static VALUE keyring_make(VALUE self, VALUE tokens) {
    keyring_data* keyring = rb_check_typeddata(self, &keyring_type);
    if (keyring->ring != NULL) {
        rb_raise(rb_eTypeError, "Ostrel::Keyring is made already");
    }
    Check_Type(tokens, T_ARRAY);
    const long count = RARRAY_LEN(tokens);
    const ostrel_tokens* handles[OSTREL_KEYRING_MAX];
    /* More handles than a ring takes are the C interface's to refuse. */
    const long taken = count < OSTREL_KEYRING_MAX ? count : OSTREL_KEYRING_MAX;
    for (long i = 0; i < taken; ++i) {
        handles[i] = ostrel_rb_handle(RARRAY_AREF(tokens, i));
    }
    const size_t given = count > OSTREL_KEYRING_MAX ? OSTREL_KEYRING_MAX + 1 : (size_t)count;
    ostrel_keyring* ring = NULL;
    const int status = ostrel_keyring_new(&ring, handles, given, 0);
    RB_GC_GUARD(tokens);
    if (status != OSTREL_OK) {
        ostrel_rb_raise(status, NULL, 0);
    }
    keyring->ring = ring;
    return rb_obj_freeze(self);
}

ostrel_rb_call ostrel_rb_call_of(VALUE self, VALUE kind, VALUE new_tokens) {
    const ID id = SYM2ID(kind);
    const int decrypting = id == rb_intern("decrypt");
    const int rekeying = id == rb_intern("rekey");
    ostrel_rb_call call = {{OSTREL_KIT_ENCRYPT, NULL, NULL, NULL}, 0};
    if (rb_typeddata_is_kind_of(self, &keyring_type)) {
        call.kit.ring = ostrel_rb_ring(self);
        call.kit.operation = rekeying ? OSTREL_KIT_RING_REKEY : OSTREL_KIT_RING_DECRYPT;
        call.attributing = !decrypting && !rekeying;
        if (call.attributing && id != rb_intern("attribute")) {
            rb_raise(rb_eArgError, "unknown call %" PRIsVALUE, kind);
        }
        return call;
    }
    call.kit.tokens = ostrel_rb_handle(self);
    if (decrypting) {
        call.kit.operation = OSTREL_KIT_DECRYPT;
    } else if (rekeying) {
        call.kit.operation = OSTREL_KIT_REKEY;
        call.kit.to = ostrel_rb_handle(new_tokens);
    } else if (id != rb_intern("encrypt")) {
        rb_raise(rb_eArgError, "unknown call %" PRIsVALUE, kind);
    }
    return call;
}

static VALUE keyring_call(VALUE self, const char* kind, VALUE token) {
    const ostrel_rb_call call = ostrel_rb_call_of(self, ID2SYM(rb_intern(kind)), Qnil);
    VALUE result = ostrel_rb_call_single(&call, token);
    RB_GC_GUARD(self);
    return result;
}

/* The index in the ring of the key the token is attributed to. */
static VALUE keyring_attribute(VALUE self, VALUE token) {
    return keyring_call(self, "attribute", token);
}

static VALUE keyring_decrypt(VALUE self, VALUE token) {
    return keyring_call(self, "decrypt", token);
}

static VALUE keyring_rekey(VALUE self, VALUE token) {
    return keyring_call(self, "rekey", token);
}

void ostrel_rb_define_keyring(VALUE module) {
    keyring_class = rb_define_class_under(module, "Keyring", rb_cObject);
    rb_define_alloc_func(keyring_class, keyring_allocate);
    rb_define_private_method(keyring_class, "__ring", keyring_make, 1);
    rb_define_method(keyring_class, "attribute", keyring_attribute, 1);
    rb_define_method(keyring_class, "decrypt", keyring_decrypt, 1);
    rb_define_method(keyring_class, "rekey", keyring_rekey, 1);
    ostrel_rb_refuse_copies(keyring_class);
    ostrel_rb_define_bulk(keyring_class);
}
