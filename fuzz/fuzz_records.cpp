// SPDX-License-Identifier: MIT
// Arbitrary bytes as records through the records calls, beside a loop of
// single calls (records_loop.h): the same output, statuses, counts and
// failures, for every turn, strict and lenient handles, stop and keep-going,
// and delimiters from newline to a byte of the input. The output is an
// exact-size heap block, so any write past the capacity is caught; after a
// failure it holds nothing but zeros and bytes the call never wrote.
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
ostrel_tokens* handles[4] = {};  // strict, lenient; the other key's strict, lenient

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    require(ostrel_tokens_new(&handles[0], kKeyText, 32, 0) == OSTREL_OK);
    require(ostrel_tokens_new(&handles[1], kKeyText, 32, OSTREL_LENIENT) == OSTREL_OK);
    require(ostrel_tokens_new(&handles[2], kOtherKeyText, 32, 0) == OSTREL_OK);
    require(ostrel_tokens_new(&handles[3], kOtherKeyText, 32, OSTREL_LENIENT) == OSTREL_OK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel::test;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const char delimiters[] = {'\n', '\0', '\t', static_cast<char>(data[1])};
    const char delimiter = delimiters[how & 3];
    const Turn turn = static_cast<Turn>((how >> 2) % 3);
    const ostrel_tokens* from = handles[(how >> 4) & 1];
    const ostrel_tokens* to = handles[2 + ((how >> 5) & 1)];
    const bool keepGoing = (how & 0x40) != 0;
    const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);

    Outcome expected = byLoop(turn, from, to, in, delimiter, keepGoing);
    ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
    std::size_t needed = 0;
    const unsigned flags = keepGoing ? OSTREL_KEEP_GOING : 0u;
    const int asked = recordsCall(turn, from, to, in.data(), in.size(), delimiter, flags, nullptr,
                                  0, &needed, &result);
    if (asked == OSTREL_E_BAD_DELIMITER) {
        require((delimiter >= '0' && delimiter <= '9') || (delimiter >= 'a' && delimiter <= 'f'));
        return 0;
    }
    require(asked == (in.empty() ? OSTREL_OK : OSTREL_E_TOO_SMALL));
    require(needed <= boundOf(turn, in.size()) && needed >= expected.out.size());

    const Outcome got = outcomeInto(
        needed,
        [&](char* out, std::size_t capacity, std::size_t* length, ostrel_records_result* report) {
            return recordsCall(turn, from, to, in.data(), in.size(), delimiter, flags, out,
                               capacity, length, report);
        });
    keepReportedFailures(expected);
    require(got == expected);
    return 0;
}
