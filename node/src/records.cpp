// SPDX-License-Identifier: MIT
#include "records.h"

#include <cstring>

#include "util/wipe.h"

namespace ostrel::node {
namespace {

// A record's capacity (its result and newline), from its length alone; 1
// for a record that fails its length check.
size_t capacityOf(Turn turn, size_t length) {
    size_t capacity = 0;
    switch (turn) {
        case Turn::kEncrypt:
            capacity = ostrel_token_capacity(length);
            break;
        case Turn::kDecrypt:
            capacity = ostrel_text_capacity(length);
            break;
        case Turn::kRekey:
            capacity = ostrel_rekey_capacity(length);
            break;
    }
    return capacity == 0 ? 1 : capacity;
}

int turnOne(const RecordsCall& call, const char* record, size_t length, char* out, size_t capacity,
            size_t* written) {
    switch (call.turn) {
        case Turn::kEncrypt:
            return ostrel_encrypt(call.tokens, record, length, out, capacity, written);
        case Turn::kDecrypt:
            return ostrel_decrypt(call.tokens, record, length, out, capacity, written);
        case Turn::kRekey:
            return ostrel_rekey(call.tokens, call.to, record, length, out, capacity, written);
    }
    return OSTREL_E_BAD_FLAGS;
}

// Calls each(record, length) on the records of in[0, inLength) in order,
// while it returns true; a last record without a newline counts.
template <class Each>
size_t forEachRecord(const char* in, size_t inLength, const Each& each) {
    size_t records = 0;
    for (size_t begin = 0; begin < inLength;) {
        const void* newline = std::memchr(in + begin, '\n', inLength - begin);
        const size_t length =
            newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - in) - begin
                               : inLength - begin;
        ++records;
        if (!each(in + begin, length)) {
            break;
        }
        begin += length + 1;
    }
    return records;
}

}  // namespace

RecordsOutcome turnRecords(const RecordsCall& call, const char* in, size_t inLength, char* out,
                           size_t capacity) {
    RecordsOutcome outcome;
    size_t needed = 0;
    forEachRecord(in, inLength, [&](const char*, size_t length) {
        needed += capacityOf(call.turn, length);
        return true;
    });
    if (needed == 0) {
        return outcome;
    }
    if (capacity < needed) {
        outcome.status = OSTREL_E_TOO_SMALL;
        outcome.length = needed;
        return outcome;
    }
    size_t at = 0;
    outcome.records = forEachRecord(in, inLength, [&](const char* record, size_t length) {
        size_t written = 0;
        const int status =
            turnOne(call, record, length, out + at, capacityOf(call.turn, length), &written);
        if (status != OSTREL_OK) {
            outcome.status = status;
            return false;
        }
        out[at + written] = '\n';
        at += written + 1;
        ++outcome.failed;
        return true;
    });
    if (outcome.status != OSTREL_OK) {
        secureWipe(out, at);
        outcome.length = 0;
        return outcome;
    }
    outcome.length = at;
    return outcome;
}

}  // namespace ostrel::node
