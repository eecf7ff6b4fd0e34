// SPDX-License-Identifier: MIT
// The records calls of the C interface against a loop of single calls: every
// status, the delimiter rule, keep-going and stop, a last record without a
// delimiter, empty records, the capacity exact, one short and by the bound,
// '\0', '\n' and odd delimiters, strict and lenient handles, rekeying between
// them; then the checks before any record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/key.h"
#include "core/token.h"
#include "ostrel/blowfish.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "records_loop.h"
#include "support.h"

// Holds the records calls to the model that byLoop builds from single calls. callWith makes one
// call into a guarded buffer and turns what comes back into an Outcome; expectAgreement asks for
// the size needed, compares the calls at that size and at the bound with the model, and checks
// that one byte less is refused. Random mixes of good and failing records and one long input take
// that path, while fixed cases pin down statuses, offsets, bounds and the order of the argument
// checks. The stream operators let a failed comparison print whole outcomes.
std::ostream& operator<<(std::ostream& out, const ostrel_record_failure& f) {
    return out << "[" << f.index << "@" << f.offset << ": " << f.status << "]";
}

namespace ostrel::test {

// GoogleTest finds this operator by argument-dependent lookup, so it has to be in Outcome's own
// namespace. The output is printed as hex because it may hold zero bytes, and cut at 64 bytes to
// keep messages short.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "status " << o.status << ", " << o.records << " records, " << o.failed
        << " failed, out '"
        << toHex(reinterpret_cast<const std::uint8_t*>(o.out.data()),
                 std::min<std::size_t>(o.out.size(), 64))
        << "'";
    for (const auto& f : o.failures) {
        out << " " << f;
    }
    return out;
}

namespace {

const char kKeyText[] = "RecordsKeyTextOfThirtyTwoLetters";
// It differs from kKeyText from the first byte on, so the two cannot count as the same key.
const char kOtherKeyText[] = "OtherRecordsKeyTextOfThirtyTwoLe";
// Buffers are filled with this before a call, so a byte that changed shows a write. It is the
// letter Z, which no token contains.
constexpr char kUnwritten = '\x5a';

struct Handles {
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a handle that fails to open
    // is reported and the test goes on.
    Handles() {
        EXPECT_EQ(ostrel_tokens_new(&strict, kKeyText, 32, 0), OSTREL_OK);
        EXPECT_EQ(ostrel_tokens_new(&lenient, kKeyText, 32, OSTREL_LENIENT), OSTREL_OK);
        EXPECT_EQ(ostrel_tokens_new(&otherStrict, kOtherKeyText, 32, 0), OSTREL_OK);
        EXPECT_EQ(ostrel_tokens_new(&otherLenient, kOtherKeyText, 32, OSTREL_LENIENT), OSTREL_OK);
    }
    ~Handles() {
        for (ostrel_tokens* t : {strict, lenient, otherStrict, otherLenient}) {
            ostrel_tokens_free(t);
        }
    }
    // A copy would free the same four handles a second time.
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ostrel_tokens* strict = nullptr;
    ostrel_tokens* lenient = nullptr;
    ostrel_tokens* otherStrict = nullptr;
    ostrel_tokens* otherLenient = nullptr;
};

// Whether every byte is zero or was never written.
bool holdsNothing(std::string_view bytes) {
    // Zeros pass as well, because a refused call may have written some output and then cleared it.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == '\0' || c == kUnwritten; });
}

// A records call with `capacity` bytes of room and guard bytes after them;
// checks that nothing past the capacity is written, and that a refused call
// leaves nothing of its records behind.
Outcome callWith(Turn turn, const ostrel_tokens* from, const ostrel_tokens* to, std::string_view in,
                 char delimiter, bool keepGoing, std::size_t capacity, std::size_t listRoom = 64) {
    const std::size_t guard = 16;
    std::string buffer(capacity + guard, kUnwritten);
    std::vector<ostrel_record_failure> list(listRoom);
    // The counts start at 999 and the length at 12345, so a call that forgets to set them cannot
    // look right by chance.
    ostrel_records_result result{sizeof result, list.data(), list.size(), 999, 999};
    std::size_t length = 12345;
    Outcome outcome;
    outcome.status =
        recordsCall(turn, from, to, in.data(), in.size(), delimiter,
                    keepGoing ? OSTREL_KEEP_GOING : 0u, buffer.data(), capacity, &length, &result);
    EXPECT_EQ(buffer.substr(capacity), std::string(guard, kUnwritten)) << "written past";
    if (outcome.status == OSTREL_OK) {
        outcome.out = buffer.substr(0, length);
    } else {
        // A refused call sets the length to 0, except when the buffer is too small: then it is the
        // size needed, and this line compares it with itself.
        EXPECT_EQ(length, outcome.status == OSTREL_E_TOO_SMALL ? length : 0u);
        EXPECT_TRUE(holdsNothing(buffer)) << "a refused call left bytes behind";
        if (outcome.status == OSTREL_E_TOO_SMALL) {
            // A lack of room must be found before the first write, so here even cleared bytes are
            // wrong.
            EXPECT_EQ(buffer, std::string(capacity + guard, kUnwritten))
                << "too small, yet written";
            // There is no output in this case, so the field carries the needed size as decimal
            // text for expectAgreement to compare.
            outcome.out = std::to_string(length);
        }
    }
    outcome.records = result.records;
    outcome.failed = result.failed;
    // The failed count may be larger than the list, which holds just the first failures: 100
    // failures with room for 64 copy 64.
    outcome.failures.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(result.failed, list.size())));
    return outcome;
}

// The records call against the loop: asked for its capacity, then with
// exactly that, one byte less and the bound.
void expectAgreement(Turn turn, const ostrel_tokens* from, const ostrel_tokens* to,
                     std::string_view in, char delimiter, bool keepGoing) {
    Outcome expected = byLoop(turn, from, to, in, delimiter, keepGoing);
    // The model lists every failure, while callWith has room for 64 by default. The failed count
    // is not cut, so later failures are still compared by number.
    expected.failures.resize(
        std::min<std::size_t>(expected.failures.size(), 64));  // the list's room
    ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
    std::size_t needed = 12345;
    // A null output with zero capacity asks for the size. The flags are passed too, but the answer
    // is "too small" even where the run would stop at a bad record, since no record is judged yet.
    const int asked = recordsCall(turn, from, to, in.data(), in.size(), delimiter,
                                  keepGoing ? OSTREL_KEEP_GOING : 0u, nullptr, 0, &needed, &result);
    if (in.empty()) {
        EXPECT_EQ(asked, OSTREL_OK);
        EXPECT_EQ(needed, 0u);
    } else {
        // Any input that is not empty needs room, as even a failed record puts out its delimiter.
        ASSERT_EQ(asked, OSTREL_E_TOO_SMALL);
    }
    EXPECT_LE(needed, boundOf(turn, in.size()));
    // The size needed may exceed the real output: a stopped run gives nothing, and a failed record
    // gives only its delimiter.
    EXPECT_GE(needed, expected.out.size());
    const std::string what = "input " + toHex(reinterpret_cast<const std::uint8_t*>(in.data()),
                                              std::min<std::size_t>(in.size(), 48));
    EXPECT_EQ(callWith(turn, from, to, in, delimiter, keepGoing, needed), expected) << what;
    EXPECT_EQ(callWith(turn, from, to, in, delimiter, keepGoing, boundOf(turn, in.size())),
              expected)
        << what;
    // At zero there is no smaller size, and the subtraction would wrap around.
    if (needed > 0) {
        const Outcome small = callWith(turn, from, to, in, delimiter, keepGoing, needed - 1);
        EXPECT_EQ(small.status, OSTREL_E_TOO_SMALL) << what;
        EXPECT_EQ(small.out, std::to_string(needed));
        EXPECT_EQ(small.records, 0u);
    }
}

// A token of arbitrary blocks under kKeyText, made with the engine.
std::string tokenOfBlocks(std::string_view blocks) {
    // The view carries its length, so zeros inside the blocks survive. The copy is needed because
    // encryption overwrites it, and its size must be a multiple of 8.
    Bytes data(blocks.begin(), blocks.end());
    tokenEngine(KeyMaterial(kKeyText, 32)).encryptBuffer(data.data(), data.size(), ECB);
    return toHex(data);
}

// Texts and tokens of every kind, good and failing, for records.
struct Pools {
    std::vector<std::string> texts;
    std::vector<std::string> tokens;
};

Pools poolsFor(char delimiter) {
    const TokenCipher lenient(kKeyText, OSTREL_LENIENT);
    Pools pools;
    // Among these are an empty text, one with a zero inside, and "abcdefg\3", whose last byte
    // would read as padding. The last one holds the delimiter itself, so it splits in two when
    // encrypted as records and its token fails when decrypted.
    pools.texts = {"a",
                   "Hello, world",
                   "abcdefgh",
                   "seventeen bytes!!",
                   "",
                   std::string("abc\0def", 7),
                   "abcdefg\3",
                   "line\r",
                   "\xff\xfe high bytes",
                   std::string(100, 'x'),
                   std::string(1, delimiter == '\0' ? 'd' : '\0'),
                   "x" + std::string(1, delimiter) + "y"};
    for (const std::string& text : pools.texts) {
        // An empty text has no token, and encrypting it would throw and end the setup. With '\0'
        // as the delimiter, the text that holds the delimiter is left out here as well.
        if (!text.empty() && text.find('\0') == std::string::npos) {
            pools.tokens.push_back(lenient.encrypt(text));
        }
    }
    // This is the token of "Hello, world": 12 bytes padded to 16, so 32 digits, long enough for
    // the cuts below.
    const std::string token = pools.tokens[1];
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
    // These are an empty token, one of 15 digits, one of 33, one in upper case, one with a pair
    // that is not hex at the start of its second block, one of only capital A's, and a well-formed
    // block that no text here was encrypted to.
    pools.tokens.insert(pools.tokens.end(), {"", token.substr(0, 15), token + "0", upper,
                                             token.substr(0, 16) + "zz" + token.substr(18),
                                             std::string(32, 'A'), "0123456789abcdef"});
    // Texts that lenient rules read shorter than their blocks: rekeyed, they
    // take fewer blocks than before.
    pools.tokens.push_back(tokenOfBlocks(std::string("ab\0cdefghijklmno", 16)));
    // The final 7 is read as padding, which leaves 25 of the 32 bytes.
    pools.tokens.push_back(tokenOfBlocks(std::string(24, 'q') + "abcdefg\7"));
    return pools;
}

std::string joined(const std::vector<std::string>& pool, Random& random, std::size_t count,
                   char delimiter, bool trailing) {
    std::string in;
    for (std::size_t i = 0; i < count; ++i) {
        in += pool[random.between(0, pool.size() - 1)];
        // Without the trailing delimiter the last record runs to the end of the input, and if it
        // is empty it is no record at all. A count of zero gives an empty input.
        if (i + 1 < count || trailing) {
            in += delimiter;
        }
    }
    return in;
}

TEST(TokenRecords, EqualALoopOfSingleCallsOnMixedRecords) {
    Handles h;
    // The seed is fixed, so a failing mix comes back on the next run.
    Random random(19);
    struct Pair {
        const ostrel_tokens* from;
        const ostrel_tokens* to;
    };
    // Rekeying reads by the rules of one handle and writes by those of the other, so each mix of
    // strict and lenient is tried.
    const Pair pairs[] = {{h.strict, h.otherStrict},
                          {h.lenient, h.otherLenient},
                          {h.lenient, h.otherStrict},
                          {h.strict, h.otherLenient}};
    // Letters outside the lower-case hex digits are allowed as delimiters. With 'A', the token of
    // 32 capital A's becomes a row of empty records. '\xff' is negative where char is signed.
    for (const char delimiter : {'\n', '\0', '\t', 'z', 'A', '\xff'}) {
        // The pools depend on the delimiter, because some of their texts contain it.
        const Pools pools = poolsFor(delimiter);
        for (const Pair& pair : pairs) {
            for (const bool keepGoing : {false, true}) {
                for (int round = 0; round < 12; ++round) {
                    const std::size_t count = random.between(0, 9);
                    const bool trailing = random.between(0, 1) == 1;
                    expectAgreement(Turn::kEncrypt, pair.from, nullptr,
                                    joined(pools.texts, random, count, delimiter, trailing),
                                    delimiter, keepGoing);
                    const std::string tokens =
                        joined(pools.tokens, random, count, delimiter, trailing);
                    expectAgreement(Turn::kDecrypt, pair.from, nullptr, tokens, delimiter,
                                    keepGoing);
                    expectAgreement(Turn::kRekey, pair.from, pair.to, tokens, delimiter, keepGoing);
                }
            }
        }
    }
}

// Many records, so that runs of them meet, and long ones that build the
// handle's table and span a run alone.
TEST(TokenRecords, EqualALoopAcrossRunsAndTheTable) {
    Handles h;
    Random random(20);
    const TokenCipher cipher(kKeyText);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        // The bytes run from 'a' (97) to 255, so no text holds a zero or newline or ends in a byte
        // that reads as padding. One text in a hundred may reach 20000 bytes; the others stay
        // within 40.
        const Bytes bytes = random.bytes(random.between(1, i % 100 == 0 ? 20000 : 40), 'a');
        texts.emplace_back(bytes.begin(), bytes.end());
        std::replace(texts.back().begin(), texts.back().end(), '\n', 'n');
    }
    // With keep-going this leaves one bare delimiter at record 1234; without it the whole run is
    // refused after more than a thousand good records.
    texts[1234] = "";  // one failure among them
    std::string lines;
    std::string tokens;
    for (const std::string& text : texts) {
        lines += text + "\n";
        // The empty text gets an empty token instead of a call that would throw, so both inputs
        // have the same record numbers.
        tokens += (text.empty() ? "" : cipher.encrypt(text)) + "\n";
    }
    for (const bool keepGoing : {false, true}) {
        expectAgreement(Turn::kEncrypt, h.strict, nullptr, lines, '\n', keepGoing);
        expectAgreement(Turn::kDecrypt, h.strict, nullptr, tokens, '\n', keepGoing);
        expectAgreement(Turn::kRekey, h.strict, h.otherStrict, tokens, '\n', keepGoing);
    }
}

// Each status a record can get, alone and among good ones, with its index and
// offset; the failures list holds the first of them, `failed` counts all.
TEST(TokenRecords, EveryRecordStatusIsNamedWhereItIs) {
    Handles h;
    const TokenCipher lenient(kKeyText, OSTREL_LENIENT);
    const std::string good = lenient.encrypt("good");
    struct Case {
        Turn turn;
        const ostrel_tokens* from;
        const ostrel_tokens* to;
        std::string record;
        char delimiter;
        int status;
    };
    // The same record can fail differently by rule. The blocks "abcdefg\3", a zero and seven x's
    // read leniently as the eight bytes before the zero; they end in 3, so a strict target refuses
    // them as not whole. A strict source already refuses the zero.
    const Case cases[] = {
        {Turn::kEncrypt, h.strict, nullptr, "", '\n', OSTREL_E_TEXT_EMPTY},
        {Turn::kEncrypt, h.lenient, nullptr, "", '\n', OSTREL_E_BUFFER_LENGTH},
        {Turn::kEncrypt, h.strict, nullptr, std::string("a\0b", 3), '\n', OSTREL_E_TEXT_NUL},
        {Turn::kEncrypt, h.strict, nullptr, "abcdefg\2", '\n', OSTREL_E_NOT_WHOLE},
        {Turn::kDecrypt, h.strict, nullptr, "", '\n', OSTREL_E_TOKEN_EMPTY},
        {Turn::kDecrypt, h.strict, nullptr, good + "0", '\n', OSTREL_E_TOKEN_LENGTH},
        {Turn::kDecrypt, h.lenient, nullptr, good.substr(1), '\n', OSTREL_E_BUFFER_LENGTH},
        {Turn::kDecrypt, h.strict, nullptr, std::string(16, 'g'), '\n', OSTREL_E_NOT_HEX},
        {Turn::kDecrypt, h.strict, nullptr, lenient.encrypt("a\tb"), '\t', OSTREL_E_TEXT_DELIMITER},
        {Turn::kDecrypt, h.lenient, nullptr, lenient.encrypt("a,b"), ',', OSTREL_E_TEXT_DELIMITER},
        {Turn::kDecrypt, h.lenient, nullptr, lenient.encrypt("a,b"), '\n', OSTREL_OK},
        {Turn::kRekey, h.lenient, h.otherStrict,
         tokenOfBlocks(std::string("abcdefg\3\0xxxxxxx", 16)), '\n', OSTREL_E_NOT_WHOLE},
        {Turn::kRekey, h.strict, h.otherStrict,
         tokenOfBlocks(std::string("abcdefg\3\0xxxxxxx", 16)), '\n', OSTREL_E_TOKEN_TEXT_NUL},
        {Turn::kDecrypt, h.strict, nullptr, tokenOfBlocks(std::string("a\0cdefgh", 8)), '\n',
         OSTREL_E_TOKEN_TEXT_NUL},
        {Turn::kRekey, h.strict, h.otherStrict, std::string(32, 'A'), '\n', OSTREL_E_NOT_HEX},
        {Turn::kRekey, h.lenient, h.otherLenient, lenient.encrypt("a\nb"), '\n', OSTREL_OK},
    };
    for (const Case& c : cases) {
        // Records: a good one, then the case twice (the second without a delimiter).
        const std::string first = c.turn == Turn::kEncrypt ? "good" : good;
        const std::string input = first + c.delimiter + c.record + c.delimiter + c.record;
        const std::size_t bound = boundOf(c.turn, input.size());
        // The list has room for one failure, so two failures must show as a count of two with only
        // the first listed.
        const Outcome going = callWith(c.turn, c.from, c.to, input, c.delimiter, true, bound, 1);
        // An empty record without a delimiter after it is no record.
        const std::size_t cases = c.record.empty() ? 1 : 2;
        EXPECT_EQ(going.status, OSTREL_OK);
        EXPECT_EQ(going.records, 1 + cases);
        if (c.status == OSTREL_OK) {
            EXPECT_EQ(going.failed, 0u) << c.record;
            // Rows that succeed have no failure to list and nothing to stop at.
            continue;
        }
        EXPECT_EQ(going.failed, cases) << c.record;
        ASSERT_EQ(going.failures.size(), 1u);  // the list's room
        // Record 1 starts after the first record and its delimiter: at 5 when encrypting, where
        // "good" is 4 bytes, and at 17 otherwise, where its token is 16 digits.
        EXPECT_EQ(going.failures[0], (ostrel_record_failure{1, first.size() + 1, c.status}));
        const Outcome stopped = callWith(c.turn, c.from, c.to, input, c.delimiter, false, bound);
        EXPECT_EQ(stopped.status, c.status) << c.record;
        // The good record and the failing one are counted; the third is never reached.
        EXPECT_EQ(stopped.records, 2u);
        EXPECT_EQ(stopped.failed, 1u);
        EXPECT_STREQ(ostrel_strerror(stopped.status), ostrel_strerror(c.status));
    }
}

TEST(TokenRecords, EmptyInputsAndRecordsAndTheLastWithoutADelimiter) {
    Handles h;
    const TokenCipher cipher(kKeyText);
    std::size_t length = 7;
    ostrel_records_result result{sizeof result, nullptr, 0, 9, 9};
    // Null pointers are accepted when their lengths are zero. The values set beforehand must be
    // replaced with zeros.
    EXPECT_EQ(ostrel_encrypt_records(h.strict, nullptr, 0, '\n', 0, nullptr, 0, &length, &result),
              OSTREL_OK);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(result.records, 0u);
    // One block is 16 digits, and the delimiter makes 17. It is written although the input has
    // none, so "a" and "a\n" give the same output.
    EXPECT_EQ(callWith(Turn::kEncrypt, h.strict, nullptr, "a", '\n', false, 17).out,
              cipher.encrypt("a") + "\n");
    EXPECT_EQ(callWith(Turn::kEncrypt, h.strict, nullptr, "a\n", '\n', false, 17).out,
              cipher.encrypt("a") + "\n");
    // Each empty record fails but still puts out its delimiter, so two bytes are enough.
    const Outcome empties = callWith(Turn::kDecrypt, h.lenient, nullptr, "\n\n", '\n', true, 2);
    EXPECT_EQ(empties.out, "\n\n");
    EXPECT_EQ(empties.records, 2u);
    EXPECT_EQ(empties.failed, 2u);
    EXPECT_EQ(empties.failures[1], (ostrel_record_failure{1, 1, OSTREL_E_BUFFER_LENGTH}));
    // A CR before the newline is the record's own.
    EXPECT_EQ(callWith(Turn::kEncrypt, h.strict, nullptr, "a\r\n", '\n', false, 17).out,
              cipher.encrypt("a\r") + "\n");
}

TEST(TokenRecords, TheBoundsHoldAtTheirWorstAndSayWhenTheyCannot) {
    EXPECT_EQ(ostrel_encrypt_records_bound(0), 0u);
    // A one-letter record with its delimiter turns 2 bytes into 17, the steepest growth. Five
    // bytes hold three such records, the last without a delimiter: 3 * 17 = 51. An even length has
    // one byte left for an empty record: 4 bytes give 2 * 17 + 1 = 35.
    EXPECT_EQ(ostrel_encrypt_records_bound(1), 17u);
    EXPECT_EQ(ostrel_encrypt_records_bound(2), 18u);  // "\na": 1 + 17
    EXPECT_EQ(ostrel_encrypt_records_bound(4), 35u);
    EXPECT_EQ(ostrel_encrypt_records_bound(5), 51u);
    EXPECT_EQ(ostrel_decrypt_records_bound(0), 0u);
    // Decryption does not grow: 16 digits give at most 8 bytes, and an empty record gives back its
    // one delimiter.
    EXPECT_EQ(ostrel_decrypt_records_bound(100), 100u);
    EXPECT_EQ(ostrel_rekey_records_bound(0), 0u);
    // A rekeyed token is no longer than before, so the extra byte is the delimiter added after an
    // unterminated last record.
    EXPECT_EQ(ostrel_rekey_records_bound(16), 17u);
    const std::size_t most = static_cast<std::size_t>(-1);
    // For an input that is not empty, 0 says that no bound can be given in a size_t.
    EXPECT_EQ(ostrel_encrypt_records_bound(most), 0u);
    const std::size_t pairs = most / 17 - 1;
    // This many bytes hold exactly as many one-letter records as the value of pairs, at 17 bytes
    // of output each. The next odd length is already answered with 0.
    EXPECT_EQ(ostrel_encrypt_records_bound(2 * pairs - 1), 17 * pairs);
    EXPECT_EQ(ostrel_encrypt_records_bound(2 * pairs + 1), 0u);
    EXPECT_EQ(ostrel_rekey_records_bound(most), 0u);
    // The worst inputs meet the bounds exactly.
    Handles h;
    for (const auto& [turn, in] : {std::pair{Turn::kEncrypt, std::string("a\na\na")},
                                   std::pair{Turn::kEncrypt, std::string("a\n\na")},
                                   std::pair{Turn::kEncrypt, std::string("\na")},
                                   std::pair{Turn::kDecrypt, std::string("\n\n\n")},
                                   std::pair{Turn::kRekey, std::string(16, '0')}}) {
        ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
        std::size_t needed = 0;
        // Only the size is asked for, so the empty records and the made-up token here are not
        // judged and cannot fail.
        EXPECT_EQ(recordsCall(turn, h.lenient, h.strict, in.data(), in.size(), '\n', 0, nullptr, 0,
                              &needed, &result),
                  OSTREL_E_TOO_SMALL);
        EXPECT_EQ(needed, boundOf(turn, in.size())) << in;
    }
}

TEST(TokenRecords, TheChecksBeforeAnyRecordInOrder) {
    Handles h;
    const char in[] = "text\n";
    char out[64];
    std::size_t length = 5;
    ostrel_records_result result{sizeof result, nullptr, 0, 7, 7};
    const auto run = [&](const ostrel_tokens* t, const char* input, std::size_t inLength,
                         char delimiter, unsigned flags, char* output, std::size_t capacity,
                         std::size_t* outLength, ostrel_records_result* r) {
        // Both counts are set to 7 before each call: 0 afterwards means the call cleared them, and
        // 7 means it did not touch them. The pointer r is separate, so a null one can be passed
        // too.
        result.records = result.failed = 7;
        return ostrel_encrypt_records(t, input, inLength, delimiter, flags, output, capacity,
                                      outLength, r);
    };
    EXPECT_EQ(run(nullptr, in, 5, '\n', 0, out, 64, &length, &result), OSTREL_E_NULL_ARGUMENT);
    // The result is cleared even though the call is refused for its null handle.
    EXPECT_EQ(result.records, 0u);
    EXPECT_EQ(run(h.strict, in, 5, '\n', 0, out, 64, nullptr, &result), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run(h.strict, in, 5, '\n', 0, out, 64, &length, nullptr), OSTREL_E_NULL_ARGUMENT);
    // A size smaller than the struct tells the call that not all fields exist, so it must refuse
    // without writing to them.
    result.size = sizeof result - 1;
    EXPECT_EQ(run(h.strict, in, 5, '\n', 0, out, 64, &length, &result), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(result.records, 7u) << "written past its size";
    // The right size has to be restored, or the calls below would be refused for it before
    // reaching their own check.
    result.size = sizeof result;
    // This flag belongs to creating a handle; a records call does not take it.
    EXPECT_EQ(run(h.strict, in, 5, '\n', OSTREL_LENIENT, out, 64, &length, &result),
              OSTREL_E_BAD_FLAGS);
    EXPECT_EQ(run(h.strict, in, 5, '\n', 4, out, 64, &length, &result), OSTREL_E_BAD_FLAGS);
    EXPECT_EQ(run(h.strict, in, 5, '\n', 0, nullptr, 64, &length, &result), OSTREL_E_NULL_ARGUMENT);
    // A null input is refused here because its length is 5; with length 0 it is accepted.
    EXPECT_EQ(run(h.strict, nullptr, 5, '\n', 0, out, 64, &length, &result), OSTREL_E_TEXT_NULL);
    EXPECT_EQ(ostrel_decrypt_records(h.strict, nullptr, 5, '\n', 0, out, 64, &length, &result),
              OSTREL_E_TOKEN_NULL);
    // A delimiter that is also a token digit would split tokens. These are the first and last of
    // both digit ranges.
    for (const char digit : {'0', '9', 'a', 'f'}) {
        EXPECT_EQ(run(h.strict, in, 5, digit, 0, out, 64, &length, &result),
                  OSTREL_E_BAD_DELIMITER);
    }
    EXPECT_EQ(ostrel_rekey_records(h.strict, nullptr, in, 5, '\n', 0, out, 64, &length, &result),
              OSTREL_E_NULL_ARGUMENT);
    // Input and output share no byte, in place included.
    std::string buffer = std::string(in) + std::string(40, kUnwritten);
    // The input takes up bytes 0 to 4, so an output starting at 0, 1 or 4 shares at least one byte
    // with it. Starting at 5, as below, it only touches the end.
    for (const std::size_t at : {0, 1, 4}) {
        EXPECT_EQ(
            run(h.strict, buffer.data(), 5, '\n', 0, buffer.data() + at, 17, &length, &result),
            OSTREL_E_OVERLAP);
        // The refusal must come before any write, or the input itself would be damaged.
        EXPECT_EQ(buffer, std::string(in) + std::string(40, kUnwritten));
    }
    EXPECT_EQ(run(h.strict, buffer.data(), 5, '\n', 0, buffer.data() + 5, 17, &length, &result),
              OSTREL_OK);
    EXPECT_EQ(result.records, 1u);
}

// The C++ face: the C calls' results, RecordError where they stop, and the
// whole list of failures however long.
TEST(TokenRecords, TheFaceGivesTheCCallsResults) {
    Handles h;
    const TokenCipher cipher(kKeyText);
    const TokenCipher other(kOtherKeyText);
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        lines += i % 2 == 0 ? "text " + std::to_string(i) + "\n" : "\n";  // 100 empty: failing
    }
    std::vector<ostrel_record_failure> failures;
    const std::string tokens = cipher.encryptRecords(lines, '\n', failures);
    EXPECT_EQ(tokens, byLoop(Turn::kEncrypt, h.strict, nullptr, lines, '\n', true).out);
    ASSERT_EQ(failures.size(), 100u);
    EXPECT_EQ(failures[99], (ostrel_record_failure{199, lines.size() - 1, OSTREL_E_TEXT_EMPTY}));
    try {
        // Without a list for failures the call stops at the first bad record and throws.
        cipher.encryptRecords(lines);
        ADD_FAILURE() << "no failure";
    } catch (const RecordError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_TEXT_EMPTY);
        EXPECT_STREQ(error.what(), "Text is empty");
        EXPECT_EQ(error.index(), 1u);
        // The first line, "text 0" with its newline, is 7 bytes long, so record 1 starts at offset
        // 7.
        EXPECT_EQ(error.offset(), 7u);
    }
    const std::string good = cipher.encryptRecords("a\nb\n");
    EXPECT_EQ(cipher.decryptRecords(good), "a\nb\n");
    EXPECT_EQ(other.decryptRecords(cipher.rekeyRecords(good, other)), "a\nb\n");
    // A default view has a null pointer and length zero, and counts as an empty input.
    EXPECT_EQ(cipher.decryptRecords(std::string_view()), "");
    try {
        cipher.decryptRecords(good, 'a');
        ADD_FAILURE() << "no failure";
    } catch (const RecordError&) {
        ADD_FAILURE() << "a call refused before any record names none";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_BAD_DELIMITER);
    }
}

}  // namespace
}  // namespace ostrel::test
