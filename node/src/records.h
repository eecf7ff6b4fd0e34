// SPDX-License-Identifier: MIT
// One records call of the C interface over newline-separated records, as
// the Lines calls and the streams use it.
#ifndef OSTREL_NODE_RECORDS_H
#define OSTREL_NODE_RECORDS_H

#include <cstddef>

#include "ostrel/tokens.h"

namespace ostrel::node {

enum class Turn { kEncrypt, kDecrypt, kRekey };

// What to do to each record, under which handles (`to` for rekey only).
struct RecordsCall {
    Turn turn = Turn::kEncrypt;
    const ostrel_tokens* tokens = nullptr;
    const ostrel_tokens* to = nullptr;
};

struct RecordsOutcome {
    int status = OSTREL_OK;
    size_t length = 0;   // bytes written; the capacity needed for OSTREL_E_TOO_SMALL
    size_t records = 0;  // records read
    size_t failed = 0;   // index, from 0, of the failing record
};

// Turns the records of in[0, inLength) into `out`, each result followed by a
// newline. With `out` null and `capacity` 0 it gives the capacity needed
// (status OSTREL_E_TOO_SMALL, or OSTREL_OK for no records). Stops at the
// first failing record, leaving no partial result. Thread-safe.
RecordsOutcome turnRecords(const RecordsCall& call, const char* in, size_t inLength, char* out,
                           size_t capacity);

}  // namespace ostrel::node

#endif
