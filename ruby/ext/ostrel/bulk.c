/* SPDX-License-Identifier: MIT */
/* The bulk calls: Arrays of items and newline-separated records, worked on
 * without the GVL by threads of the call's own.
 *
 * Nothing the threads read or write is a Ruby object's memory that the GC
 * may move or free meanwhile: items are copied into one buffer first (and
 * the copy wiped after), and a long String of lines is read from a frozen
 * view of it, whose buffer stays as it was even when another thread changes
 * the String. A frozen view, rather than rb_str_locktmp, lets any number of
 * threads work on one String at once. */
#include <limits.h>
#include <pthread.h>
#include <ruby.h>
#include <ruby/encoding.h>
#include <ruby/thread.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>

#include "ostrel_ruby.h"

/* Items a thread claims at a time: the shared counter is rarely touched, and
 * an Array still spreads evenly. */
#define ITEMS_PER_CLAIM 256

/* Lines are worked on in parts of consecutive whole lines, one records call
 * each, several per thread so that uneven lines even out, but none so small
 * that a thread's start costs more than its work. */
#define PARTS_PER_THREAD 4
#define MIN_PART_BYTES (64 * 1024)

/* ------------------------------------------------------------------------ */
/* Threads */

typedef void (*piece_work)(void* context, size_t i);

typedef struct pieces {
    atomic_size_t next;
    size_t count;
    size_t claim;
    piece_work work;
    void* context;
} pieces;

static void* run_pieces(void* data) {
    pieces* all = data;
    for (size_t begin; (begin = atomic_fetch_add(&all->next, all->claim)) < all->count;) {
        const size_t end = begin + all->claim < all->count ? begin + all->claim : all->count;
        for (size_t i = begin; i < end; ++i) {
            all->work(all->context, i);
        }
    }
    return NULL;
}

/* Calls work(context, i) once for every i below `count`, on up to `threads`
 * threads (the calling one among them), which claim `claim` consecutive
 * pieces at a time. The threads block every signal: Ruby's handlers belong
 * to its own threads. A thread the system refuses to start only leaves the
 * work to fewer threads. */
static void for_each_piece(size_t count, size_t claim, unsigned threads, piece_work work,
                           void* context) {
    pieces all;
    atomic_init(&all.next, 0);
    all.count = count;
    all.claim = claim;
    all.work = work;
    all.context = context;
    const size_t claims = (count + claim - 1) / claim;
    size_t helpers = threads < claims ? threads : claims;
    pthread_t* started = helpers > 1 ? malloc((helpers - 1) * sizeof *started) : NULL;
    size_t running = 0;
    if (started != NULL) {
        sigset_t all_signals, mask;
        sigfillset(&all_signals);
        pthread_sigmask(SIG_SETMASK, &all_signals, &mask);
        while (running + 1 < helpers &&
               pthread_create(&started[running], NULL, run_pieces, &all) == 0) {
            ++running;
        }
        pthread_sigmask(SIG_SETMASK, &mask, NULL);
    }
    run_pieces(&all);
    for (size_t i = 0; i < running; ++i) {
        pthread_join(started[i], NULL);
    }
    free(started);
}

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
    for_each_piece(work->count, ITEMS_PER_CLAIM, work->threads, run_item, work);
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
    ostrel_rb_wipe(RSTRING_PTR(buffer), bytes);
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

/* Consecutive whole lines of the input, [begin, end), and what their call
 * made of them. */
typedef struct part {
    size_t begin;
    size_t end;
    size_t room;    /* the capacity its call needs */
    size_t offset;  /* where its output starts */
    size_t written; /* output bytes written */
    size_t records; /* records done */
    ostrel_record_failure failure;
    int status;
} part;

typedef struct lines_work {
    const ostrel_rb_call* call;
    const char* in;
    part* parts;
    size_t count;
    char* out; /* null while measuring */
    unsigned threads;
} lines_work;

static ostrel_records_result result_for(part* one) {
    ostrel_records_result result;
    memset(&result, 0, sizeof result);
    result.size = sizeof result;
    result.failures = &one->failure;
    result.failures_capacity = 1;
    return result;
}

/* Asks the call for the capacity the part's records need (the size query:
 * no output, capacity 0); only a check made before any record fails it. */
static void measure_part(void* context, size_t i) {
    lines_work* work = context;
    part* one = &work->parts[i];
    ostrel_records_result result = result_for(one);
    size_t needed = 0;
    const int status = ostrel_rb_run_lines(work->call, work->in + one->begin, one->end - one->begin,
                                           NULL, 0, &needed, &result);
    one->status = status == OSTREL_E_TOO_SMALL || status == OSTREL_OK ? OSTREL_OK : status;
    one->room = status == OSTREL_E_TOO_SMALL ? needed : 0;
}

static void process_part(void* context, size_t i) {
    lines_work* work = context;
    part* one = &work->parts[i];
    ostrel_records_result result = result_for(one);
    one->status = ostrel_rb_run_lines(work->call, work->in + one->begin, one->end - one->begin,
                                      work->out + one->offset, one->room, &one->written, &result);
    one->records = result.records;
}

static void* run_parts(void* data) {
    lines_work* work = data;
    for_each_piece(work->count, 1, work->threads, work->out == NULL ? measure_part : process_part,
                   work);
    return NULL;
}

/* Runs the parts, without the GVL when the input is long. */
static void run_all_parts(lines_work* work, size_t in_length) {
    if (in_length >= OSTREL_RB_RELEASE_FROM) {
        rb_thread_call_without_gvl(run_parts, work, NULL, NULL);
    } else {
        run_parts(work);
    }
}

/* The number of parts of at least `target` bytes that `in` splits into,
 * just after newlines, as the C interface's header says a caller spreads
 * records over threads; with `parts`, fills them in. */
static size_t split_parts(const char* in, size_t in_length, size_t target, part* parts) {
    size_t count = 0;
    for (size_t begin = 0; begin < in_length;) {
        size_t end = in_length;
        if (in_length - begin > target) {
            const char* newline =
                memchr(in + begin + target - 1, '\n', in_length - begin - target + 1);
            if (newline != NULL) {
                end = (size_t)(newline - in) + 1;
            }
        }
        if (parts != NULL) {
            memset(&parts[count], 0, sizeof parts[count]);
            parts[count].begin = begin;
            parts[count].end = end;
        }
        ++count;
        begin = end;
    }
    return count;
}

/* Moves the parts' outputs together at the start of `out`; returns their
 * length. Every part starts at or after the end of those before it. */
static size_t gather(const part* parts, size_t count, char* out) {
    size_t end = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].offset != end) {
            memmove(out + end, out + parts[i].offset, parts[i].written);
        }
        end += parts[i].written;
    }
    return end;
}

/* The first part that failed, with its failing line's number (from 1) in
 * *line; the parts before it succeeded, so their records are all theirs. */
static const part* first_failure(const part* parts, size_t count, size_t* line) {
    size_t before = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].status != OSTREL_OK) {
            *line = before + parts[i].failure.index + 1;
            return &parts[i];
        }
        before += parts[i].records;
    }
    return NULL;
}

/* The call on every line of `data`'s bytes, as the tool reads and writes
 * records: "\n" ends a record and is not part of it, a last record without
 * one counts, and every output record ends with "\n". The first failing
 * line raises, naming it. */
static VALUE lines(const ostrel_rb_call* call, VALUE data, unsigned threads) {
    StringValue(data);
    VALUE view = rb_str_new_frozen(data);
    const char* in = RSTRING_PTR(view);
    const size_t in_length = (size_t)RSTRING_LEN(view);
    size_t target = in_length / ((size_t)threads * PARTS_PER_THREAD);
    target = target > MIN_PART_BYTES ? target : MIN_PART_BYTES;
    const size_t count = split_parts(in, in_length, target, NULL);
    VALUE parts_holder = 0;
    part* parts = allocate_work(&parts_holder, count, sizeof *parts);
    split_parts(in, in_length, target, parts);
    lines_work work = {call, in, parts, count, NULL, threads};
    run_all_parts(&work, in_length);

    size_t room = 0;
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].status != OSTREL_OK) {
            ostrel_rb_raise(parts[i].status, NULL, 0);
        }
        parts[i].offset = room;
        room = add_size(room, parts[i].room);
    }
    VALUE out = ostrel_rb_result_string(call, room);
    work.out = RSTRING_PTR(out);
    run_all_parts(&work, in_length);
    size_t line = 0;
    const part* failed = first_failure(parts, count, &line);
    const size_t length = failed == NULL ? gather(parts, count, work.out) : 0;
    /* What lies past the records may be copies of them, texts included. */
    ostrel_rb_wipe(work.out + length, room - length);
    if (failed != NULL) {
        ostrel_rb_raise(failed->status, "line", line);
    }
    rb_str_set_len(out, (long)length);
    free_work(&parts_holder);
    RB_GC_GUARD(view);
    RB_GC_GUARD(data);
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
