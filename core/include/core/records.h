// SPDX-License-Identifier: MIT
// Many records in one call: the batch rules every interface turns records
// by, written once. Records are separated by a delimiter byte (a last record
// without one counts; an empty input is no record); each gets exactly the
// single call's checks and statuses, its result followed by the delimiter.
// The records' blocks go through the cipher together, a run of records at a
// time, all in the caller's output buffer: nothing is allocated.
#ifndef OSTREL_CORE_RECORDS_H
#define OSTREL_CORE_RECORDS_H

#include <cstddef>

#include "core/status.h"
#include "core/token.h"

namespace ostrel {

// Where the failing records go, in order, as they are found.
class FailureSink {
public:
    virtual void failed(std::size_t index, std::size_t offset, Status status) noexcept = 0;

protected:
    ~FailureSink() = default;
};

// One records call: the input, its delimiter, and what to do on a failure.
struct RecordsInput {
    const char* bytes;
    std::size_t length;
    char delimiter;
    // false: stop at the first failing record, which the call returns, the
    // output wiped; true: a failing record gives an empty output record.
    bool keepGoing;
    // With keepGoing, a failing token record is written as it came instead
    // of empty (decrypting and rekeying), and each record's room is then its
    // length and the delimiter.
    bool keepInput = false;
};

struct RecordsOutput {
    char* bytes;  // may be null when capacity is 0
    std::size_t capacity;
    std::size_t* length;
    std::size_t* records;  // records read: all of them, or up to the failing one
};

// The key and rules a records call reads tokens by, and makes them by.
using RecordKey = TokenKey;

// The capacity a call needs, from the records' lengths alone, as
// ostrel/tokens.h gives it; SIZE_MAX when the sum does not fit a size_t.
enum class RecordTurn { kEncrypt, kDecrypt, kRekey };
std::size_t recordsCapacity(RecordTurn turn, Strictness strictness,
                            const RecordsInput& input) noexcept;

// Upper bounds of recordsCapacity from the input's length alone; 0 when they
// do not fit a size_t.
std::size_t encryptRecordsBound(std::size_t inputLength) noexcept;
std::size_t decryptRecordsBound(std::size_t inputLength) noexcept;
std::size_t rekeyRecordsBound(std::size_t inputLength) noexcept;

// The calls, after the caller's own argument checks (null pointers, flags).
// They check the delimiter (not a lowercase hex digit), that input and output
// do not overlap at all, and the capacity, then turn the records. `failures`
// hears of every failing record, in order.
Status encryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept;
Status decryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept;
Status rekeyRecords(const RecordKey& from, const RecordKey& to, const RecordsInput& input,
                    const RecordsOutput& output, FailureSink& failures) noexcept;

class Keyring;  // core/keyring.h

// The same under a keyring: each token attributed, then decrypted, or
// rekeyed to the ring's primary (a token of the primary's comes back as it
// was). `sizes`, when not null, counts the records attributed to each key,
// then those under several keys, under none and malformed (ring.size() + 3),
// up to the failing record when the call stops at one; the caller zeroes it.
Status decryptRecords(const Keyring& ring, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures, std::size_t* sizes) noexcept;
Status rekeyRecords(const Keyring& ring, const RecordsInput& input, const RecordsOutput& output,
                    FailureSink& failures, std::size_t* sizes) noexcept;

}  // namespace ostrel

#endif
