// SPDX-License-Identifier: MIT
#include "records.h"

namespace ostrel::node {

RecordsOutcome turnRecords(const RecordsCall& call, const char* in, size_t inLength, char* out,
                           size_t capacity) {
    ostrel_record_failure failure = {};
    ostrel_records_result result = {};
    result.size = sizeof result;
    result.failures = &failure;
    // Room for one failure is enough, since only the first failing record is reported.
    result.failures_capacity = 1;
    size_t length = 0;
    // Stands when call.turn matches no case, so that a bad value cannot pass for success.
    int status = OSTREL_E_BAD_FLAGS;
    switch (call.turn) {
        case Turn::kEncrypt:
            status = ostrel_encrypt_records(call.tokens, in, inLength, '\n', 0, out, capacity,
                                            &length, &result);
            break;
        case Turn::kDecrypt:
            status = ostrel_decrypt_records(call.tokens, in, inLength, '\n', 0, out, capacity,
                                            &length, &result);
            break;
        case Turn::kRekey:
            status = ostrel_rekey_records(call.tokens, call.to, in, inLength, '\n', 0, out,
                                          capacity, &length, &result);
            break;
    }
    RecordsOutcome outcome;
    outcome.status = status;
    outcome.length = length;
    outcome.records = result.records;
    outcome.failed = result.failed > 0 ? failure.index : 0;
    return outcome;
}

}  // namespace ostrel::node
