/* SPDX-License-Identifier: MIT */
/* The bulk calls: Arrays of items and newline-separated records, worked on
 * without the GVL by threads of the call's own, which the kit starts.
 *
 * Nothing the threads read or write is a Ruby object's memory that the GC
 * may move or free meanwhile: items are copied into one buffer first (and
 * the copy wiped after), and a long String of lines is read from a frozen
 * view of it, whose buffer stays as it was even when another thread changes
 * the String. A frozen view, rather than rb_str_locktmp, lets any number of
 * threads work on one String at once. */
#include <limits.h>
#include <ruby.h>
#include <ruby/encoding.h>
#include <ruby/thread.h>
#include <string.h>

#include "ostrel_ruby.h"

/* ------------------------------------------------------------------------ */
/* Arrays */

/* `count` elements of `size` bytes on the heap, kept by *holder and freed
 * with it, by free_work or by the GC after a raise. */
static void* allocate_work(VALUE* holder, size_t count, size_t size) {
    if (count > (size_t)LONG_MAX) {
        rb_memerror();
    }
    return rb_alloc_tmp_buffer2(holder, (long)count, size);
}

static void free_work(VALUE* holder) {
    rb_free_tmp_buffer(holder);
}

typedef struct item {
    size_t in;     /* offset of its input in the inputs' buffer */
    size_t bytes;  /* its input's length */
    size_t out;    /* offset of its output in the outputs' buffer */
    size_t room;   /* the capacity its call needs */
    size_t length; /* output bytes written */
    int status;
} item;

typedef struct many_work {
    const ostrel_rb_call* call;
    item* items;
    size_t count;
    const char* inputs;
    char* outputs;
    unsigned threads;
} many_work;

static void run_item(void* context, size_t i) {
    many_work* work = context;
    item* one = &work->items[i];
    one->length = 0;
    one->status = ostrel_rb_run(work->call, work->inputs + one->in, one->bytes,
                                work->outputs + one->out, one->room, &one->length);
}

static void* run_items(void* data) {
    many_work* work = data;
    /* The kit's threads block every signal: Ruby's handlers belong to its
     * own threads. */
    ostrel_kit_for_each_piece(work->count, OSTREL_KIT_ITEMS_PER_CLAIM, work->threads, run_item,
                              work);
    return NULL;
}

/* The sum of two sizes, or NoMemoryError when it does not fit a String. */
static size_t add_size(size_t a, size_t b) {
    if (b > (size_t)LONG_MAX - a) {
        rb_memerror();
    }
    return a + b;
}

static void wipe(VALUE buffer, size_t bytes) {
    ostrel_kit_wipe(RSTRING_PTR(buffer), bytes);
}

/* The item's String, converted as Ruby converts an argument; a TypeError
 * names its index. */
static VALUE item_string(VALUE snapshot, long i) {
    VALUE element = RARRAY_AREF(snapshot, i);
    VALUE string = rb_check_string_type(element);
    if (NIL_P(string)) {
        rb_raise(rb_eTypeError, "item %ld: no implicit conversion of %" PRIsVALUE " into String", i,
                 rb_obj_class(element));
    }
    return string;
}

/* The call on every item, in order; the first failing item raises, naming
 * its index, or its line number for the items of lines. */
static VALUE many(const ostrel_rb_call* call, VALUE items, unsigned threads, int lines) {
    /* A copy of the Array, so that the caller's may change meanwhile; its
     * items are converted (which may run Ruby code) before anything is
     * copied. */
    VALUE snapshot = rb_ary_dup(rb_convert_type(items, T_ARRAY, "Array", "to_ary"));
    const long count = RARRAY_LEN(snapshot);
    VALUE items_holder = 0;
    item* all = allocate_work(&items_holder, (size_t)count, sizeof *all);
    size_t in_total = 0;
    size_t out_total = 0;
    for (long i = 0; i < count; ++i) {
        VALUE string = item_string(snapshot, i);
        RARRAY_ASET(snapshot, i, string);
        item* one = &all[i];
        one->bytes = (size_t)RSTRING_LEN(string);
        one->in = in_total;
        one->room = ostrel_rb_room(call, one->bytes);
        one->out = out_total;
        in_total = add_size(in_total, one->bytes);
        out_total = add_size(out_total, one->room);
    }
    VALUE inputs = rb_str_buf_new((long)in_total);
    for (long i = 0; i < count; ++i) {
        VALUE string = RARRAY_AREF(snapshot, i);
        memcpy(RSTRING_PTR(inputs) + all[i].in, RSTRING_PTR(string), all[i].bytes);
    }
    VALUE outputs = ostrel_rb_result_string(call, out_total);
    many_work work = {call, all, (size_t)count, RSTRING_PTR(inputs), RSTRING_PTR(outputs), threads};
    rb_thread_call_without_gvl(run_items, &work, NULL, NULL);
    wipe(inputs, in_total);

    VALUE results = rb_ary_new_capa(count);
    for (long i = 0; i < count; ++i) {
        if (all[i].status != OSTREL_OK) {
            wipe(outputs, out_total);
            ostrel_rb_raise(all[i].status, lines ? "line" : "item", (size_t)i + (lines ? 1 : 0));
        }
        rb_ary_push(results,
                    ostrel_rb_result(call, RSTRING_PTR(outputs) + all[i].out, all[i].length));
    }
    wipe(outputs, out_total);
    free_work(&items_holder);
    RB_GC_GUARD(snapshot);
    RB_GC_GUARD(inputs);
    RB_GC_GUARD(outputs);
    return results;
}

/* ------------------------------------------------------------------------ */
/* Lines */

/* The output of a records run, a String made when the kit's driver asks
 * for it, on the calling thread. */
typedef struct lines_output {
    const ostrel_rb_call* call;
    size_t capacity;
    VALUE string; /* Qnil until made, Qfalse when it could not be */
    int without_gvl;
} lines_output;

static VALUE make_output(VALUE data) {
    lines_output* output = (lines_output*)data;
    output->string = ostrel_rb_result_string(output->call, output->capacity);
    return Qnil;
}

/* Makes the String under the GVL; an exception (no memory) goes no
 * further than here, through the kit's frames: the driver is told, and
 * the call raises once it is back. */
static void* make_output_with_gvl(void* data) {
    int state = 0;
    rb_protect(make_output, (VALUE)data, &state);
    if (state != 0) {
        ((lines_output*)data)->string = Qfalse;
        rb_set_errinfo(Qnil);
    }
    return NULL;
}

static char* allocate_output(void* context, size_t capacity) {
    lines_output* output = context;
    output->capacity = capacity;
    if (output->without_gvl) {
        rb_thread_call_with_gvl(make_output_with_gvl, output);
    } else {
        make_output_with_gvl(output);
    }
    return RB_TYPE_P(output->string, T_STRING) ? RSTRING_PTR(output->string) : NULL;
}

typedef struct lines_work {
    const ostrel_rb_call* call;
    const char* in;
    size_t in_length;
    unsigned threads;
    lines_output output;
    char* out;
    size_t out_length;
    ostrel_kit_records result;
    int status;
} lines_work;

static void* run_lines(void* data) {
    lines_work* work = data;
    work->status = ostrel_kit_run_records(&work->call->kit, work->in, work->in_length, '\n', 0,
                                          work->threads, allocate_output, &work->output, &work->out,
                                          &work->out_length, &work->result);
    return NULL;
}

/* The call on every line of `data`'s bytes, as the tool reads and writes
 * records: "\n" ends a record and is not part of it, a last record without
 * one counts, and every output record ends with "\n". The kit's driver
 * splits the lines over the threads and writes straight into the result;
 * the first failing line raises, naming it. */
static VALUE lines(const ostrel_rb_call* call, VALUE data, unsigned threads) {
    StringValue(data);
    VALUE view = rb_str_new_frozen(data);
    lines_work work;
    memset(&work, 0, sizeof work);
    work.call = call;
    work.in = RSTRING_PTR(view);
    work.in_length = (size_t)RSTRING_LEN(view);
    work.threads = threads;
    work.output.call = call;
    work.output.string = Qnil;
    work.output.without_gvl = work.in_length >= OSTREL_RB_RELEASE_FROM;
    if (work.output.without_gvl) {
        rb_thread_call_without_gvl(run_lines, &work, NULL, NULL);
    } else {
        run_lines(&work);
    }
    RB_GC_GUARD(view);
    RB_GC_GUARD(data);
    if (work.status != OSTREL_OK) {
        if (work.result.first_status != OSTREL_OK) {
            ostrel_rb_raise(work.status, "line", work.result.first_index + 1);
        }
        ostrel_rb_raise(work.status, NULL, 0);
    }
    VALUE out = work.output.string;
    if (!RB_TYPE_P(out, T_STRING)) {
        return ostrel_rb_result_string(call, 0); /* no records: nothing asked */
    }
    rb_str_set_len(out, (long)work.out_length);
    return out;
}

/* ------------------------------------------------------------------------ */
/* The methods */

/* #__many(kind, items, new_tokens, threads, where): `where` is :item, or
 * :line for items that are lines, numbered from 1. */
static VALUE bulk_many(VALUE self, VALUE kind, VALUE items, VALUE new_tokens, VALUE threads,
                       VALUE where) {
    const ostrel_rb_call call = ostrel_rb_call_of(self, kind, new_tokens);
    const int lines = SYM2ID(where) == rb_intern("line");
    VALUE results = many(&call, items, NUM2UINT(threads), lines);
    RB_GC_GUARD(self);
    RB_GC_GUARD(new_tokens);
    return results;
}

static VALUE bulk_lines(VALUE self, VALUE kind, VALUE data, VALUE new_tokens, VALUE threads) {
    const ostrel_rb_call call = ostrel_rb_call_of(self, kind, new_tokens);
    VALUE result = lines(&call, data, NUM2UINT(threads));
    RB_GC_GUARD(self);
    RB_GC_GUARD(new_tokens);
    return result;
}

void ostrel_rb_define_bulk(VALUE klass) {
    rb_define_private_method(klass, "__many", bulk_many, 5);
    rb_define_private_method(klass, "__lines", bulk_lines, 4);
}
