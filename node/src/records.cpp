// SPDX-License-Identifier: MIT
#include "records.h"

namespace ostrel::node {

RecordsOutcome turnRecords(const RecordsCall& call, const char* in, size_t inLength, char* out,
                           size_t capacity, ostrel_record_failure* failures,
                           size_t failuresCapacity) {
    ostrel_record_failure first = {};
    ostrel_records_result result = {};
    result.size = sizeof result;
    // Without a caller's list, the one slot in `first` still takes the first failure, so the
    // outcome can name the failing record even when nobody asked for a list.
    result.failures = failures != nullptr ? failures : &first;
    result.failures_capacity = failures != nullptr ? failuresCapacity : 1;
    size_t length = 0;
    // This status stands only when `call.turn` is none of the three cases: no call runs then, and
    // `length` and the counts stay 0.
    int status = OSTREL_E_BAD_FLAGS;
    switch (call.turn) {
        case Turn::kEncrypt:
            status = ostrel_encrypt_records(call.tokens, in, inLength, call.delimiter, call.flags,
                                            out, capacity, &length, &result);
            break;
        case Turn::kDecrypt:
            status = ostrel_decrypt_records(call.tokens, in, inLength, call.delimiter, call.flags,
                                            out, capacity, &length, &result);
            break;
        case Turn::kRekey:
            status = ostrel_rekey_records(call.tokens, call.to, in, inLength, call.delimiter,
                                          call.flags, out, capacity, &length, &result);
            break;
    }
    RecordsOutcome outcome;
    outcome.status = status;
    outcome.length = length;
    outcome.records = result.records;
    outcome.failures = result.failed;
    // Entry 0 exists only when a record failed and the list had room for it. A caller's list of
    // capacity 0 leaves `failed` and `failure` at their defaults, so `failures` alone then tells
    // that records failed.
    if (result.failed > 0 && result.failures_capacity > 0) {
        outcome.failed = result.failures[0].index;
        outcome.failure = result.failures[0].status;
    }
    return outcome;
}

}  // namespace ostrel::node
