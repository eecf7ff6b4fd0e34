// SPDX-License-Identifier: MIT
// The records calls' rules written out as a loop of single calls, as
// ostrel/tokens.h states them, for the tests and the fuzzer to hold the
// records calls to; and the three records calls behind one switch.
#ifndef OSTREL_TESTS_RECORDS_LOOP_H
#define OSTREL_TESTS_RECORDS_LOOP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/tokens.h"

// Builds the expected result of a records call out of single calls, as a plain model to compare
// the real call with. byLoop cuts the input at the delimiter, passes each record to single,
// applies the delimiter and failure rules, and gathers output, counts and failures in an Outcome.
// recordsCall and boundOf choose the real call and its size bound by the same Turn, so one test
// body can drive encryption, decryption and rekeying.
inline bool operator==(const ostrel_record_failure& a, const ostrel_record_failure& b) {
    return a.index == b.index && a.offset == b.offset && a.status == b.status;
}

namespace ostrel::test {

enum class Turn { kEncrypt, kDecrypt, kRekey };

struct Outcome {
    // These defaults are also the outcome of an empty input, for which byLoop never enters its
    // loop.
    int status = OSTREL_OK;
    std::string out;
    std::size_t records = 0;
    std::size_t failed = 0;
    std::vector<ostrel_record_failure> failures;
};

inline bool operator==(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.out == b.out && a.records == b.records &&
           a.failed == b.failed && a.failures == b.failures;
}

// One single call on a record, as a caller with a buffer of the capacity the
// single call asks for would make it.
inline int single(Turn turn, const ostrel_tokens* from, const ostrel_tokens* to,
                  std::string_view record, std::string& result) {
    const std::size_t capacity = turn == Turn::kEncrypt   ? ostrel_token_capacity(record.size())
                                 : turn == Turn::kDecrypt ? ostrel_text_capacity(record.size())
                                                          : ostrel_rekey_capacity(record.size());
    std::string buffer(std::max<std::size_t>(capacity, 1), '\0');
    std::size_t length = 0;
    // A default string_view has a null pointer; passing "" keeps an empty record from looking like
    // a missing argument.
    const char* in = record.data() != nullptr ? record.data() : "";
    const int status =
        turn == Turn::kEncrypt
            ? ostrel_encrypt(from, in, record.size(), buffer.data(), capacity, &length)
        : turn == Turn::kDecrypt
            ? ostrel_decrypt(from, in, record.size(), buffer.data(), capacity, &length)
            : ostrel_rekey(from, to, in, record.size(), buffer.data(), capacity, &length);
    // The length is used only after success; a failed call gives an empty result whatever the
    // buffer holds.
    result.assign(buffer.data(), status == OSTREL_OK ? length : 0);
    return status;
}

// The loop both records rules share: each record turned by
// `turnRecord(record, result)`, which gives its status; a decrypted text that
// holds the delimiter refused; a failing record written empty or, with
// keepInput, as it came; the first failure ends the loop unless keepGoing,
// and then nothing is written.
template <typename TurnRecord>
Outcome recordsByLoop(std::string_view in, char delimiter, bool decrypting, bool keepGoing,
                      bool keepInput, TurnRecord turnRecord) {
    Outcome outcome;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t end = std::min(in.find(delimiter, at), in.size());
        const std::string_view record = in.substr(at, end - at);
        std::string result;
        int status = turnRecord(record, result);
        if (status == OSTREL_OK && decrypting && result.find(delimiter) != std::string::npos) {
            status = OSTREL_E_TEXT_DELIMITER;
        }
        ++outcome.records;
        if (status != OSTREL_OK) {
            outcome.failures.push_back({outcome.records - 1, at, status});
            ++outcome.failed;
            if (!keepGoing) {
                outcome.status = status;
                outcome.out.clear();
                return outcome;
            }
            result = keepInput ? std::string(record) : std::string();
        }
        outcome.out += result;
        outcome.out += delimiter;
        at = end + 1;
    }
    return outcome;
}

// The records rules written out over single calls, as tokens.h states them.
inline Outcome byLoop(Turn turn, const ostrel_tokens* from, const ostrel_tokens* to,
                      std::string_view in, char delimiter, bool keepGoing) {
    return recordsByLoop(in, delimiter, turn == Turn::kDecrypt, keepGoing, false,
                         [&](std::string_view record, std::string& result) {
                             return single(turn, from, to, record, result);
                         });
}

inline int recordsCall(Turn turn, const ostrel_tokens* from, const ostrel_tokens* to,
                       const char* in, std::size_t inLength, char delimiter, unsigned flags,
                       char* out, std::size_t capacity, std::size_t* outLength,
                       ostrel_records_result* result) {
    switch (turn) {
        case Turn::kEncrypt:
            return ostrel_encrypt_records(from, in, inLength, delimiter, flags, out, capacity,
                                          outLength, result);
        case Turn::kDecrypt:
            return ostrel_decrypt_records(from, in, inLength, delimiter, flags, out, capacity,
                                          outLength, result);
        case Turn::kRekey:
            break;
    }
    return ostrel_rekey_records(from, to, in, inLength, delimiter, flags, out, capacity, outLength,
                                result);
}

inline std::size_t boundOf(Turn turn, std::size_t inLength) {
    return turn == Turn::kEncrypt   ? ostrel_encrypt_records_bound(inLength)
           : turn == Turn::kDecrypt ? ostrel_decrypt_records_bound(inLength)
                                    : ostrel_rekey_records_bound(inLength);
}

// The keyring records calls' rules written out over the single keyring
// calls: each record attributed, decrypted or rekeyed to the primary, a
// failing one written empty or, with keepInput, as it came; `sizes` (keys +
// 3) counts the records per key, then ambiguous, under no key, malformed.
inline Outcome ringByLoop(Turn turn, const ostrel_keyring* ring, std::size_t keys,
                          std::string_view in, char delimiter, bool keepGoing, bool keepInput,
                          std::vector<std::size_t>& sizes) {
    sizes.assign(keys + 3, 0);
    return recordsByLoop(
        in, delimiter, turn == Turn::kDecrypt, keepGoing, keepInput,
        [&](std::string_view record, std::string& result) {
            const char* token = record.data() != nullptr ? record.data() : "";
            std::string buffer(record.size() + 1, '\0');
            std::size_t length = 0;
            std::size_t index = 0;
            const int status =
                turn == Turn::kDecrypt
                    ? ostrel_keyring_decrypt(ring, token, record.size(), buffer.data(),
                                             buffer.size(), &length, &index)
                    : ostrel_keyring_rekey(ring, token, record.size(), buffer.data(), buffer.size(),
                                           &length, &index);
            result.assign(buffer.data(), status == OSTREL_OK ? length : 0);
            if (index != SIZE_MAX) {
                ++sizes[index];
            } else {
                const int attributed = ostrel_keyring_attribute(ring, token, record.size(), &index);
                ++sizes[attributed == OSTREL_E_AMBIGUOUS      ? keys
                        : attributed == OSTREL_E_UNDER_NO_KEY ? keys + 1
                                                              : keys + 2];
            }
            return status;
        });
}

inline int ringRecordsCall(Turn turn, const ostrel_keyring* ring, const char* in,
                           std::size_t inLength, char delimiter, unsigned flags, char* out,
                           std::size_t capacity, std::size_t* outLength,
                           ostrel_records_result* result, std::size_t* sizes) {
    return turn == Turn::kDecrypt
               ? ostrel_keyring_decrypt_records(ring, in, inLength, delimiter, flags, out, capacity,
                                                outLength, result, sizes)
               : ostrel_keyring_rekey_records(ring, in, inLength, delimiter, flags, out, capacity,
                                              outLength, result, sizes);
}

}  // namespace ostrel::test

#endif
