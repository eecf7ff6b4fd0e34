/* SPDX-License-Identifier: MIT */
/* The native part of the gem `ostrel`: Ostrel::Tokens, a thin layer over one
 * handle of the C interface (include/ostrel/tokens.h), linked in statically,
 * and the Ostrel::Error family that carries the C interface's statuses.
 *
 * No Ruby exception is raised while the C interface holds anything of ours:
 * each call first makes every object it needs (which may raise), then calls
 * the C interface (which never raises), then raises on its status. */
#include <errno.h>
#include <ruby.h>
#include <ruby/encoding.h>
#include <ruby/ractor.h>
#include <ruby/thread.h>
#include <string.h>

#include "ostrel_ruby.h"

static VALUE error_class;
static VALUE key_text_error_class;
static VALUE tokens_class;

/* ------------------------------------------------------------------------ */
/* Refusals */

static NORETURN(void raise_saying(int status, VALUE message, const char* where, size_t at));

static void raise_saying(int status, VALUE message, const char* where, size_t at) {
    if (status == OSTREL_E_NO_MEMORY) {
        rb_memerror();
    }
    VALUE error = rb_exc_new_str(
        ostrel_status_is_key_error(status) ? key_text_error_class : error_class, message);
    rb_ivar_set(error, rb_intern("@status"), INT2NUM(status));
    if (where != NULL) {
        rb_ivar_set(error, rb_intern(strcmp(where, "item") == 0 ? "@index" : "@line"),
                    SIZET2NUM(at));
    }
    rb_exc_raise(error);
}

void ostrel_rb_raise(int status, const char* where, size_t at) {
    VALUE message = where == NULL
                        ? rb_str_new_cstr(ostrel_strerror(status))
                        : rb_sprintf("%s %" PRIuSIZE ": %s", where, at, ostrel_strerror(status));
    raise_saying(status, message, where, at);
}

/* Error#code: the status's name, such as "OSTREL_E_TOKEN_LENGTH". */
static VALUE error_code(VALUE self) {
    VALUE status = rb_attr_get(self, rb_intern("@status"));
    if (!RB_INTEGER_TYPE_P(status)) {
        return Qnil;
    }
    const char* name = ostrel_status_name(NUM2INT(status));
    return name == NULL ? Qnil : rb_obj_freeze(rb_usascii_str_new_cstr(name));
}

/* ------------------------------------------------------------------------ */
/* The calls */

size_t ostrel_rb_room(const ostrel_rb_call* call, size_t bytes) {
    return call->attributing ? 1 : ostrel_kit_capacity_of(&call->kit, bytes);
}

int ostrel_rb_run(const ostrel_rb_call* call, const char* in, size_t in_length, char* out,
                  size_t capacity, size_t* length) {
    if (call->attributing) {
        return ostrel_keyring_attribute(call->kit.ring, in, in_length, length);
    }
    return ostrel_kit_run(&call->kit, in, in_length, out, capacity, length, NULL);
}

int ostrel_rb_makes_texts(const ostrel_rb_call* call) {
    const ostrel_kit_operation operation = call->kit.operation;
    return !call->attributing &&
           (operation == OSTREL_KIT_DECRYPT || operation == OSTREL_KIT_RING_DECRYPT);
}

VALUE ostrel_rb_result_string(const ostrel_rb_call* call, size_t capacity) {
    if (capacity > LONG_MAX) {
        rb_memerror();
    }
    VALUE result = rb_str_buf_new((long)capacity);
    rb_enc_associate(result,
                     ostrel_rb_makes_texts(call) ? rb_ascii8bit_encoding() : rb_usascii_encoding());
    return result;
}

VALUE ostrel_rb_result(const ostrel_rb_call* call, const char* out, size_t length) {
    if (call->attributing) {
        return SIZET2NUM(length);
    }
    return ostrel_rb_makes_texts(call) ? rb_str_new(out, (long)length)
                                       : rb_usascii_str_new(out, (long)length);
}

typedef struct single_work {
    const ostrel_rb_call* call;
    const char* in;
    size_t in_length;
    char* out;
    size_t capacity;
    size_t length;
    int status;
} single_work;

static void* run_single(void* data) {
    single_work* work = data;
    work->status = ostrel_rb_run(work->call, work->in, work->in_length, work->out, work->capacity,
                                 &work->length);
    return NULL;
}

/* The call on the bytes of `input`, whatever its encoding. A long input is
 * worked on without the GVL, from a frozen view of it: a String that another
 * thread changes meanwhile gets a buffer of its own, and the view's stays as
 * it was. */
VALUE ostrel_rb_call_single(const ostrel_rb_call* call, VALUE input) {
    StringValue(input);
    const size_t in_length = (size_t)RSTRING_LEN(input);
    const size_t capacity = ostrel_rb_room(call, in_length);
    VALUE result = ostrel_rb_result_string(call, capacity);
    single_work work = {call, NULL, in_length, RSTRING_PTR(result), capacity, 0, OSTREL_OK};
    if (in_length >= OSTREL_RB_RELEASE_FROM) {
        VALUE view = rb_str_new_frozen(input);
        work.in = RSTRING_PTR(view);
        rb_thread_call_without_gvl(run_single, &work, NULL, NULL);
        RB_GC_GUARD(view);
    } else {
        work.in = RSTRING_PTR(input);
        run_single(&work);
    }
    RB_GC_GUARD(input);
    if (work.status != OSTREL_OK) {
        ostrel_rb_raise(work.status, NULL, 0);
    }
    if (call->attributing) {
        return SIZET2NUM(work.length);
    }
    rb_str_set_len(result, (long)work.length);
    return result;
}

/* ------------------------------------------------------------------------ */
/* Ostrel::Tokens */

typedef struct tokens_data {
    ostrel_tokens* handle; /* null until keyed */
    unsigned flags;
} tokens_data;

static void tokens_free(void* data) {
    tokens_data* tokens = data;
    ostrel_tokens_free(tokens->handle);
    xfree(tokens);
}

static size_t tokens_size(const void* data) {
    (void)data;
    return sizeof(tokens_data);
}

/* Frozen once keyed, and then shareable between Ractors: the handle is
 * immutable and serves any threads at once. */
static const rb_data_type_t tokens_type = {
    "Ostrel::Tokens",
    {NULL, tokens_free, tokens_size, NULL, {NULL}},
    NULL,
    NULL,
    RUBY_TYPED_FREE_IMMEDIATELY | RUBY_TYPED_WB_PROTECTED | RUBY_TYPED_FROZEN_SHAREABLE,
};

static VALUE tokens_allocate(VALUE klass) {
    tokens_data* tokens;
    return TypedData_Make_Struct(klass, tokens_data, &tokens_type, tokens);
}

static tokens_data* tokens_of(VALUE self) {
    tokens_data* tokens = rb_check_typeddata(self, &tokens_type);
    if (tokens->handle == NULL) {
        rb_raise(rb_eTypeError, "Ostrel::Tokens is not keyed");
    }
    return tokens;
}

const ostrel_tokens* ostrel_rb_handle(VALUE tokens) {
    return tokens_of(tokens)->handle;
}

/* The object not yet keyed, for the constructors' private methods. */
static tokens_data* unkeyed_tokens_of(VALUE self) {
    tokens_data* tokens = rb_check_typeddata(self, &tokens_type);
    if (tokens->handle != NULL) {
        rb_raise(rb_eTypeError, "Ostrel::Tokens is keyed already");
    }
    return tokens;
}

static VALUE keyed(VALUE self, tokens_data* tokens, int status, ostrel_tokens* handle,
                   unsigned flags) {
    if (status != OSTREL_OK) {
        ostrel_rb_raise(status, NULL, 0);
    }
    tokens->handle = handle;
    tokens->flags = flags;
    return rb_obj_freeze(self);
}

/* Tokens#__key(key, flags): keys the object with the bytes of `key`. */
static VALUE tokens_key(VALUE self, VALUE key, VALUE flags_value) {
    tokens_data* tokens = unkeyed_tokens_of(self);
    const unsigned flags = NUM2UINT(flags_value);
    StringValue(key);
    ostrel_tokens* handle = NULL;
    const int status =
        ostrel_tokens_new(&handle, RSTRING_PTR(key), (size_t)RSTRING_LEN(key), flags);
    RB_GC_GUARD(key);
    return keyed(self, tokens, status, handle, flags);
}

static VALUE tokens_env(VALUE self, VALUE flags_value) {
    tokens_data* tokens = unkeyed_tokens_of(self);
    const unsigned flags = NUM2UINT(flags_value);
    ostrel_tokens* handle = NULL;
    const int status = ostrel_tokens_from_env(&handle, flags);
    return keyed(self, tokens, status, handle, flags);
}

typedef struct file_work {
    const char* path;
    unsigned flags;
    ostrel_tokens* handle;
    int status;
    int errnum;
} file_work;

static void* read_key_file(void* data) {
    file_work* work = data;
    work->status = ostrel_tokens_from_file(&work->handle, work->path, work->flags);
    work->errnum = errno;
    return NULL;
}

/* Tokens#__file(path, flags). The file may be slow to read (a FIFO), so it
 * is read without the GVL; an interrupt (Thread#raise, Ctrl-C) breaks the
 * read off, is handled, and the read starts again, as Ruby's own do. */
static VALUE tokens_file(VALUE self, VALUE path, VALUE flags_value) {
    tokens_data* tokens = unkeyed_tokens_of(self);
    VALUE name = rb_str_new_frozen(rb_get_path(path));
    file_work work = {StringValueCStr(name), NUM2UINT(flags_value), NULL, OSTREL_OK, 0};
    for (;;) {
        rb_thread_call_without_gvl(read_key_file, &work, RUBY_UBF_IO, NULL);
        if (work.status != OSTREL_E_KEY_FILE || work.errnum != EINTR) {
            break;
        }
        rb_thread_check_ints();
    }
    if (work.status == OSTREL_E_KEY_FILE) {
        /* Named as the tool names it: the message, the path, the reason. */
        VALUE message = rb_sprintf("%s: '%" PRIsVALUE "': %s", ostrel_strerror(work.status), name,
                                   strerror(work.errnum));
        raise_saying(work.status, message, NULL, 0);
    }
    RB_GC_GUARD(name);
    return keyed(self, tokens, work.status, work.handle, work.flags);
}

static VALUE tokens_encrypt(VALUE self, VALUE text) {
    const ostrel_rb_call call = {{OSTREL_KIT_ENCRYPT, tokens_of(self)->handle, NULL, NULL}, 0};
    VALUE token = ostrel_rb_call_single(&call, text);
    RB_GC_GUARD(self);
    return token;
}

static VALUE tokens_decrypt(VALUE self, VALUE token) {
    const ostrel_rb_call call = {{OSTREL_KIT_DECRYPT, tokens_of(self)->handle, NULL, NULL}, 0};
    VALUE text = ostrel_rb_call_single(&call, token);
    RB_GC_GUARD(self);
    return text;
}

static VALUE tokens_rekey(VALUE self, VALUE token, VALUE new_tokens) {
    const ostrel_rb_call call = {
        {OSTREL_KIT_REKEY, tokens_of(self)->handle, ostrel_rb_handle(new_tokens), NULL}, 0};
    VALUE result = ostrel_rb_call_single(&call, token);
    RB_GC_GUARD(self);
    RB_GC_GUARD(new_tokens);
    return result;
}

static VALUE tokens_key_check(VALUE self) {
    char check[OSTREL_KEY_CHECK_CAPACITY];
    size_t length = 0;
    const int status = ostrel_key_check(tokens_of(self)->handle, check, sizeof check, &length);
    if (status != OSTREL_OK) {
        ostrel_rb_raise(status, NULL, 0);
    }
    return rb_obj_freeze(rb_usascii_str_new(check, (long)length));
}

/* Tokens#__flags: the flags the handle was made with. */
static VALUE tokens_flags(VALUE self) {
    return UINT2NUM(tokens_of(self)->flags);
}

/* A copy would hold the key a second time, out of the holder's sight. */
static VALUE refuse_copy(VALUE self, VALUE other) {
    (void)other;
    rb_raise(rb_eTypeError, "%" PRIsVALUE " cannot be copied: it holds a key", rb_obj_class(self));
}

static VALUE refuse_dump(int argc, VALUE* argv, VALUE self) {
    (void)argc;
    (void)argv;
    rb_raise(rb_eTypeError, "%" PRIsVALUE " cannot be marshaled: it holds a key",
             rb_obj_class(self));
}

void ostrel_rb_refuse_copies(VALUE klass) {
    rb_define_method(klass, "initialize_copy", refuse_copy, 1);
    rb_define_method(klass, "marshal_dump", refuse_dump, -1);
    rb_define_method(klass, "_dump", refuse_dump, -1);
}

/* Ostrel.__cpus: the CPUs this process may run on, asked on every call
 * since the affinity may change. */
static VALUE ostrel_cpus(VALUE module) {
    (void)module;
    return UINT2NUM(ostrel_kit_usable_cpus());
}

RUBY_FUNC_EXPORTED void Init_ostrel(void) {
    /* Every method here may run in any Ractor: each touches only its own
     * arguments and immutable handles. */
    rb_ext_ractor_safe(true);

    VALUE module = rb_define_module("Ostrel");
    rb_define_const(module, "LIBRARY_VERSION",
                    rb_ractor_make_shareable(rb_str_new_cstr(ostrel_version())));
    rb_define_const(module, "LENIENT", UINT2NUM(OSTREL_LENIENT));
    /* The text classes by their names in Ruby. */
    VALUE classes = rb_hash_new();
    rb_hash_aset(classes, ID2SYM(rb_intern("utf8")), UINT2NUM(OSTREL_TEXTS_UTF8));
    rb_hash_aset(classes, ID2SYM(rb_intern("printable")), UINT2NUM(OSTREL_TEXTS_PRINTABLE));
    rb_define_const(module, "TEXT_CLASSES", rb_ractor_make_shareable(classes));
    rb_define_private_method(rb_singleton_class(module), "__cpus", ostrel_cpus, 0);

    error_class = rb_define_class_under(module, "Error", rb_eStandardError);
    rb_define_attr(error_class, "status", 1, 0);
    rb_define_attr(error_class, "index", 1, 0);
    rb_define_attr(error_class, "line", 1, 0);
    rb_define_method(error_class, "code", error_code, 0);
    key_text_error_class = rb_define_class_under(module, "KeyTextError", error_class);

    tokens_class = rb_define_class_under(module, "Tokens", rb_cObject);
    rb_define_alloc_func(tokens_class, tokens_allocate);
    rb_define_private_method(tokens_class, "__key", tokens_key, 2);
    rb_define_private_method(tokens_class, "__env", tokens_env, 1);
    rb_define_private_method(tokens_class, "__file", tokens_file, 2);
    rb_define_private_method(tokens_class, "__flags", tokens_flags, 0);
    rb_define_method(tokens_class, "encrypt", tokens_encrypt, 1);
    rb_define_method(tokens_class, "decrypt", tokens_decrypt, 1);
    rb_define_method(tokens_class, "rekey", tokens_rekey, 2);
    rb_define_method(tokens_class, "key_check", tokens_key_check, 0);
    ostrel_rb_refuse_copies(tokens_class);
    ostrel_rb_define_bulk(tokens_class);
    ostrel_rb_define_keyring(module);
}
