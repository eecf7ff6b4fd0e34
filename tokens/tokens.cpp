// SPDX-License-Identifier: MIT
// The C interface: a handle is the core's KeyedTokens, and every call a thin
// layer over the core, which allocates nothing and throws nothing per call.
#include "ostrel/tokens.h"

#include <algorithm>
#include <cstddef>
#include <new>

#include "core/key.h"
#include "core/keyed.h"
#include "core/keyring.h"
#include "core/records.h"
#include "core/status.h"
#include "core/token.h"

// The installed header's limits are the core's.
static_assert(OSTREL_MAX_TEXT_BYTES == ostrel::kMaxTextBytes);
static_assert(OSTREL_MAX_TOKEN_CHARS == ostrel::kMaxTokenChars);

// The core object sits in the handle by value, so deleting the handle runs the core's destructor
// and nothing else has to be freed with it.
struct ostrel_tokens {
    ostrel::KeyedTokens keyed;
};

struct ostrel_keyring {
    ostrel::Keyring ring;
};

namespace {

using ostrel::KeyMaterial;
using ostrel::Status;

// The two text classes exclude each other: knownFlags() refuses a handle that asks for both, and
// textClassOf() relies on that.
constexpr unsigned kClassFlags = OSTREL_TEXTS_UTF8 | OSTREL_TEXTS_PRINTABLE;
constexpr unsigned kKnownFlags = OSTREL_LENIENT | kClassFlags;
// A C caller sizes its buffer by the header's constant while the core goes by its own, so a
// difference has to stop the build.
static_assert(ostrel::kKeyCheckCapacity == OSTREL_KEY_CHECK_CAPACITY,
              "the header's capacity is the core's");
static_assert(ostrel::kMaxRingKeys == OSTREL_KEYRING_MAX, "the header's ring size is the core's");

// The enumerators' numbers are the C codes themselves, with no table between. Renumbering Status
// would change what already built callers see.
int statusCode(Status status) {
    return static_cast<int>(status);
}

// Flags that name at most one class, and none for a lenient handle.
bool knownFlags(unsigned flags) noexcept {
    // Refuses a bit outside the known ones, then both class bits together. One class bit alone, or
    // none, goes on.
    if ((flags & ~kKnownFlags) != 0 || (flags & kClassFlags) == kClassFlags) {
        return false;
    }
    // A lenient handle takes no text class, so OSTREL_LENIENT with either class bit is refused
    // although each bit is known.
    return (flags & OSTREL_LENIENT) == 0 || (flags & kClassFlags) == 0;
}

ostrel::TextClass textClassOf(unsigned flags) noexcept {
    // The order of the tests decides nothing, since knownFlags() has already refused both bits at
    // once. With neither bit the class is kAny.
    if ((flags & OSTREL_TEXTS_UTF8) != 0) {
        return ostrel::TextClass::kUtf8;
    }
    return (flags & OSTREL_TEXTS_PRINTABLE) != 0 ? ostrel::TextClass::kPrintable
                                                 : ostrel::TextClass::kAny;
}

// The first checks of every new handle: the null pointers (the handle's
// place, and `source` where the key comes from one), then the flags.
Status startHandle(ostrel_tokens** tokens, unsigned flags, const void* source = "") {
    // This has to come before the write below, which clears the caller's handle so that every
    // later refusal leaves it null.
    if (tokens == nullptr) {
        return Status::kNullArgument;
    }
    *tokens = nullptr;
    // Calls with no pointer to check leave `source` as "", which is not null, so they pass here
    // and go on to the flags.
    if (source == nullptr) {
        return Status::kNullArgument;
    }
    return knownFlags(flags) ? Status::kOk : Status::kBadFlags;
}

// A new handle: the first checks, then the key material that take(key)
// takes, returning how that went, then the handle keyed with it.
template <typename Take>
int keyedFrom(ostrel_tokens** tokens, unsigned flags, const void* source, Take take) {
    // The flags are judged before take() runs, so a call with bad flags reads no key from the
    // environment, a file or a descriptor.
    Status status = startHandle(tokens, flags, source);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    KeyMaterial key;
    // take() runs before keyedFrom() returns, which is why the callers' lambdas may capture their
    // arguments by reference.
    status = take(key);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    const auto strictness =
        (flags & OSTREL_LENIENT) != 0 ? ostrel::Strictness::kLenient : ostrel::Strictness::kStrict;
    *tokens =
        new (std::nothrow) ostrel_tokens{ostrel::KeyedTokens(key, strictness, textClassOf(flags))};
    // The nothrow form of new gives null when the handle's memory cannot be had, so that failure
    // becomes kNoMemory and no exception crosses into C.
    return statusCode(*tokens == nullptr ? Status::kNoMemory : Status::kOk);
}

constexpr unsigned kRecordsFlags = OSTREL_KEEP_GOING;
// Records flags share no bit with the handle flags, so a handle flag passed to a records call by
// mistake is refused as kBadFlags, not read as another option.
static_assert((kRecordsFlags & kKnownFlags) == 0, "one bit space for every call's flags");

// The first version of ostrel_records_result ends with `failed`: a caller
// built against any later header passes at least this size.
constexpr std::size_t kFirstResultSize =
    offsetof(ostrel_records_result, failed) + sizeof(std::size_t);
// A field added after `failed` makes this fail, while kFirstResultSize stays as it is, so the size
// check in startRecords() would still accept callers built with the shorter struct.
static_assert(kFirstResultSize == sizeof(ostrel_records_result), "the first version");

// The caller's result, counting every failure and listing those it has
// room for.
class ResultSink final : public ostrel::FailureSink {
public:
    // Only a reference is kept, so the result must outlive the sink. In recordsCall() the sink is
    // a local that ends with the call.
    explicit ResultSink(ostrel_records_result& result) noexcept : result_(result) {}
    // `failed` is both the count and the next free place. With room for 2 and 3 failures, the
    // first two fill places 0 and 1, and the third only raises the count to 3.
    void failed(std::size_t index, std::size_t offset, Status status) noexcept override {
        if (result_.failures != nullptr && result_.failed < result_.failures_capacity) {
            result_.failures[result_.failed] =
                ostrel_record_failure{index, offset, statusCode(status)};
        }
        // Counted even when there was no room or no list, so the caller can tell from `failed` and
        // its capacity how many went unlisted.
        ++result_.failed;
    }

private:
    ostrel_records_result& result_;
};

// The checks every records call makes before the core's: the handles and
// the results' places, then the flags, of those `known`.
Status startRecords(bool handles, std::size_t* outLength, ostrel_records_result* result,
                    unsigned flags, unsigned known) noexcept {
    // Done ahead of every check, so a refused call also leaves a length of 0 wherever there is a
    // place for it.
    if (outLength != nullptr) {
        *outLength = 0;
    }
    // With a smaller size the fields below might lie outside the caller's struct, so nothing in it
    // is written. The caller must set `size` before the call.
    if (result == nullptr || result->size < kFirstResultSize) {
        return Status::kNullArgument;
    }
    // Both counts start from 0 here, whatever the caller left in them. ResultSink uses `failed` as
    // an index, so an old value would misplace the entries.
    result->records = 0;
    result->failed = 0;
    // Checked only now, so that a null handle or length place still leaves the result's counts at
    // 0.
    if (!handles || outLength == nullptr) {
        return Status::kNullArgument;
    }
    return (flags & ~known) != 0 ? Status::kBadFlags : Status::kOk;
}

// Reads through the handle without a null check. The lambdas that call it run only after
// startRecords() has seen that the handles are there.
ostrel::RecordKey keyOf(const ostrel_tokens* tokens) noexcept {
    return tokens->keyed.key();
}

// OSTREL_KEEP_INPUT is known to the keyring calls alone. The other records calls use the default
// set and refuse it as kBadFlags.
constexpr unsigned kRingRecordsFlags = kRecordsFlags | OSTREL_KEEP_INPUT;
static_assert((kRingRecordsFlags & kKnownFlags) == 0, "one bit space for every call's flags");

// Runs a records call once its first checks pass.
template <typename Call>
int recordsCall(bool handles, const char* in, size_t inLength, char delimiter, unsigned flags,
                char* out, size_t capacity, size_t* outLength, ostrel_records_result* result,
                Call call, unsigned knownFlags = kRecordsFlags) {
    // A refusal ends the call here, before the core has seen the input or the output buffer.
    const Status status = startRecords(handles, outLength, result, flags, knownFlags);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    const bool keepGoing = (flags & OSTREL_KEEP_GOING) != 0;
    // OSTREL_KEEP_INPUT counts only together with OSTREL_KEEP_GOING. Given alone to a keyring call
    // it passes the flag check, but the last field stays false.
    const ostrel::RecordsInput input{in, inLength, delimiter, keepGoing,
                                     keepGoing && (flags & OSTREL_KEEP_INPUT) != 0};
    // Taking the address of `records` relies on startRecords() having refused a null result.
    const ostrel::RecordsOutput output{out, capacity, outLength, &result->records};
    ResultSink failures(*result);
    return statusCode(call(input, output, failures));
}

// Zeroes a keyring records call's sizes, before any check.
void clearSizes(const ostrel_keyring* ring, size_t* sizes) noexcept {
    // The number of sizes comes from the ring, so without one nothing can be cleared. A null
    // `sizes` is simply skipped.
    if (ring != nullptr && sizes != nullptr) {
        // The caller's array needs three places more than the ring has keys: a ring of 2 keys
        // clears 5, at indexes 0 to 4.
        std::fill(sizes, sizes + ring->ring.size() + 3, std::size_t{0});
    }
}

}  // namespace

extern "C" {

int ostrel_tokens_new(ostrel_tokens** tokens, const char* key_text, size_t key_length,
                      unsigned flags) {
    return keyedFrom(tokens, flags, "", [&](KeyMaterial& key) {
        // The key's own rules are strict whatever the flags say. OSTREL_LENIENT sets only the
        // strictness of the finished handle.
        return key.take(key_text, key_length, ostrel::KeyRules::kStrict);
    });
}

int ostrel_tokens_from_env(ostrel_tokens** tokens, unsigned flags) {
    return keyedFrom(tokens, flags, "",
                     [](KeyMaterial& key) { return ostrel::loadEnvironmentKey(key); });
}

int ostrel_tokens_from_file(ostrel_tokens** tokens, const char* path, unsigned flags) {
    // The path is also the `source`, so a null one is refused as kNullArgument before
    // loadKeyFile() is called.
    return keyedFrom(tokens, flags, path,
                     [&](KeyMaterial& key) { return ostrel::loadKeyFile(key, path); });
}

#if defined(_WIN32)
int ostrel_tokens_from_handle(ostrel_tokens** tokens, void* handle, unsigned flags) {
    return keyedFrom(tokens, flags, "",
                     [&](KeyMaterial& key) { return ostrel::loadKeyHandle(key, handle); });
}
#else
// The descriptor's number is not judged here. Whatever loadKeyDescriptor() makes of it comes back
// as the status.
int ostrel_tokens_from_fd(ostrel_tokens** tokens, int fd, unsigned flags) {
    return keyedFrom(tokens, flags, "",
                     [&](KeyMaterial& key) { return ostrel::loadKeyDescriptor(key, fd); });
}
#endif

// A null handle is accepted, since delete does nothing with null.
void ostrel_tokens_free(ostrel_tokens* tokens) {
    delete tokens;  // the engine wipes its key-derived tables as it ends
}

// This and the two capacities below need no handle, so a caller can size its buffer before it has
// a key.
size_t ostrel_token_capacity(size_t text_bytes) {
    return ostrel::tokenCapacity(text_bytes);
}

size_t ostrel_text_capacity(size_t token_chars) {
    return ostrel::textCapacity(token_chars);
}

size_t ostrel_rekey_capacity(size_t token_chars) {
    return ostrel::rekeyCapacity(token_chars);
}

int ostrel_encrypt(const ostrel_tokens* tokens, const char* text, size_t text_bytes, char* token,
                   size_t capacity, size_t* token_length) {
    // Only the handle is checked here, as the call below goes through it. The output's place,
    // capacity and length go to refuse(), so that refusals share one path.
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, token, capacity, token_length));
    }
    return statusCode(tokens->keyed.encrypt(text, text_bytes, token, capacity, token_length));
}

int ostrel_decrypt(const ostrel_tokens* tokens, const char* token, size_t token_chars, char* text,
                   size_t capacity, size_t* text_length) {
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, text, capacity, text_length));
    }
    return statusCode(tokens->keyed.decrypt(token, token_chars, text, capacity, text_length));
}

int ostrel_rekey(const ostrel_tokens* from, const ostrel_tokens* to, const char* token,
                 size_t token_chars, char* new_token, size_t capacity, size_t* new_token_length) {
    // Both handles have to be there before either is used: the call is made on `from` and takes
    // the core object inside `to`.
    if (from == nullptr || to == nullptr) {
        return statusCode(
            ostrel::refuse(Status::kNullArgument, new_token, capacity, new_token_length));
    }
    return statusCode(
        from->keyed.rekey(to->keyed, token, token_chars, new_token, capacity, new_token_length));
}

int ostrel_encrypt_records(const ostrel_tokens* tokens, const char* in, size_t in_length,
                           char delimiter, unsigned flags, char* out, size_t capacity,
                           size_t* out_length, ostrel_records_result* result) {
    return recordsCall(tokens != nullptr, in, in_length, delimiter, flags, out, capacity,
                       out_length, result, [&](const auto& input, const auto& output, auto& sink) {
                           return ostrel::encryptRecords(keyOf(tokens), input, output, sink);
                       });
}

int ostrel_decrypt_records(const ostrel_tokens* tokens, const char* in, size_t in_length,
                           char delimiter, unsigned flags, char* out, size_t capacity,
                           size_t* out_length, ostrel_records_result* result) {
    return recordsCall(tokens != nullptr, in, in_length, delimiter, flags, out, capacity,
                       out_length, result, [&](const auto& input, const auto& output, auto& sink) {
                           return ostrel::decryptRecords(keyOf(tokens), input, output, sink);
                       });
}

int ostrel_rekey_records(const ostrel_tokens* from, const ostrel_tokens* to, const char* in,
                         size_t in_length, char delimiter, unsigned flags, char* out,
                         size_t capacity, size_t* out_length, ostrel_records_result* result) {
    // The two handles become one condition, so a caller learns that one was null but not which.
    return recordsCall(from != nullptr && to != nullptr, in, in_length, delimiter, flags, out,
                       capacity, out_length, result,
                       [&](const auto& input, const auto& output, auto& sink) {
                           return ostrel::rekeyRecords(keyOf(from), keyOf(to), input, output, sink);
                       });
}

int ostrel_keyring_new(ostrel_keyring** ring, const ostrel_tokens* const* handles, size_t count,
                       unsigned flags) {
    if (ring == nullptr) {
        return statusCode(Status::kNullArgument);
    }
    *ring = nullptr;
    if (flags != 0) {
        return statusCode(Status::kBadFlags);
    }
    if (handles == nullptr) {
        return statusCode(Status::kNullArgument);
    }
    // This bound must come before the loop, which fills a stack array of kMaxRingKeys pointers.
    if (count == 0 || count > ostrel::kMaxRingKeys) {
        return statusCode(Status::kBadKeyring);
    }
    const ostrel::KeyedTokens* keys[ostrel::kMaxRingKeys];
    for (std::size_t i = 0; i < count; ++i) {
        if (handles[i] == nullptr) {
            return statusCode(Status::kNullArgument);
        }
        // These point into the caller's handles, which must stay alive and unchanged during this
        // call.
        keys[i] = &handles[i]->keyed;
    }
    // The core judges the keys as a set before anything is allocated, and its refusal is returned
    // as it is, with *ring still null.
    const Status status = ostrel::Keyring::check(keys, count);
    if (status != Status::kOk) {
        return statusCode(status);
    }
    // A try block and not the nothrow new, because building the Keyring may itself throw
    // bad_alloc. *ring is assigned only after both succeed, so it stays null on failure.
    try {
        *ring = new ostrel_keyring{ostrel::Keyring(keys, count)};
    } catch (const std::bad_alloc&) {
        return statusCode(Status::kNoMemory);
    }
    return statusCode(Status::kOk);
}

void ostrel_keyring_free(ostrel_keyring* ring) {
    delete ring;  // each key's engine wipes its tables as it ends
}

int ostrel_keyring_attribute(const ostrel_keyring* ring, const char* token, size_t token_chars,
                             size_t* index) {
    // Set before the checks, so a refused call leaves kNoKey and not an index from an earlier
    // call.
    if (index != nullptr) {
        *index = ostrel::kNoKey;
    }
    if (ring == nullptr || index == nullptr) {
        return statusCode(Status::kNullArgument);
    }
    // A null token has a status of its own, apart from the kNullArgument of a null ring or index.
    if (token == nullptr) {
        return statusCode(Status::kTokenNull);
    }
    const ostrel::Attribution found = ring->ring.attribute(token, token_chars);
    *index = found.index;
    // The index was stored whatever the status, so callers should read the status first.
    return statusCode(found.status);
}

int ostrel_keyring_decrypt(const ostrel_keyring* ring, const char* token, size_t token_chars,
                           char* text, size_t capacity, size_t* text_length, size_t* index) {
    if (index != nullptr) {
        *index = ostrel::kNoKey;
    }
    // The index place is required, not optional: without it the call is refused even if the text
    // could have been written.
    if (ring == nullptr || index == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, text, capacity, text_length));
    }
    return statusCode(ring->ring.decrypt(token, token_chars, text, capacity, text_length, index));
}

int ostrel_keyring_rekey(const ostrel_keyring* ring, const char* token, size_t token_chars,
                         char* new_token, size_t capacity, size_t* new_token_length,
                         size_t* index) {
    if (index != nullptr) {
        *index = ostrel::kNoKey;
    }
    if (ring == nullptr || index == nullptr) {
        return statusCode(
            ostrel::refuse(Status::kNullArgument, new_token, capacity, new_token_length));
    }
    return statusCode(
        ring->ring.rekey(token, token_chars, new_token, capacity, new_token_length, index));
}

int ostrel_keyring_decrypt_records(const ostrel_keyring* ring, const char* in, size_t in_length,
                                   char delimiter, unsigned flags, char* out, size_t capacity,
                                   size_t* out_length, ostrel_records_result* result,
                                   size_t* sizes) {
    // startRecords() knows nothing of `sizes`, so they are cleared first. A call it refuses then
    // shows zeros, not old counts.
    clearSizes(ring, sizes);
    return recordsCall(
        ring != nullptr, in, in_length, delimiter, flags, out, capacity, out_length, result,
        [&](const auto& input, const auto& output, auto& sink) {
            return ostrel::decryptRecords(ring->ring, input, output, sink, sizes);
        },
        kRingRecordsFlags);
}

int ostrel_keyring_rekey_records(const ostrel_keyring* ring, const char* in, size_t in_length,
                                 char delimiter, unsigned flags, char* out, size_t capacity,
                                 size_t* out_length, ostrel_records_result* result, size_t* sizes) {
    clearSizes(ring, sizes);
    // There is no second handle as in ostrel_rekey_records(): the ring is the only source of keys
    // the core is given.
    return recordsCall(
        ring != nullptr, in, in_length, delimiter, flags, out, capacity, out_length, result,
        [&](const auto& input, const auto& output, auto& sink) {
            return ostrel::rekeyRecords(ring->ring, input, output, sink, sizes);
        },
        kRingRecordsFlags);
}

// The three bounds depend on the input's length alone, so they can be asked before any handle
// exists.
size_t ostrel_encrypt_records_bound(size_t in_length) {
    return ostrel::encryptRecordsBound(in_length);
}

size_t ostrel_decrypt_records_bound(size_t in_length) {
    return ostrel::decryptRecordsBound(in_length);
}

size_t ostrel_rekey_records_bound(size_t in_length) {
    return ostrel::rekeyRecordsBound(in_length);
}

int ostrel_key_check(const ostrel_tokens* tokens, char* out, size_t capacity, size_t* length) {
    if (tokens == nullptr) {
        return statusCode(ostrel::refuse(Status::kNullArgument, out, capacity, length));
    }
    return statusCode(tokens->keyed.keyCheck(out, capacity, length));
}

// Takes a plain int, as C callers hold it, and passes it on without checking that it is a Status.
const char* ostrel_strerror(int status) {
    return ostrel::statusMessage(status);
}

const char* ostrel_status_name(int status) {
    return ostrel::statusName(status);
}

int ostrel_status_is_key_error(int status) {
    return ostrel::isKeyStatus(status) ? 1 : 0;
}

const char* ostrel_version(void) {
    return OSTREL_PROJECT_VERSION;
}

}  // extern "C"
