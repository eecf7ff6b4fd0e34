// SPDX-License-Identifier: MIT
// One records call as the records fuzzers make it: into an exact-size heap
// block, so a write past the capacity is caught, filled first with a byte
// the call never writes, with room for the first kFailureRoom failures.
#ifndef OSTREL_FUZZ_RECORDS_OUTCOME_H
#define OSTREL_FUZZ_RECORDS_OUTCOME_H

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ostrel/tokens.h"
#include "records_loop.h"

namespace ostrel::test {

constexpr std::size_t kFailureRoom = 4;

// The outcome of `call(out, capacity, &length, &result)`; aborts when a
// failing call leaves a length or any byte of the records in its output.
template <typename Call>
Outcome outcomeInto(std::size_t capacity, Call call) {
    constexpr char kUnwritten = '\x5a';
    char* out = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
    if (out == nullptr) {
        std::abort();
    }
    std::memset(out, kUnwritten, capacity);
    std::vector<ostrel_record_failure> list(kFailureRoom);
    ostrel_records_result result{sizeof result, list.data(), list.size(), 0, 0};
    std::size_t length = 0;
    Outcome got;
    got.status = call(out, capacity, &length, &result);
    got.out.assign(out, got.status == OSTREL_OK ? length : 0);
    if (got.status != OSTREL_OK) {
        bool clean = length == 0;
        for (std::size_t i = 0; i < capacity; ++i) {
            clean = clean && (out[i] == '\0' || out[i] == kUnwritten);  // nothing of the records
        }
        if (!clean) {
            std::abort();
        }
    }
    std::free(out);
    got.records = result.records;
    got.failed = result.failed;
    got.failures.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(result.failed, list.size())));
    return got;
}

// The expected outcome as the call reports it: its first kFailureRoom failures.
inline void keepReportedFailures(Outcome& expected) {
    expected.failures.resize(std::min(expected.failures.size(), kFailureRoom));
}

}  // namespace ostrel::test

#endif
