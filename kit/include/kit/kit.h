/* SPDX-License-Identifier: MIT */
/* The bindings' kit: what every binding of the C interface needs beyond it,
 * written once. Internal, linked statically into each binding (Python,
 * Node.js, PHP, Ruby, the SQL extensions), never installed. C, so that C
 * extensions call it as they call the C interface; nothing here throws.
 *
 * The C library starts no threads; ostrel_kit_run_records is the one place
 * that does, on behalf of a binding that asks for them. Its other calls, and
 * ostrel_kit_run_records with one thread, start none: the SQL extensions
 * (a PostgreSQL backend must not start threads) use only those. */
#ifndef OSTREL_KIT_H
#define OSTREL_KIT_H

#include <stddef.h>

#include "ostrel/tokens.h"

#ifdef __cplusplus
#define OSTREL_KIT_NOEXCEPT noexcept
extern "C" {
#else
#define OSTREL_KIT_NOEXCEPT
#endif

/* Overwrites `size` bytes at `data` with zeros, in a way the optimiser cannot
 * drop as dead stores. Null with size 0 does nothing. */
void ostrel_kit_wipe(void* data, size_t size) OSTREL_KIT_NOEXCEPT;

/* The processors this process may run on (its affinity), at least 1. */
unsigned ostrel_kit_usable_cpus(void) OSTREL_KIT_NOEXCEPT;

/* Items of a many call a thread claims at a time: the shared counter is
 * rarely touched, and a list still spreads evenly. */
#define OSTREL_KIT_ITEMS_PER_CLAIM 256u

/* Work on the i-th of a call's independent pieces; it must not throw. */
typedef void (*ostrel_kit_piece_work)(void* context, size_t i);

/* Calls work(context, i) once for every i below `count`, on up to `threads`
 * threads (the calling one among them), which claim `claim` (at least 1)
 * consecutive pieces at a time: kit/threads.hpp's forEachPiece, for C
 * bindings. The threads start with every signal blocked, so that the host's
 * handlers run on its own threads; a thread the system refuses to start only
 * leaves the work to fewer. */
void ostrel_kit_for_each_piece(size_t count, size_t claim, unsigned threads,
                               ostrel_kit_piece_work work, void* context) OSTREL_KIT_NOEXCEPT;

/* The capacity to ask of a host's allocator for an output of `bytes`: a
 * call that fails still needs a place its first byte may be zeroed at, so
 * 0 is asked as 1. */
size_t ostrel_kit_capacity(size_t bytes) OSTREL_KIT_NOEXCEPT;

/* The operations a binding offers, chosen once per call. */
typedef enum ostrel_kit_operation {
    OSTREL_KIT_ENCRYPT,      /* tokens: texts to tokens */
    OSTREL_KIT_DECRYPT,      /* tokens: tokens to texts */
    OSTREL_KIT_REKEY,        /* tokens to `to`: tokens to the same texts' tokens */
    OSTREL_KIT_RING_DECRYPT, /* ring: attributed tokens to texts */
    OSTREL_KIT_RING_REKEY    /* ring: attributed tokens to the primary's */
} ostrel_kit_operation;

/* One operation with its keys. `tokens` serves the first three (rekey's
 * `from`), `to` rekey's target, `ring` the keyring's two. */
typedef struct ostrel_kit_call {
    ostrel_kit_operation operation;
    const ostrel_tokens* tokens;
    const ostrel_tokens* to;
    const ostrel_keyring* ring;
} ostrel_kit_call;

/* The single call of the operation on one input: ostrel_encrypt,
 * ostrel_decrypt, ostrel_rekey, ostrel_keyring_decrypt or
 * ostrel_keyring_rekey, with their statuses. A keyring's call writes the
 * attributed key's place to *index when `index` is not null. */
int ostrel_kit_run(const ostrel_kit_call* call, const char* in, size_t in_length, char* out,
                   size_t capacity, size_t* out_length, size_t* index) OSTREL_KIT_NOEXCEPT;

/* The capacity the single call needs for an input of in_length bytes:
 * ostrel_token_capacity, ostrel_text_capacity or ostrel_rekey_capacity (0
 * when the input is too long: the call refuses it before the capacity). */
size_t ostrel_kit_capacity_of(const ostrel_kit_call* call, size_t in_length) OSTREL_KIT_NOEXCEPT;

/* The records call of the operation over one part, with its statuses. */
int ostrel_kit_run_part(const ostrel_kit_call* call, const char* in, size_t in_length,
                        char delimiter, unsigned flags, char* out, size_t capacity,
                        size_t* out_length, ostrel_records_result* result) OSTREL_KIT_NOEXCEPT;

/* Gives the binding's output for a whole records run: `capacity` bytes
 * (never 0) that the driver writes into, or null when they cannot be had.
 * Called once, on the calling thread. */
typedef char* (*ostrel_kit_allocate)(void* context, size_t capacity);

/* What a records run came to. The caller sets failures and
 * failures_capacity (failures may be null); the run sets the rest. */
typedef struct ostrel_kit_records {
    size_t records;                  /* records read (up to the failing one, if it stopped) */
    size_t failed;                   /* records that failed, all of them */
    int first_status;                /* the first failure's status, OSTREL_OK for none */
    size_t first_index;              /* its index in the whole input, from 0 */
    ostrel_record_failure* failures; /* the first failures_capacity failures, */
    size_t failures_capacity;        /* with indexes and offsets in the whole input */
} ostrel_kit_records;

/* The sizing rule of a records call's output, for every caller that makes
 * one (the driver below, the tool's pieces): records up to this many bytes
 * get the bound from their length alone, which costs no pass over them (a
 * tenth of the time of short records) and memory mostly never touched;
 * longer ones the capacity their records need, measured. */
#define OSTREL_KIT_BOUND_UP_TO (256u << 10)

/* Flag of ostrel_kit_run_records alone, never passed on to the records
 * calls: every part is given the capacity its records need, never the bound
 * of its length (8.5 times the input for encryption), for a host that
 * counts the whole of an output against a limit or maps it afresh (PHP's
 * memory_limit counts a string's whole size, used or not). */
#define OSTREL_KIT_MEASURED 0x80000000u

/* Runs the operation's records call over the in_length bytes at `in`, on up
 * to `threads` threads (the calling one among them; 0 is 1): the input is
 * split just after a delimiter into parts of about equal length, each part
 * is sized by the rule above (the bound from its length up to
 * OSTREL_KIT_BOUND_UP_TO, the capacity its records need above that and with
 * OSTREL_KIT_MEASURED), the output is asked of `allocate` once and each part
 * written straight into it, the gaps that bounds leave closed by one
 * compaction in place. Threads run with every signal blocked.
 * On Linux an output of 4 MiB or more is advised for huge pages (madvise
 * MADV_HUGEPAGE over the whole 2 MiB pages in it): advice, which changes
 * none of its bytes and asks nothing of the allocator.
 *
 * Returns OSTREL_OK with *out pointing at the output and *out_length its
 * length, or a status: the first failing record's (without
 * OSTREL_KEEP_GOING; then *out_length is 0 and all it wrote wiped),
 * a check made before any record, "Out of memory" (22) when `allocate`
 * gives null or a part's output would not fit a size_t. Every byte the run
 * wrote past *out_length is wiped; those it never wrote (most of a
 * bound-sized output) are left untouched, as `allocate` gave them.
 * `result` may be null. */
int ostrel_kit_run_records(const ostrel_kit_call* call, const char* in, size_t in_length,
                           char delimiter, unsigned flags, unsigned threads,
                           ostrel_kit_allocate allocate, void* context, char** out,
                           size_t* out_length, ostrel_kit_records* result) OSTREL_KIT_NOEXCEPT;

/* A census of the token records at `in` under `ring`, which holds `keys`
 * keys, on up to `threads` threads as ostrel_kit_run_records splits them:
 * `sizes` (keys + 3 of them) gets the records attributed to each key in ring
 * order, then those under more than one key, under none, and malformed, as
 * ostrel_keyring_decrypt_records counts them with OSTREL_KEEP_GOING. No
 * text leaves the call: each part decrypts into scratch memory of its own,
 * wiped before it is released. Returns OSTREL_OK, or a status that failed
 * the whole input ("Out of memory", 22, among them). */
int ostrel_kit_census(const ostrel_keyring* ring, size_t keys, const char* in, size_t in_length,
                      char delimiter, unsigned threads, size_t* sizes) OSTREL_KIT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
