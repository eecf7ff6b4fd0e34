// SPDX-License-Identifier: MIT
// One records call of the C interface, as the Lines calls, the streams and
// the Many calls use it.
#ifndef OSTREL_NODE_RECORDS_H
#define OSTREL_NODE_RECORDS_H

#include <cstddef>

#include "ostrel/tokens.h"

namespace ostrel::node {

enum class Turn { kEncrypt, kDecrypt, kRekey };

// What to do to each record, under which handles (`to` for rekey only), with
// which delimiter and flags (OSTREL_KEEP_GOING or 0).
struct RecordsCall {
    Turn turn = Turn::kEncrypt;
    const ostrel_tokens* tokens = nullptr;
    const ostrel_tokens* to = nullptr;
    char delimiter = '\n';
    unsigned flags = 0;
};

struct RecordsOutcome {
    int status = OSTREL_OK;
    size_t length = 0;        // bytes written; the capacity needed for OSTREL_E_TOO_SMALL
    size_t records = 0;       // records read
    size_t failed = 0;        // index, from 0, of the first failing record
    int failure = OSTREL_OK;  // its status
    size_t failures = 0;      // records that failed, all of them
};

// Turns the records of in[0, inLength) into `out`, each result followed by
// the delimiter. With `out` null and `capacity` 0 it gives the capacity
// needed (status OSTREL_E_TOO_SMALL, or OSTREL_OK for no records). Without
// OSTREL_KEEP_GOING it stops at the first failing record, leaving no partial
// result; with it, the first `failuresCapacity` failures are listed in
// `failures`. Thread-safe.
RecordsOutcome turnRecords(const RecordsCall& call, const char* in, size_t inLength, char* out,
                           size_t capacity, ostrel_record_failure* failures = nullptr,
                           size_t failuresCapacity = 0);

}  // namespace ostrel::node

#endif
