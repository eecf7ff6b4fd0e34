/* SPDX-License-Identifier: MIT */
/* Ostrel tokens, keyed once: the C interface.
 *
 * A token is the text padded to whole 8-byte blocks and encrypted with
 * Blowfish in ECB mode under the first 20 bytes of a key text, every cipher
 * byte written as two lowercase hex digits. Tokens made here equal those of
 * COstrel (ostrel.h) under the same key text; unlike COstrel, a handle keys
 * its engine once, so each call costs only the text's own blocks.
 *
 * Compiles as C99 and as C++11 and later. Link with Ostrel::tokens (CMake) or
 * ostrel-tokens (pkg-config).
 *
 * Ownership: a handle comes from one of the ostrel_tokens_new* calls and goes
 * back to ostrel_tokens_free exactly once. Every other buffer belongs to the
 * caller: the library reads exactly the input bytes it is given (no
 * terminator needed), writes results with a terminating zero into the
 * caller's buffer (the capacity counts the zero), and allocates nothing per
 * call but once: the first text or token whose blocks fill 16 KiB or more
 * (or records call as long) makes the handle build a key-derived table that
 * speeds up long ones (258 KiB, or a 2 MiB huge page where Linux gives one),
 * kept and wiped with the handle. If that memory cannot be had, the call goes on without the table,
 * with the same result.
 *
 * Buffers: an output is the `capacity` bytes from its start. It either lies
 * apart from the input or starts at the input's first byte, for a call in
 * place (the input's bytes are then overwritten); any other overlap is
 * refused with "Input and output overlap" (OSTREL_E_OVERLAP, 23), checked
 * after the input's length limit and before any byte is read or written.
 *
 * Threads: a handle is immutable once made. Any number of threads may use one
 * handle at once, each with its own output buffers. The environment is read
 * once, by ostrel_tokens_from_env, never by the calls that follow.
 *
 * An input that another thread or process writes during a call (shared
 * memory, a mapped file) never makes the call read or write outside the
 * buffers given. Each text or token is read once, copied into the output,
 * and checked, padded and turned there, so a result is that of the bytes the
 * call read, which may mix old and new ones; a strict call never makes a
 * token that reads back as less than the bytes it encrypted. A records call
 * whose records need more room than it measured first returns "Input changed
 * during the call" (OSTREL_E_INPUT_CHANGED) with the output wiped, records
 * counting those turned before. The output itself must be written by no one
 * else while the call runs.
 *
 * Failures: every call returns a status, OSTREL_OK (0) or one of the codes
 * of status.h; ostrel_strerror gives its exact English message and
 * ostrel_status_name its name. Nothing is thrown and nothing is logged. On a
 * failure the result's length is 0 and the output holds no partial result: its first byte is zero
 * (capacity permitting) and whatever the call wrote there is wiped. The exceptions write nothing:
 * OSTREL_E_TOO_SMALL, where the length holds the capacity the call needs, and
 * OSTREL_E_OVERLAP, where it is 0.
 *
 * Strict by default, so nothing is lost silently: texts that would not come
 * back whole and tokens that are not exactly a sequence of 16-digit blocks are
 * refused. With OSTREL_LENIENT a handle reads and makes tokens exactly as
 * COstrel does (bad hex pairs skipped, an odd last digit ignored, the text
 * ending at its first zero byte).
 *
 * Strict decryption refuses what it can see, and one case it cannot: the
 * format reads the padding from the last byte alone. A token that COstrel or
 * a lenient handle made for a text whose length is a multiple of 8 and whose
 * last byte is 1 to 7 (a text strict encryption refuses) decrypts, under
 * strict rules too, to that text without its last 1 to 7 bytes, and a strict
 * ostrel_rekey carries the shorter text on. Padding bytes other than the
 * last are not compared, so that tokens made elsewhere with other padding
 * values read as their texts.
 *
 * Tokens carry no integrity check: a damaged token, or one made under another
 * key, may decrypt to meaningless text without failure. Equal texts give
 * equal tokens, and equal 8-byte blocks at equal places give equal digits.
 */
#ifndef OSTREL_TOKENS_H
#define OSTREL_TOKENS_H

#include <stddef.h>

#include "ostrel/export.h"
#include "ostrel/status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One key, keyed once; immutable; any threads at once. */
typedef struct ostrel_tokens ostrel_tokens;

/* Flag: read and make tokens exactly as COstrel does. */
#define OSTREL_LENIENT 1u

/* Text classes: what a strict handle's texts may be. Without either flag,
 * every byte but NUL, as always. With one, encryption refuses a text outside
 * the class ("Text is outside the handle's text class", 26) and decryption
 * a token whose text is outside it ("Token's text is outside the handle's
 * text class", 27: a token made under another key, or damaged, as with 19).
 * Both flags, or either with OSTREL_LENIENT, are "Unknown flags" (2).
 * A class is what lets a keyring tell keys apart (below): declare the
 * narrowest one every text of the deployment fits. */
/* Well-formed UTF-8 (no overlong form, no surrogate, nothing above
 * U+10FFFF) with no C0 control character but tab, line feed and carriage
 * return, and no DEL. */
#define OSTREL_TEXTS_UTF8 4u
/* The printable ASCII bytes 0x20 (space) to 0x7e ('~') only. */
#define OSTREL_TEXTS_PRINTABLE 8u

/* The capacity ostrel_key_check needs: six digits and the zero. */
#define OSTREL_KEY_CHECK_CAPACITY 7

/* Makes a handle keyed with the first 20 bytes of the key_length bytes at
 * key_text. `flags`: 0, OSTREL_LENIENT, or one text class. Checks, in order:
 * a null `tokens` (1), unknown flags (2), then
 * the key text: null or empty (3), shorter than 20 bytes (4), a NUL byte in
 * its first 20 (5), a UTF-8 byte-order mark at its start (6); last, no memory
 * for the handle (22). On any failure but a null `tokens`, *tokens is set to
 * null. The key text may be wiped once the call returns. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_tokens_new(ostrel_tokens** tokens,
                                                                            const char* key_text,
                                                                            size_t key_length,
                                                                            unsigned flags);

/* As ostrel_tokens_new with the value of the environment variable OSTREL_KEY,
 * read now and never again; unset reads as "Key text is not set". On Windows
 * the value is read as the system holds it, in UTF-16, and taken in UTF-8,
 * so that a key text beyond ASCII is the same key as on other systems. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_tokens_from_env(ostrel_tokens** tokens, unsigned flags);

/* As ostrel_tokens_new with the first line of the file at `path`: the bytes
 * before its first "\n", or before the end of the file, without a "\r" that
 * ends them. A null path is "Argument is null" (1), checked before the flags.
 * Adds the statuses "Key file cannot be read" (7; errno is left as the system
 * set it) and "Key file's first line is longer than 4096 bytes" (8, found
 * after reading 4098 bytes at most, so a huge file costs no more than a short
 * one), checked before the key text's own. A FIFO is opened without waiting
 * for a writer: with none it reads as empty at once ("Key text is not set"),
 * while a pipe whose writer is slow to write, such as a shell's process
 * substitution, is waited for. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_tokens_from_file(ostrel_tokens** tokens, const char* path, unsigned flags);

#if defined(_WIN32)
/* As ostrel_tokens_from_file with the first line read from `handle`, an open
 * file or pipe's HANDLE (given as void*, so that this header needs no
 * windows.h; a C runtime's descriptor would not cross into a library built
 * on another runtime). Read from its current position; the handle stays
 * open and the caller's. An invalid handle is "Key file cannot be read" (7). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_tokens_from_handle(ostrel_tokens** tokens, void* handle, unsigned flags);
#else
/* As ostrel_tokens_from_file with the first line read from the open
 * descriptor `fd` at its current offset: the way to key from a file that
 * the caller opened and judged itself (fstat on that descriptor), so that the
 * file checked is the file read. The descriptor stays open and the
 * caller's, its flags as they were: a file is read in blocks, so its offset
 * ends up to 4098 bytes on, and a pipe a byte at a time, no further than
 * its first "\n"; a read that blocks waits (O_NONBLOCK set by the caller
 * makes an empty pipe "Key file cannot be read", errno EAGAIN). A negative
 * or closed descriptor is "Key file cannot be read" (7), errno EBADF. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_tokens_from_fd(ostrel_tokens** tokens, int fd, unsigned flags);
#endif

/* Wipes the key-derived state and releases the handle. Null does nothing. */
OSTREL_TOKENS_API void OSTREL_TOKENS_CALL ostrel_tokens_free(ostrel_tokens* tokens);

/* The limits, as constants for buffers sized at compile time. Every call
 * refuses a longer input before it reads a byte of it ("Text is too long",
 * 12; "Token is too long", 17).
 *
 * OSTREL_MAX_TEXT_BYTES: the longest text, in bytes: 512 MiB less one block.
 * OSTREL_MAX_TOKEN_CHARS: the longest token, in characters: the longest
 * text's token, and one digit more that a lenient handle ignores.
 * OSTREL_TOKEN_CAPACITY(text_bytes): what ostrel_token_capacity gives for a
 * text of 1 to OSTREL_MAX_TEXT_BYTES bytes.
 * OSTREL_TEXT_CAPACITY(token_chars): what ostrel_text_capacity gives for a
 * token of 0 to OSTREL_MAX_TOKEN_CHARS characters.
 * The capacity macros compute in their argument's type (give them a size_t
 * for long texts), evaluate it more than once and check no limit: outside
 * those ranges, call the functions, which give 0. */
#define OSTREL_MAX_TEXT_BYTES 536870904u   /* (1 << 29) - 8 */
#define OSTREL_MAX_TOKEN_CHARS 1073741809u /* 2 * OSTREL_MAX_TEXT_BYTES + 1 */
#define OSTREL_TOKEN_CAPACITY(text_bytes) (2 * (((text_bytes) + 7) / 8 * 8) + 1)
#define OSTREL_TEXT_CAPACITY(token_chars) ((token_chars) / 2 + 1)

/* The capacity, zero included, that ostrel_encrypt needs for a text of
 * text_bytes bytes: twice its padded length, plus one; 0 for the empty text
 * and for a text too long to take, which ostrel_encrypt refuses before it
 * looks at the capacity. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_token_capacity(size_t text_bytes);

/* The capacity, zero included, that ostrel_decrypt needs for a token of
 * token_chars characters: token_chars / 2 + 1; 0 when it is too long to
 * take. Decrypt works in the caller's buffer, so it needs all of it. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_text_capacity(size_t token_chars);

/* The capacity, zero included, that ostrel_rekey needs for a token of
 * token_chars characters: token_chars + 1; 0 when it is too long to take.
 * Rekey decrypts in the caller's buffer, so it needs all of it. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_rekey_capacity(size_t token_chars);

/* Writes the token of the text_bytes bytes at `text` to `token`, zero-
 * terminated, and its length (without the zero) to *token_length.
 * Checks, in order: null handle, token or token_length (1), null text (9),
 * then strict: empty (11), too long (12), a NUL byte (13), a text whose
 * length is a multiple of 8 and whose last byte is 1 to 7 (14), a text
 * outside the handle's class (26); lenient: too long (12), a NUL byte (13),
 * empty (20). Then the capacity, which must be
 * ostrel_token_capacity(text_bytes) (21). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_encrypt(const ostrel_tokens* tokens, const char* text, size_t text_bytes, char* token,
               size_t capacity, size_t* token_length);

/* Writes the text of the token_chars characters at `token` to `text`, zero-
 * terminated, and its length (without the zero) to *text_length.
 * Checks, in order: null handle, text or text_length (1), null token (10),
 * then strict: empty (15), too long (17), not a multiple of 16 (16), a
 * character other than 0-9 and a-f (18); lenient: too long (17), a length
 * that is not 16k or 16k + 1 with k > 0 (20). Then the capacity, which must
 * be ostrel_text_capacity(token_chars) since the buffer is the work area
 * (21), and strict only: a zero byte anywhere in the decrypted blocks (19;
 * a genuine token's text and padding hold none), then a text outside the
 * handle's class (27). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_decrypt(const ostrel_tokens* tokens, const char* token, size_t token_chars, char* text,
               size_t capacity, size_t* text_length);

/* Turns a token made under `from` into the token of the same text under
 * `to`, written to `new_token` as ostrel_encrypt writes it. The text never
 * leaves the library and is wiped. Checks: null handles, new_token or
 * new_token_length (1), null token (10), then decrypt's checks under `from`
 * (where the capacity needed is ostrel_rekey_capacity(token_chars)) and
 * encrypt's under `to`. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_rekey(const ostrel_tokens* from, const ostrel_tokens* to, const char* token,
             size_t token_chars, char* new_token, size_t capacity, size_t* new_token_length);

/* Records: many texts or tokens in one call.
 *
 * The input is records separated by `delimiter`, any byte but a lowercase
 * hex digit ("Delimiter is a hex digit", 25): '\n' for lines, '\0' for the
 * records of find -print0. A last record without a delimiter counts; an empty
 * input is no record. Bytes are bytes: a '\r' before a '\n' belongs to the
 * record. The output is each record's result followed by the delimiter, the
 * last one included, with no terminating zero.
 *
 * Each record gets exactly the single call's rules and statuses, strict or
 * lenient by the handle. Decrypting, a text that holds the delimiter is
 * refused, lenient handles too ("Text holds the record delimiter", 24), since
 * it would read as two records.
 *
 * Without OSTREL_KEEP_GOING the call stops at the first failing record and
 * returns its status, `result` naming it (records counts up to it, failed is
 * 1); *out_length is 0 and every byte the call wrote is wiped to zero. With
 * it, every failing record gives an empty output record (the delimiter
 * alone), the call returns OSTREL_OK, and `result` counts every failure and
 * lists the first failures_capacity of them in order.
 *
 * Checks before any record, in order: a null handle, out_length or result,
 * or a result whose size is less than sizeof(ostrel_records_result) (1),
 * flags other than OSTREL_KEEP_GOING (2; OSTREL_LENIENT is the handle's), a
 * null `out` with a capacity (1), a null `in` with a length (9 encrypting,
 * 10 otherwise), the delimiter (25), input and output sharing any byte (23),
 * the capacity (21). On these, records and failed are 0.
 *
 * Capacity, from the records' lengths alone: encrypting, each record's
 * ostrel_token_capacity (twice its padded length, plus one for the
 * delimiter); decrypting, token length / 2 + 1; rekeying, token length + 1
 * (both work in the output buffer); a record whose length alone fails its
 * checks (empty, too long, not whole blocks of digits) counts 1. A capacity
 * too small returns OSTREL_E_TOO_SMALL with *out_length set to the capacity
 * needed (SIZE_MAX when that does not fit a size_t: split the input), having
 * written nothing; one that the records outgrow because the input changed
 * meanwhile, OSTREL_E_INPUT_CHANGED (see above, under the threads); `out` may be null with capacity 0 to ask for it, as with
 * snprintf. The _bound functions give an upper bound from the input's
 * length alone, for callers that size their buffer once.
 *
 * Threads: the library starts none, and a handle serves any number of
 * records calls at once. A caller that wants all cores splits the input just
 * after a delimiter into parts of about equal length (search forward from
 * each cut for the next delimiter), gives each part to a call of its own with
 * an output buffer of its own (sized by the part's _bound, or asked for), and
 * joins the outputs in order; a record's index in the whole input is its
 * index in its part plus the records of the parts before. Records go through
 * the cipher a run of about a hundred at a time, and a call of 16 KiB of
 * texts, or 32 KiB of tokens, or more builds the handle's table for long
 * buffers (see above), as one text that long would. */

/* Flag of the records calls: a failing record gives an empty output record,
 * and the call goes on. */
#define OSTREL_KEEP_GOING 2u

typedef struct ostrel_record_failure {
    size_t index;  /* 0-based index of the record */
    size_t offset; /* byte offset of the record in the input */
    int status;    /* why it failed */
} ostrel_record_failure;

/* The caller sets size (sizeof(ostrel_records_result)), failures and
 * failures_capacity; the call sets records and failed. Fields are only ever
 * appended: a call writes no field past `size`. */
typedef struct ostrel_records_result {
    size_t size;
    ostrel_record_failure*
        failures; /* the first failures_capacity failures, in order; may be null */
    size_t failures_capacity;
    size_t records; /* records read */
    size_t failed;  /* records that failed, all of them */
} ostrel_records_result;

/* Encrypts the records of the in_length bytes at `in` into `out`. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_encrypt_records(
    const ostrel_tokens* tokens, const char* in, size_t in_length, char delimiter, unsigned flags,
    char* out, size_t capacity, size_t* out_length, ostrel_records_result* result);

/* Decrypts the token records at `in` into their texts. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_decrypt_records(
    const ostrel_tokens* tokens, const char* in, size_t in_length, char delimiter, unsigned flags,
    char* out, size_t capacity, size_t* out_length, ostrel_records_result* result);

/* Turns token records made under `from` into the tokens of the same texts
 * under `to`, as ostrel_rekey does each; the texts never leave the library
 * and are wiped. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_rekey_records(const ostrel_tokens* from, const ostrel_tokens* to, const char* in,
                     size_t in_length, char delimiter, unsigned flags, char* out, size_t capacity,
                     size_t* out_length, ostrel_records_result* result);

/* Upper bounds of the capacity the records calls need for an input of
 * in_length bytes, whatever its records: encrypting, 17 for every 2 bytes
 * rounded up, and 1 more for an even in_length (a one-byte text and its
 * delimiter make a 17-byte record); in_length decrypting; in_length + 1
 * rekeying. 0 for an empty input, and when the bound would not fit a
 * size_t. */
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_encrypt_records_bound(size_t in_length);
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_decrypt_records_bound(size_t in_length);
OSTREL_TOKENS_API size_t OSTREL_TOKENS_CALL ostrel_rekey_records_bound(size_t in_length);

/* Keyrings: which key made this token.
 *
 * A token carries no key identifier, and a strict decryption under the
 * wrong key succeeds for almost every token. A keyring tells keys apart by
 * what the deployment's texts look like, and never guesses: while a column
 * holds tokens of two keys (a migration half done, or run twice; writers
 * already on the new key), each token is read under every key of the ring.
 *
 * A token READS UNDER a key when, under that key, it is well formed (the
 * strict checks 15 to 18), its decrypted blocks hold no zero byte, its text
 * is of the ring's class, and its padding bytes are exactly those the format
 * writes: k bytes of value k, k from 1 to 7, or none when the last byte is
 * not 1 to 7. It is ATTRIBUTED to a key when it reads under that key and no
 * other; otherwise it is "Token reads under none of the keys" (29) or
 * "Token reads under more than one key" (30). The padding comparison is the
 * keyring's alone: a single handle's strict decryption still reads tokens
 * made elsewhere with other padding bytes (see above).
 *
 * Attribution is only as good as the class. A wrong key turns a token into
 * random bytes, which read under it when they happen to fit the class and
 * the padding rule; nearly always that is a one-block token (a text of 8
 * bytes or fewer). Measured on random printable texts of 1 to 40 bytes, 30 %
 * of them 8, 16 or 24 bytes long, under two keys mixed at random, the share
 * of tokens that read under both keys (30) is about:
 *
 *   class        2 keys      n keys
 *   any          90 %        almost all for n >= 3
 *   UTF-8        0.035 %     (n - 1) x 0.035 %   (0.5 % for 16 keys)
 *   printable    0.0085 %    (n - 1) x 0.0085 %  (0.13 % for 16 keys)
 *
 * So a ring of handles without a class is of little use: choose the class.
 * A token whose own key does not read it (a text outside the class, padding
 * written by another program) is 29, or, with the probability of the table,
 * ATTRIBUTED TO ANOTHER KEY, which is then wrong: before a migration, count
 * the tokens under the old key alone (a ring of one) and go on only when
 * none is unreadable.
 *
 * Ownership: a ring comes from ostrel_keyring_new and goes back to
 * ostrel_keyring_free exactly once. It keeps what it needs of its handles'
 * keys (their key schedules, never the key texts), so the handles may be
 * freed at once. Memory: about 4 KiB a key, and each key may build its own
 * table for long buffers, as a handle does (see above), kept and wiped with
 * the ring.
 *
 * Threads: a ring is immutable once made; any number of threads may use one
 * at once, each with its own buffers.
 *
 * The calls follow the conventions of the single and records calls above
 * (capacity, size query, overlap, wiping, the records result). Their index
 * is the attributed key's place in the ring, 0 for the first (the PRIMARY),
 * and SIZE_MAX on any failure. */
typedef struct ostrel_keyring ostrel_keyring;

/* The largest number of handles in a ring. */
#define OSTREL_KEYRING_MAX 16

/* Makes a ring of the `count` handles at `handles`, in that order, the first
 * the primary. `flags` must be 0. Checks, in order: a null `ring` (1); then
 * *ring is set to null; flags (2); a null `handles` (1); a count outside 1
 * to OSTREL_KEYRING_MAX ("Keyring needs 1 to 16 strict handles of one text
 * class", 31); a null handle among them (1); a lenient handle, or handles of
 * different classes (31); one key held twice ("Keyring holds one key twice",
 * 28, a key status; keys are compared inside the library, never shown);
 * last, no memory (22). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_keyring_new(
    ostrel_keyring** ring, const ostrel_tokens* const* handles, size_t count, unsigned flags);

/* Wipes the ring's key-derived state and releases it. Null does nothing. */
OSTREL_TOKENS_API void OSTREL_TOKENS_CALL ostrel_keyring_free(ostrel_keyring* ring);

/* Writes to *index the place of the key the token_chars characters at
 * `token` are attributed to. Checks, in order: null ring or index (1), null
 * token (10), the strict token checks (15, 17, 16, 18), then attribution
 * (29, 30). A token of up to 4096 characters is read once, onto the stack;
 * a longer one once for its checks and once for each key, a piece at a
 * time. What was decrypted on the stack is wiped. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_keyring_attribute(
    const ostrel_keyring* ring, const char* token, size_t token_chars, size_t* index);

/* Attributes the token and writes its text to `text`, as ostrel_decrypt
 * does: checks null ring, text, text_length or index (1), null token (10),
 * overlap (23), the strict token checks, the capacity
 * (ostrel_text_capacity(token_chars), 21), then attribution (29, 30). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_keyring_decrypt(const ostrel_keyring* ring, const char* token, size_t token_chars,
                       char* text, size_t capacity, size_t* text_length, size_t* index);

/* Attributes the token and writes the primary's token of its text to
 * `new_token`, as ostrel_rekey does: a token attributed to the primary comes
 * back unchanged, one attributed to another key as the primary's token of
 * the same text. The text never leaves the library and is wiped. Checks as
 * ostrel_keyring_decrypt, the capacity being
 * ostrel_rekey_capacity(token_chars). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_keyring_rekey(const ostrel_keyring* ring, const char* token, size_t token_chars,
                     char* new_token, size_t capacity, size_t* new_token_length, size_t* index);

/* Flag of the keyring records calls: a failing record is written unchanged
 * (the input record and the delimiter) instead of empty. With
 * OSTREL_KEEP_GOING, so that a pass over mixed tokens loses none. */
#define OSTREL_KEEP_INPUT 16u

/* The records forms, with the records calls' rules above and their flag
 * OSTREL_KEEP_GOING, and OSTREL_KEEP_INPUT (which changes nothing without
 * OSTREL_KEEP_GOING). With both, a record's room in the capacity is its
 * length plus one, decrypting too, whatever it holds, and the bound is
 * ostrel_rekey_records_bound's. `sizes`, when not null, is an array of
 * count + 3 sizes (count being the ring's handles) that the call fills: the
 * records attributed to each key, in ring order (a record whose text then
 * fails, such as "Text holds the record delimiter", counts for its key
 * too), then the records under more than one key (30), under none (29), and
 * malformed (15 to 18). They are zeros after the checks before any record
 * fail, and count up to the failing record when the call stops at one.
 * Checks before any record: as the records calls', the ring in place of the
 * handle, and flags other than OSTREL_KEEP_GOING and OSTREL_KEEP_INPUT (2). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_keyring_decrypt_records(
    const ostrel_keyring* ring, const char* in, size_t in_length, char delimiter, unsigned flags,
    char* out, size_t capacity, size_t* out_length, ostrel_records_result* result, size_t* sizes);

/* Rekeys to the primary: records attributed to the primary are copied
 * unchanged, the others turned into the primary's tokens of their texts. */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL ostrel_keyring_rekey_records(
    const ostrel_keyring* ring, const char* in, size_t in_length, char delimiter, unsigned flags,
    char* out, size_t capacity, size_t* out_length, ostrel_records_result* result, size_t* sizes);

/* Writes the key check value of the handle's key to `out`: six lowercase
 * hex digits, zero-terminated, and 6 to *length. It is the first 3 bytes of
 * the Blowfish encryption, under the key's 20 bytes, of one block of 8 zero
 * bytes: a public fingerprint that tells whether two handles, or two
 * systems, hold the same key without showing it. It shows nothing of any
 * token, since no text holds a zero byte. The same for strict and lenient
 * handles. Checks: null handle, out or length (1), then the capacity, which
 * must be OSTREL_KEY_CHECK_CAPACITY (21). */
OSTREL_NODISCARD OSTREL_TOKENS_API int OSTREL_TOKENS_CALL
ostrel_key_check(const ostrel_tokens* tokens, char* out, size_t capacity, size_t* length);

/* The library's version, such as "1.2.0". Static text. */
OSTREL_TOKENS_API const char* OSTREL_TOKENS_CALL ostrel_version(void);

#ifdef __cplusplus
}
#endif

#endif
