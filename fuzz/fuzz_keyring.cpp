// SPDX-License-Identifier: MIT
// Arbitrary bytes as token records through the keyring records calls,
// beside a loop of single keyring calls (records_loop.h): the same output,
// statuses, counts per key and failures, for decrypting and rekeying, rings
// of one and two keys of each text class, stop, keep going and keep input.
// The output is an exact-size heap block, so any write past the capacity is
// caught; after a failure it holds nothing but zeros and bytes the call
// never wrote. Every other record is first replaced by a token of the key
// the input names, so that most records read under some key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/tokens.h"
#include "records_loop.h"
#include "records_outcome.h"

namespace {

const char kKeyText[] = "FuzzingKeyTextOfThirtyTwoLetters";
const char kOtherKeyText[] = "OtherFuzzingKeyTextOfThirtyTwoLe";
const unsigned kClasses[] = {0, OSTREL_TEXTS_UTF8, OSTREL_TEXTS_PRINTABLE};
ostrel_tokens* makers[2] = {};     // the two keys, no class: they make the tokens
ostrel_keyring* rings[3][2] = {};  // by class: the first key alone, both keys

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    require(ostrel_tokens_new(&makers[0], kKeyText, 32, 0) == OSTREL_OK);
    require(ostrel_tokens_new(&makers[1], kOtherKeyText, 32, 0) == OSTREL_OK);
    for (int c = 0; c < 3; ++c) {
        ostrel_tokens* handles[2] = {};
        require(ostrel_tokens_new(&handles[0], kKeyText, 32, kClasses[c]) == OSTREL_OK);
        require(ostrel_tokens_new(&handles[1], kOtherKeyText, 32, kClasses[c]) == OSTREL_OK);
        require(ostrel_keyring_new(&rings[c][0], handles, 1, 0) == OSTREL_OK);
        require(ostrel_keyring_new(&rings[c][1], handles, 2, 0) == OSTREL_OK);
        ostrel_tokens_free(handles[0]);
        ostrel_tokens_free(handles[1]);
    }
    return 0;
}

// Every other record of `in`, read as a text, turned into its token under a
// key that its first byte chooses; texts the maker refuses stay as they are.
std::string withTokens(const std::string& in, char delimiter) {
    std::string out;
    bool turn = false;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t end = std::min(in.find(delimiter, at), in.size());
        std::string record = in.substr(at, end - at);
        if ((turn = !turn) && !record.empty()) {
            std::string token(ostrel_token_capacity(record.size()), '\0');
            std::size_t length = 0;
            if (ostrel_encrypt(makers[record[0] & 1], record.data(), record.size(), token.data(),
                               token.size(), &length) == OSTREL_OK) {
                record = token.substr(0, length);
            }
        }
        out += record;
        if (end < in.size()) {
            out += delimiter;
        }
        at = end + 1;
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel::test;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const char delimiters[] = {'\n', '\0', '\t', static_cast<char>(data[1])};
    const char delimiter = delimiters[how & 3];
    const Turn turn = (how & 4) != 0 ? Turn::kRekey : Turn::kDecrypt;
    const std::size_t keys = (how & 8) != 0 ? 2 : 1;
    const ostrel_keyring* ring = rings[(how >> 4) % 3][keys - 1];
    const bool keepGoing = (how & 0x40) != 0;
    const bool keepInput = (how & 0x80) != 0;
    std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);
    if ((delimiter < '0' || delimiter > '9') && (delimiter < 'a' || delimiter > 'f')) {
        in = withTokens(in, delimiter);
    }

    std::vector<std::size_t> expectedSizes;
    Outcome expected =
        ringByLoop(turn, ring, keys, in, delimiter, keepGoing, keepInput, expectedSizes);
    const unsigned flags =
        (keepGoing ? OSTREL_KEEP_GOING : 0u) | (keepInput ? OSTREL_KEEP_INPUT : 0u);
    ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
    std::vector<std::size_t> sizes(keys + 3, 99);
    std::size_t needed = 0;
    const int asked = ringRecordsCall(turn, ring, in.data(), in.size(), delimiter, flags, nullptr,
                                      0, &needed, &result, sizes.data());
    if (asked == OSTREL_E_BAD_DELIMITER) {
        require((delimiter >= '0' && delimiter <= '9') || (delimiter >= 'a' && delimiter <= 'f'));
        return 0;
    }
    require(asked == (in.empty() ? OSTREL_OK : OSTREL_E_TOO_SMALL));
    const std::size_t bound = turn == Turn::kDecrypt && !(keepGoing && keepInput)
                                  ? ostrel_decrypt_records_bound(in.size())
                                  : ostrel_rekey_records_bound(in.size());
    require(needed <= bound && needed >= expected.out.size());

    const Outcome got = outcomeInto(
        needed,
        [&](char* out, std::size_t capacity, std::size_t* length, ostrel_records_result* report) {
            return ringRecordsCall(turn, ring, in.data(), in.size(), delimiter, flags, out,
                                   capacity, length, report, sizes.data());
        });
    keepReportedFailures(expected);
    require(got == expected);
    require(sizes == expectedSizes);
    return 0;
}
