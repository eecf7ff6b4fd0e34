// SPDX-License-Identifier: MIT
// The C interface and its C++ face beside COstrel: golden tokens, the edge
// cases of both sets of rules, every status with its message, the buffers'
// contract, rekeying, and the handle shared by threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/key.h"
#include "core/keyed.h"
#include "core/token.h"
#include "ostrel/blowfish.h"
#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

// Holds three ways of making and reading tokens to one another: the C calls on a handle,
// TokenCipher over them, and COstrel. Most checks go through a fixture that owns a strict and a
// lenient handle and cipher on one key text, and pass a table of inputs with expected statuses to
// it. COstrel's helpers are given no key, so the environment setting has to match the handles' key
// before they are called. The tests after that cover the buffer contract, null arguments, overlap
// and rekeying, then the core functions that work on packed blocks, and last one handle used by
// several threads.
const char kKeyText[] = "QwErTyUiOpAsDfGhJkLzXcVbNmQwErTy";
// Also 32 bytes, so a test that swaps the keys changes the key alone and not the length of its
// text.
const char kOtherKeyText[] = "AnotherKeyTextOfThirtyTwoLetters";

// Bytes the tests fill a buffer with, to see what a call wrote.
constexpr char kUnwritten = '\x5a';

enum class Op { kEncrypt, kDecrypt };

// What one call gave, in a form that both the C interface and the face can be compared in. A
// refused call leaves `out` empty, so two refusals are equal exactly when their statuses are.
struct Result {
    int status;
    std::string out;
    bool operator==(const Result& other) const {
        return status == other.status && out == other.out;
    }
};

// GoogleTest prints values through this operator when a comparison fails. The result is shown in
// hex because a decrypted text may hold control bytes or bytes from 0x80 up.
std::ostream& operator<<(std::ostream& out, const Result& result) {
    return out << "status " << result.status << " '"
               << toHex(Bytes(result.out.begin(), result.out.end())) << "'";
}

// Two byte strings are equal exactly when their hex is, so this serves for comparing results as
// well as for naming the input in a failure message.
std::string printable(std::string_view bytes) {
    return toHex(Bytes(bytes.begin(), bytes.end()));
}

// Owns one C handle for the length of a scope. Copying is deleted because two owners would free
// the same handle twice.
struct Handle {
    explicit Handle(const char* keyText, unsigned flags) {
        // A failure here is recorded and the test goes on, so later failures in the same test may
        // only follow from this one.
        EXPECT_EQ(ostrel_tokens_new(&tokens, keyText, std::strlen(keyText), flags), OSTREL_OK);
    }
    ~Handle() { ostrel_tokens_free(tokens); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Set to null before the constructor's body runs, so the call that makes the handle starts
    // from a known value.
    ostrel_tokens* tokens = nullptr;
};

// The capacity the interface asks for, zero byte included: 9 bytes of text need 33, a token of 17
// characters needs 9. It is 0 for an input that has no result to make room for, such as an empty
// text or one past the limit.
std::size_t capacityFor(Op op, std::size_t inputLength) {
    return op == Op::kEncrypt ? ostrel_token_capacity(inputLength)
                              : ostrel_text_capacity(inputLength);
}

int callC(Op op, const ostrel_tokens* tokens, std::string_view in, char* out, std::size_t capacity,
          std::size_t* length) {
    return op == Op::kEncrypt ? ostrel_encrypt(tokens, in.data(), in.size(), out, capacity, length)
                              : ostrel_decrypt(tokens, in.data(), in.size(), out, capacity, length);
}

// Whether every byte of `bytes` is zero or was never written.
bool holdsNoResult(std::string_view bytes) {
    // kUnwritten is the letter Z, which is no lowercase hex digit, so a token character left in
    // the buffer cannot pass for an untouched byte. A test text made only of Z would pass
    // unnoticed, so the texts need other letters.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return c == 0 || c == kUnwritten; });
}

// A C call with exactly the capacity the interface asks for, after the same
// call with one byte less. Checks the buffer contract on both.
Result viaC(Op op, const ostrel_tokens* tokens, std::string_view in) {
    const std::size_t capacity = capacityFor(op, in.size());
    // The buffer is 16 bytes longer than the capacity the call is told of. Those bytes are the
    // library's to leave alone, and a write just past the end shows up there instead of damaging
    // other memory.
    const std::size_t slack = 16;
    std::string buffer(capacity + slack, kUnwritten);
    // A start value that no expected result has, so a call that forgets to set the length is
    // noticed on success and on refusal.
    std::size_t length = 12345;
    const int status = callC(op, tokens, in, buffer.data(), capacity, &length);
    if (status == OSTREL_OK) {
        EXPECT_EQ(buffer[length], '\0');
        // The first zero byte has to be the terminator itself. A lenient decryption whose text is
        // cut at a zero byte therefore has to report the shortened length, and an empty result has
        // length 0 with the terminator at the front.
        EXPECT_EQ(buffer.find('\0'), length) << "the result holds a zero byte";
    } else {
        EXPECT_EQ(length, 0u);
        // With no capacity there is no byte the call may clear, which is the case for an empty
        // text.
        if (capacity > 0) {
            EXPECT_EQ(buffer[0], '\0');
        }
        EXPECT_TRUE(holdsNoResult(buffer)) << "a refused call left bytes behind";
    }
    EXPECT_EQ(buffer.substr(capacity), std::string(slack, kUnwritten))
        << "written past the capacity";

    // Without this check, capacity - 1 would wrap round to the largest std::size_t for an empty
    // text, and the call would be told of a buffer that does not exist.
    if (capacity > 0) {
        std::string small(capacity - 1 + slack, kUnwritten);
        std::size_t smallLength = 12345;
        const int smallStatus = callC(op, tokens, in, small.data(), capacity - 1, &smallLength);
        // Only the zero byte found after decryption comes after the capacity.
        if (status == OSTREL_OK || status == OSTREL_E_TOKEN_TEXT_NUL) {
            // A token whose text holds a NUL byte gives this status too, because the capacity is
            // compared before anything is decrypted, and the zero byte is only seen afterwards.
            EXPECT_EQ(smallStatus, OSTREL_E_TOO_SMALL);
            // This refusal reports the capacity to come back with, where the other refusals
            // checked here leave the length at 0.
            EXPECT_EQ(smallLength, capacity);
            EXPECT_EQ(small, std::string(capacity - 1 + slack, kUnwritten))
                << "too small, yet written";
        } else {
            // The other refusals are decided from the input before the capacity is looked at, so
            // one byte less must not change the answer.
            EXPECT_EQ(smallStatus, status);
        }
    }
    return {status, status == OSTREL_OK ? buffer.substr(0, length) : ""};
}

// Turns the face's exception back into a status, so that its results compare directly with viaC's.
// Only TokenError is caught; an exception of another type leaves the helper and fails the test.
// The message is checked here, once for every refusal that passes through.
Result viaFace(Op op, const TokenCipher& cipher, std::string_view in) {
    try {
        return {OSTREL_OK, op == Op::kEncrypt ? cipher.encrypt(in) : cipher.decrypt(in)};
    } catch (const TokenError& error) {
        EXPECT_STREQ(error.what(), ostrel_strerror(error.status()));
        return {error.status(), ""};
    }
}

// Gives a plain string, either the result or "failure: " and the message, since COstrel has no
// status to hand back. The input goes in as a C string, so callers must keep zero bytes out of it.
std::string viaCOstrel(Op op, const std::string& in) {
    return outcomeOf(op == Op::kDecrypt, in);
}

// A token of arbitrary block bytes under kKeyText, made with the engine.
std::string tokenOfBlocks(std::string_view blocks) {
    Bytes data(blocks.begin(), blocks.end());
    // Nothing is padded or checked here, so `blocks` has to come as whole 8-byte blocks, padding
    // included. That is what lets a test make tokens strict encryption would refuse to make, such
    // as one of "abcdefg\3". The 32 is the length of kKeyText and has to change with it.
    tokenEngine(KeyMaterial(kKeyText, 32)).encryptBuffer(data.data(), data.size(), ECB);
    return toHex(data);
}

// One input with the status each set of rules must give. An empty `{}` for lenientOut leaves the
// lenient text unchecked beyond its agreement with the face and COstrel, whereas "" demands that
// the text be empty.
struct Case {
    Op op;
    std::string in;
    int strict;
    int lenient;
    std::optional<std::string> lenientOut;  // when it matters beyond agreeing with COstrel
};

// GoogleTest builds a new fixture object for each test, so the handles and ciphers are not carried
// from one test to the next. They take kKeyText directly and do not depend on the environment.
class Tokens : public ::testing::Test {
protected:
    // The environment outlives a test, and some tests leave another key in it. Setting it again
    // before each one keeps COstrel on the same key as the handles whatever order the tests run
    // in.
    void SetUp() override { setKeyText(kKeyText); }

    // Runs one case through the C interface in both rules, the C++ face in
    // both, and COstrel wherever it can take the input.
    void expectAgreement(const Case& c) {
        const std::string what = (c.op == Op::kEncrypt ? "encrypt " : "decrypt ") + printable(c.in);
        const Result strict = viaC(c.op, strictHandle_.tokens, c.in);
        const Result lenient = viaC(c.op, lenientHandle_.tokens, c.in);
        EXPECT_EQ(strict.status, c.strict) << what;
        EXPECT_EQ(lenient.status, c.lenient) << what;
        // Status and output are compared together, so the face may neither throw another status
        // nor return other bytes than the C call did under the same rules.
        EXPECT_EQ(viaFace(c.op, strictCipher_, c.in), strict) << what;
        EXPECT_EQ(viaFace(c.op, lenientCipher_, c.in), lenient) << what;
        // Strict rules only refuse more; they never give a different result. An input that both
        // accept must give the same bytes.
        if (strict.status == OSTREL_OK) {
            EXPECT_EQ(strict.out, lenient.out) << what;
        }
        if (c.lenientOut) {
            EXPECT_EQ(printable(lenient.out), printable(*c.lenientOut)) << what;
        }
        if (c.in.find('\0') == std::string::npos) {  // COstrel reads up to a zero
            const std::string costrel = viaCOstrel(c.op, c.in);
            // COstrel is held to the lenient result and not the strict one. A refusal has to match
            // in its wording as well, since the message is the only thing its exception gives to
            // compare.
            EXPECT_EQ(costrel, lenient.status == OSTREL_OK
                                   ? lenient.out
                                   : std::string("failure: ") + ostrel_strerror(lenient.status))
                << what;
        }
    }

    Handle strictHandle_{kKeyText, 0};
    Handle lenientHandle_{kKeyText, OSTREL_LENIENT};
    TokenCipher strictCipher_{kKeyText};
    TokenCipher lenientCipher_{kKeyText, OSTREL_LENIENT};
};

// A fixture line holds three fields parted by tabs: the key text, the text in hex and the token.
// Each line brings its own key, so the handles and ciphers are made anew here and the fixture's
// own go unused.
TEST_F(Tokens, GoldenTokensThroughEveryInterface) {
    for (const std::string& line : fixtureLines("golden-tokens.txt")) {
        const auto fields = splitOn(line, '\t');
        // An ASSERT, because the fields are indexed right after it and a short line would be read
        // past its end.
        ASSERT_EQ(fields.size(), 3u);
        const Bytes textBytes = fromHex(fields[1]);
        const std::string text(textBytes.begin(), textBytes.end());
        // COstrel follows the environment, so it has to be given the line's key before viaCOstrel
        // runs at the end of the round.
        setKeyText(fields[0].c_str());
        Handle strict(fields[0].c_str(), 0);
        Handle lenient(fields[0].c_str(), OSTREL_LENIENT);
        for (const ostrel_tokens* tokens : {strict.tokens, lenient.tokens}) {
            EXPECT_EQ(viaC(Op::kEncrypt, tokens, text), (Result{OSTREL_OK, fields[2]})) << line;
            EXPECT_EQ(viaC(Op::kDecrypt, tokens, fields[2]), (Result{OSTREL_OK, text})) << line;
        }
        EXPECT_EQ(TokenCipher(fields[0]).encrypt(text), fields[2]);
        EXPECT_EQ(TokenCipher(fields[0], OSTREL_LENIENT).decrypt(fields[2]), text);
        EXPECT_EQ(viaCOstrel(Op::kEncrypt, text), fields[2]);
    }
}

// A text whose length is a multiple of 8 gets no padding, so its own last byte is read as padding
// later: "abcdefg\3" would come back as "abcde". Strict rules refuse that, lenient rules let it
// through. "abcdef\3" has 7 bytes and gets one padding byte of value 1, so only that byte is taken
// off and the 3 stays in the text.
TEST_F(Tokens, TextsInBothRules) {
    const Case cases[] = {
        {Op::kEncrypt, "a", OSTREL_OK, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefg", OSTREL_OK, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefgh", OSTREL_OK, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefghi", OSTREL_OK, OSTREL_OK, {}},
        {Op::kEncrypt, "", OSTREL_E_TEXT_EMPTY, OSTREL_E_BUFFER_LENGTH, {}},
        {Op::kEncrypt, std::string("abc\0def", 7), OSTREL_E_TEXT_NUL, OSTREL_E_TEXT_NUL, {}},
        {Op::kEncrypt, std::string("\0", 1), OSTREL_E_TEXT_NUL, OSTREL_E_TEXT_NUL, {}},
        // Multiples of 8 ending in 1 to 7 would come back short.
        {Op::kEncrypt, "abcdefg\3", OSTREL_E_NOT_WHOLE, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefg\1", OSTREL_E_NOT_WHOLE, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefghijklmno\7", OSTREL_E_NOT_WHOLE, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefg\x08", OSTREL_OK, OSTREL_OK, {}},
        {Op::kEncrypt, "abcdefg\x80", OSTREL_OK, OSTREL_OK, {}},  // reads as negative
        {Op::kEncrypt, "abcdef\3", OSTREL_OK, OSTREL_OK, {}},     // 7 bytes: padded
    };
    for (const Case& c : cases) {
        expectAgreement(c);
    }
}

TEST_F(Tokens, TokensInBothRules) {
    // Nine letters and seven bytes of 7 make two whole blocks, the same padding encryption itself
    // would add, and so a token of 32 characters. The rows below cut, lengthen or spoil it.
    const std::string token = tokenOfBlocks("seventeen\7\7\7\7\7\7\7");
    std::string upper = token;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        // The cast to unsigned char comes first because std::toupper is undefined for negative
        // values other than EOF.
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    std::string badPair = token;
    // Spoils the third pair only, characters 4 and 5, and leaves the length alone, so strict rules
    // have to refuse it for its characters and not for its length.
    badPair.replace(4, 2, "zz");
    // The lenient texts follow from two steps. The last byte before the first zero, if it is 1 to
    // 7, is taken from the length of all the blocks, and the text ends there or at the first zero,
    // whichever comes first. For "abcd\5\0Y\3" that is 8 - 5 = 3, giving "abc". For "abc\2\0xyz"
    // it is 8 - 2 = 6, but the zero at 4 comes sooner, so the 2 stays in the text.
    const Case cases[] = {
        {Op::kDecrypt, token, OSTREL_OK, OSTREL_OK, "seventeen"},
        {Op::kDecrypt, "", OSTREL_E_TOKEN_EMPTY, OSTREL_E_BUFFER_LENGTH, {}},
        {Op::kDecrypt, token.substr(0, 15), OSTREL_E_TOKEN_LENGTH, OSTREL_E_BUFFER_LENGTH, {}},
        {Op::kDecrypt, token.substr(0, 24), OSTREL_E_TOKEN_LENGTH, OSTREL_E_BUFFER_LENGTH, {}},
        // An odd last character: lenient rules never read it.
        {Op::kDecrypt, token + "f", OSTREL_E_TOKEN_LENGTH, OSTREL_OK, "seventeen"},
        {Op::kDecrypt, token + "g", OSTREL_E_TOKEN_LENGTH, OSTREL_OK, "seventeen"},
        {Op::kDecrypt, "73a1b6f4df1224bdb48ed4b1c52067daf", OSTREL_E_TOKEN_LENGTH, OSTREL_OK, {}},
        // Bad pairs: skipped by lenient rules, the rest decrypted regardless.
        {Op::kDecrypt, upper, OSTREL_E_NOT_HEX, OSTREL_OK, {}},
        {Op::kDecrypt, badPair, OSTREL_E_NOT_HEX, OSTREL_OK, {}},
        {Op::kDecrypt, std::string(token).replace(3, 1, 1, '\0'), OSTREL_E_NOT_HEX, OSTREL_OK, {}},
        {Op::kDecrypt, std::string(16, ' '), OSTREL_E_NOT_HEX, OSTREL_OK, {}},
        // Padding is read from the last byte before the first zero.
        {Op::kDecrypt, tokenOfBlocks("abcdefg\3"), OSTREL_OK, OSTREL_OK, "abcde"},
        {Op::kDecrypt, tokenOfBlocks("abcdeXY\3"), OSTREL_OK, OSTREL_OK, "abcde"},
        {Op::kDecrypt, tokenOfBlocks("abcdefg\x80"), OSTREL_OK, OSTREL_OK, "abcdefg\x80"},
        {Op::kDecrypt, tokenOfBlocks("abcdefg\x08"), OSTREL_OK, OSTREL_OK, "abcdefg\x08"},
        {Op::kDecrypt, tokenOfBlocks("abcdefg\x07"), OSTREL_OK, OSTREL_OK, "a"},
        // Zero bytes in the decrypted blocks: another key, or damage.
        {Op::kDecrypt, tokenOfBlocks(std::string("\0bcdefg\3", 8)), OSTREL_E_TOKEN_TEXT_NUL,
         OSTREL_OK, ""},
        {Op::kDecrypt, tokenOfBlocks(std::string("abc\2\0xyz", 8)), OSTREL_E_TOKEN_TEXT_NUL,
         OSTREL_OK, "abc\2"},
        {Op::kDecrypt, tokenOfBlocks(std::string("abcde\2\0\3", 8)), OSTREL_E_TOKEN_TEXT_NUL,
         OSTREL_OK, "abcde\2"},
        {Op::kDecrypt, tokenOfBlocks(std::string("abcd\5\0Y\3", 8)), OSTREL_E_TOKEN_TEXT_NUL,
         OSTREL_OK, "abc"},
        {Op::kDecrypt, tokenOfBlocks(std::string("abcdefghijklmno\0", 16)), OSTREL_E_TOKEN_TEXT_NUL,
         OSTREL_OK, "abcdefghijklmno"},
    };
    for (const Case& c : cases) {
        expectAgreement(c);
    }
    setKeyText(kOtherKeyText);  // COstrel and the handles disagree on the key now
    // Lenient rules, because a wrong key gives arbitrary bytes and strict rules might refuse them
    // with an exception. Here the call returns some text, which just must not be the right one.
    EXPECT_NE(TokenCipher(kOtherKeyText, OSTREL_LENIENT).decrypt(token), "seventeen");
}

TEST_F(Tokens, TheSizeLimitsAtTheBoundaryWithoutAllocating) {
    // 0 means that no capacity will do. Otherwise a token takes two characters for each byte of
    // the filled-up blocks and one for the terminator: 9 bytes fill 16, which makes 32 + 1 = 33.
    EXPECT_EQ(ostrel_token_capacity(0), 0u);
    EXPECT_EQ(ostrel_token_capacity(1), 17u);
    EXPECT_EQ(ostrel_token_capacity(8), 17u);
    EXPECT_EQ(ostrel_token_capacity(9), 33u);
    EXPECT_EQ(ostrel_token_capacity(kMaxTextBytes), 2 * kMaxTextBytes + 1);
    EXPECT_EQ(ostrel_token_capacity(kMaxTextBytes + 1), 0u);
    EXPECT_EQ(ostrel_token_capacity(static_cast<std::size_t>(-1)), 0u);
    // Decryption asks for half the characters, rounded down, and one for the terminator, so 17
    // characters need 9. An empty token still gets room for the terminator, unlike an empty text
    // above.
    EXPECT_EQ(ostrel_text_capacity(0), 1u);
    EXPECT_EQ(ostrel_text_capacity(17), 9u);
    EXPECT_EQ(ostrel_text_capacity(kMaxTokenChars), kMaxTextBytes + 1);
    EXPECT_EQ(ostrel_text_capacity(kMaxTokenChars + 1), 0u);
    EXPECT_EQ(ostrel_text_capacity(static_cast<std::size_t>(-1)), 0u);
    // The header's macros agree with the functions over their ranges' edges.
    EXPECT_EQ(OSTREL_MAX_TEXT_BYTES, kMaxTextBytes);
    EXPECT_EQ(OSTREL_MAX_TOKEN_CHARS, kMaxTokenChars);
    // The macros are compared only for lengths that can be taken. 0 is left out for texts and the
    // lengths past either limit for both, where the functions answer 0 to mean a refusal.
    for (std::size_t bytes :
         {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16},
          std::size_t{17}, kMaxTextBytes - 8, kMaxTextBytes - 1, kMaxTextBytes}) {
        EXPECT_EQ(OSTREL_TOKEN_CAPACITY(bytes), ostrel_token_capacity(bytes)) << bytes;
    }
    for (std::size_t chars : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17},
                              kMaxTokenChars - 1, kMaxTokenChars}) {
        EXPECT_EQ(OSTREL_TEXT_CAPACITY(chars), ostrel_text_capacity(chars)) << chars;
    }

    // The lengths are refused before a byte of the input is read.
    const char* far = "x";
    // `far` points at a single letter while the calls below claim more than the limit. That is
    // only sound as long as the length is refused before the input is read, so moving that check
    // later would read out of bounds. The output byte and the length start with other values than
    // the refusal has to leave.
    char out[1] = {'x'};
    std::size_t length = 7;
    for (const Handle* handle : {&strictHandle_, &lenientHandle_}) {
        EXPECT_EQ(ostrel_encrypt(handle->tokens, far, kMaxTextBytes + 1, out, 1, &length),
                  OSTREL_E_TEXT_LONG);
        EXPECT_EQ(ostrel_decrypt(handle->tokens, far, kMaxTokenChars + 1, out, 1, &length),
                  OSTREL_E_TOKEN_LONG);
        EXPECT_EQ(
            ostrel_rekey(handle->tokens, handle->tokens, far, kMaxTokenChars + 1, out, 1, &length),
            OSTREL_E_TOKEN_LONG);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(out[0], '\0');
    }
    // The face passes them on without making a buffer for them.
    const std::string_view longText(far, kMaxTextBytes + 1);
    // Making a view reads nothing, so an oversized one over a single letter is harmless until
    // somebody reads through it.
    const std::string_view longToken(far, kMaxTokenChars + 1);
    EXPECT_EQ(viaFace(Op::kEncrypt, strictCipher_, longText).status, OSTREL_E_TEXT_LONG);
    EXPECT_EQ(viaFace(Op::kDecrypt, lenientCipher_, longToken).status, OSTREL_E_TOKEN_LONG);
}

// Each status: its value, the name the header gives it (spelled by the
// preprocessor, so a name that drifts from its macro fails), its message.
#define OSTREL_STATUS_ROW(status, message) \
    { status, #status, message }

// The table is both the list of statuses and their numbering: row i must have the value i. A new
// status goes at the end with a row of its own, since a row in the middle would shift the values
// callers already rely on.
TEST(TokenStatuses, EveryStatusHasItsExactMessageAndName) {
    struct Row {
        int status;
        const char* name;
        const char* message;
    };
    const Row rows[] = {
        OSTREL_STATUS_ROW(OSTREL_OK, "OK"),
        OSTREL_STATUS_ROW(OSTREL_E_NULL_ARGUMENT, "Argument is null"),
        OSTREL_STATUS_ROW(OSTREL_E_BAD_FLAGS, "Unknown flags"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_NOT_SET, "Key text is not set"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_SHORT, "Key text is shorter than 20 bytes"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_NUL, "Key text holds a NUL byte"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_BOM, "Key text starts with a byte-order mark"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_FILE, "Key file cannot be read"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_LINE_LONG,
                          "Key file's first line is longer than 4096 bytes"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_NULL, "Text is null"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_NULL, "Token is null"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_EMPTY, "Text is empty"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_LONG, "Text is too long"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_NUL, "Text holds a NUL byte"),
        OSTREL_STATUS_ROW(OSTREL_E_NOT_WHOLE,
                          "Text would not come back whole: it ends in a byte from 1 to 7 at a "
                          "multiple of 8 bytes"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_EMPTY, "Token is empty"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_LENGTH, "Token length is not a multiple of 16"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_LONG, "Token is too long"),
        OSTREL_STATUS_ROW(OSTREL_E_NOT_HEX,
                          "Token holds a character that is not a lowercase hex digit"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_TEXT_NUL, "Token's text holds a NUL byte"),
        OSTREL_STATUS_ROW(OSTREL_E_BUFFER_LENGTH, "Incorrect buffer length"),
        OSTREL_STATUS_ROW(OSTREL_E_TOO_SMALL, "Output buffer is too small"),
        OSTREL_STATUS_ROW(OSTREL_E_NO_MEMORY, "Out of memory"),
        OSTREL_STATUS_ROW(OSTREL_E_OVERLAP, "Input and output overlap"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_DELIMITER, "Text holds the record delimiter"),
        OSTREL_STATUS_ROW(OSTREL_E_BAD_DELIMITER, "Delimiter is a hex digit"),
        OSTREL_STATUS_ROW(OSTREL_E_TEXT_CLASS, "Text is outside the handle's text class"),
        OSTREL_STATUS_ROW(OSTREL_E_TOKEN_TEXT_CLASS,
                          "Token's text is outside the handle's text class"),
        OSTREL_STATUS_ROW(OSTREL_E_KEY_TWICE, "Keyring holds one key twice"),
        OSTREL_STATUS_ROW(OSTREL_E_UNDER_NO_KEY, "Token reads under none of the keys"),
        OSTREL_STATUS_ROW(OSTREL_E_AMBIGUOUS, "Token reads under more than one key"),
        OSTREL_STATUS_ROW(OSTREL_E_BAD_KEYRING,
                          "Keyring needs 1 to 16 strict handles of one text class"),
        OSTREL_STATUS_ROW(OSTREL_E_INPUT_CHANGED, "Input changed during the call"),
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(row.status, static_cast<int>(i)) << "values are appended in order";
        EXPECT_STREQ(ostrel_strerror(row.status), row.message) << row.name;
        EXPECT_STREQ(ostrel_status_name(row.status), row.name);
        EXPECT_STREQ(TokenError(row.status).what(), row.message);
        EXPECT_EQ(TokenError(row.status).status(), row.status);
        // The key errors are one unbroken run from KEY_NOT_SET to KEY_LINE_LONG, plus KEY_TWICE,
        // which was given a later value. A new key error at the end of the list needs adding here
        // by name.
        const bool key =
            (row.status >= OSTREL_E_KEY_NOT_SET && row.status <= OSTREL_E_KEY_LINE_LONG) ||
            row.status == OSTREL_E_KEY_TWICE;
        EXPECT_EQ(ostrel_status_is_key_error(row.status), key ? 1 : 0) << row.name;
    }
    // Every status the library knows is in the table above.
    const int past = static_cast<int>(std::size(rows));
    // The table's size is the first value without a status. A status added to the library but not
    // to the table would have a name and a message there, and fail these checks.
    for (int status : {-1, past, past + 1, 1000}) {
        EXPECT_STREQ(ostrel_strerror(status), "Unknown status");
        EXPECT_EQ(ostrel_status_name(status), nullptr) << status;
        EXPECT_EQ(ostrel_status_is_key_error(status), 0);
    }
    EXPECT_STREQ(ostrel_version(), OSTREL_VERSION);
}

TEST_F(Tokens, NullArgumentsAreRefusedInOrder) {
    const ostrel_tokens* h = strictHandle_.tokens;
    char out[40];
    std::size_t length = 0;
    // Resets the buffer and the length before each call, so that nothing a previous refusal wrote
    // can make the next one look right.
    const auto run = [&](auto call) {
        std::fill(std::begin(out), std::end(out), kUnwritten);
        length = 12345;
        const int status = call();
        // Either untouched or set to 0 will do, because a call that was handed a null length
        // pointer has no way to reach this variable. The same holds for the output byte below.
        EXPECT_EQ(length == 12345 ? 0 : length, 0u);
        EXPECT_TRUE(out[0] == '\0' || out[0] == kUnwritten);
        return status;
    };
    const char* token = "0123456789abcdef";
    EXPECT_EQ(run([&] { return ostrel_encrypt(nullptr, "t", 1, out, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    // The handle is missing but the output is not, so the buffer still has to be cleared. A caller
    // who ignores the status then finds an empty string.
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(run([&] { return ostrel_encrypt(h, "t", 1, nullptr, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_encrypt(h, "t", 1, out, 40, nullptr); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_encrypt(h, nullptr, 1, out, 40, &length); }),
              OSTREL_E_TEXT_NULL);
    // Two arguments are null at once, which fixes the order: a missing handle is reported before a
    // missing text.
    EXPECT_EQ(run([&] { return ostrel_encrypt(nullptr, nullptr, 0, out, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_decrypt(nullptr, token, 16, out, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_decrypt(h, token, 16, nullptr, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_decrypt(h, token, 16, out, 40, nullptr); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_decrypt(h, nullptr, 16, out, 40, &length); }),
              OSTREL_E_TOKEN_NULL);
    EXPECT_EQ(run([&] { return ostrel_rekey(nullptr, h, token, 16, out, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_rekey(h, nullptr, token, 16, out, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_rekey(h, h, token, 16, nullptr, 40, &length); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_rekey(h, h, token, 16, out, 40, nullptr); }),
              OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(run([&] { return ostrel_rekey(h, h, nullptr, 16, out, 40, &length); }),
              OSTREL_E_TOKEN_NULL);
    ostrel_tokens_free(nullptr);

    // A moved-from face has no handle: every call is "Argument is null".
    TokenCipher moved(kKeyText);
    // Moving takes the handle out of `moved`, and the object stays usable enough to report it. The
    // checks below also show that `taker` has the handle and that moving it back makes `moved`
    // work again.
    TokenCipher taker(std::move(moved));
    EXPECT_EQ(viaFace(Op::kEncrypt, moved, "text").status, OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(viaFace(Op::kDecrypt, moved, token).status, OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(viaFace(Op::kEncrypt, taker, "text"), viaC(Op::kEncrypt, h, "text"));
    moved = std::move(taker);
    EXPECT_EQ(viaFace(Op::kEncrypt, moved, "text"), viaC(Op::kEncrypt, h, "text"));
}

// Rekeying equals decrypting under one handle and encrypting under the
// other, checks under each in turn, and leaves no plaintext behind.
TEST_F(Tokens, RekeyIsDecryptThenEncryptWithoutThePlaintextLeaving) {
    Handle other(kOtherKeyText, 0);
    Handle otherLenient(kOtherKeyText, OSTREL_LENIENT);
    const TokenCipher otherCipher(kOtherKeyText);
    struct RekeyCase {
        std::string token;
        const Handle* from;
        const Handle* to;
        int status;
    };
    const std::string seventeen = strictCipher_.encrypt("seventeen bytes!!");
    // Sixteen bytes with a zero at 8. Strict rules refuse the zero. Lenient rules read the 3
    // before it as padding, 16 - 3 = 13, but stop at the zero first, so the text is "abcdefg\3": 8
    // bytes ending in 3, which only a lenient target will encrypt.
    const std::string shortText = tokenOfBlocks(std::string("abcdefg\3\0xxxxxxx", 16));
    const std::string emptyText = tokenOfBlocks(std::string("\0bcdefgh", 8));
    const RekeyCase cases[] = {
        {seventeen, &strictHandle_, &other, OSTREL_OK},
        {seventeen, &lenientHandle_, &otherLenient, OSTREL_OK},
        {seventeen + "0", &strictHandle_, &other, OSTREL_E_TOKEN_LENGTH},
        {seventeen + "0", &lenientHandle_, &other, OSTREL_OK},
        {"", &strictHandle_, &other, OSTREL_E_TOKEN_EMPTY},
        {"", &lenientHandle_, &other, OSTREL_E_BUFFER_LENGTH},
        {std::string(32, 'A'), &strictHandle_, &other, OSTREL_E_NOT_HEX},
        // Decrypted under lenient rules, the text would not come back whole
        // (8 bytes ending in 3), or is empty: the strict target refuses it.
        {shortText, &strictHandle_, &other, OSTREL_E_TOKEN_TEXT_NUL},
        {shortText, &lenientHandle_, &other, OSTREL_E_NOT_WHOLE},
        {shortText, &lenientHandle_, &otherLenient, OSTREL_OK},
        {emptyText, &lenientHandle_, &other, OSTREL_E_TEXT_EMPTY},
        {emptyText, &lenientHandle_, &otherLenient, OSTREL_E_BUFFER_LENGTH},
    };
    for (const RekeyCase& c : cases) {
        // One more than the token's length, as ostrel_rekey_capacity gives it. The buffer also
        // serves as the work area for the decrypted text, which is why the checks below look
        // through all of it for leftovers.
        const std::size_t capacity = c.token.size() + 1;
        std::string buffer(capacity + 8, kUnwritten);
        std::size_t length = 12345;
        const int status = ostrel_rekey(c.from->tokens, c.to->tokens, c.token.data(),
                                        c.token.size(), buffer.data(), capacity, &length);
        EXPECT_EQ(status, c.status) << c.token;
        EXPECT_EQ(buffer.substr(capacity), std::string(8, kUnwritten));
        if (status != OSTREL_OK) {
            EXPECT_EQ(length, 0u);
            EXPECT_TRUE(holdsNoResult(buffer)) << "plaintext left behind for " << c.token;
            continue;
        }
        const Result text = viaC(Op::kDecrypt, c.from->tokens, c.token);
        ASSERT_EQ(text.status, OSTREL_OK);
        // The expected token comes from two separate calls, a decryption under the first handle
        // and an encryption under the second, each checked by viaC on the way.
        EXPECT_EQ(buffer.substr(0, length), viaC(Op::kEncrypt, c.to->tokens, text.out).out);
        // Starts at the terminator and runs through the guard bytes. Anything that is neither zero
        // nor untouched there would be text left over from the work area.
        EXPECT_TRUE(holdsNoResult(buffer.substr(length))) << "plaintext left behind";

        std::string small(capacity - 1, kUnwritten);
        // Nothing may be written at all, so the capacity has to be checked before the token is
        // decoded into the buffer.
        EXPECT_EQ(ostrel_rekey(c.from->tokens, c.to->tokens, c.token.data(), c.token.size(),
                               small.data(), capacity - 1, &length),
                  OSTREL_E_TOO_SMALL);
        EXPECT_EQ(length, capacity);
        EXPECT_EQ(small, std::string(capacity - 1, kUnwritten));
    }
    EXPECT_EQ(strictCipher_.rekey(seventeen, otherCipher),
              otherCipher.encrypt("seventeen bytes!!"));
    try {
        // Dropping one character leaves 47 of the 48, so the refusal is for the length and comes
        // before any decryption.
        strictCipher_.rekey(seventeen.substr(1), otherCipher);
        ADD_FAILURE() << "no failure";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_TOKEN_LENGTH);
    }
}

// Input and output either lie apart or start at the same byte; any other
// overlap is refused with nothing written, the input left whole.
TEST_F(Tokens, OverlappingBuffersAreRefusedUnlessInPlace) {
    Handle other(kOtherKeyText, 0);
    const std::string text = "seventeen bytes!!";
    const std::string token = strictCipher_.encrypt(text);
    const std::string newToken = TokenCipher(kOtherKeyText).encrypt(text);
    enum class Call { kEncrypt, kDecrypt, kRekey };
    // `in` and `out` are references to the strings above, which therefore have to outlive the
    // table.
    struct Setup {
        Call call;
        const std::string& in;
        std::size_t capacity;
        const std::string& out;
    };
    const Setup setups[] = {
        {Call::kEncrypt, text, ostrel_token_capacity(text.size()), token},
        {Call::kDecrypt, token, ostrel_text_capacity(token.size()), text},
        {Call::kRekey, token, ostrel_rekey_capacity(token.size()), newToken},
    };
    for (const Setup& setup : setups) {
        // Signed, because the output may start before the input and the shifts are then negative.
        const auto in = static_cast<std::ptrdiff_t>(setup.in.size());
        const auto capacity = static_cast<std::ptrdiff_t>(setup.capacity);
        // Where the output starts, from the input's first byte.
        const std::ptrdiff_t shifts[] = {-capacity - 1, -capacity, -capacity + 1, -3, -1, 0, 1, 3,
                                         in - 1,        in,        in + 5};
        for (const std::ptrdiff_t shift : shifts) {
            // Leaves room on both sides for the furthest shifts. The output starts at most
            // capacity + 1 bytes before the input and ends at most 5 + capacity bytes after it, so
            // every position stays inside the buffer.
            const std::ptrdiff_t base = 2 * capacity + 8;
            std::string buffer(static_cast<std::size_t>(base + 2 * capacity + in), kUnwritten);
            buffer.replace(static_cast<std::size_t>(base), setup.in.size(), setup.in);
            const std::string before = buffer;
            const char* input = buffer.data() + base;
            char* output = buffer.data() + base + shift;
            std::size_t length = 12345;
            const int status = setup.call == Call::kEncrypt
                                   ? ostrel_encrypt(strictHandle_.tokens, input, setup.in.size(),
                                                    output, setup.capacity, &length)
                               : setup.call == Call::kDecrypt
                                   ? ostrel_decrypt(strictHandle_.tokens, input, setup.in.size(),
                                                    output, setup.capacity, &length)
                                   : ostrel_rekey(strictHandle_.tokens, other.tokens, input,
                                                  setup.in.size(), output, setup.capacity, &length);
            // The whole capacity counts as output, not just the bytes a result would fill. For the
            // 17-byte text with its capacity of 49, starts at -49 and 17 lie just apart, while -48
            // and 16 share one byte and are refused.
            const bool apart = shift <= -capacity || shift >= in;
            if (apart || shift == 0) {
                ASSERT_EQ(status, OSTREL_OK) << setup.in << " at " << shift;
                EXPECT_EQ(std::string(output, length), setup.out);
            } else {
                EXPECT_EQ(status, OSTREL_E_OVERLAP) << setup.in << " at " << shift;
                EXPECT_EQ(length, 0u);
                // Not even the first output byte is cleared here, as other refusals do, because it
                // may belong to the caller's input.
                EXPECT_EQ(buffer, before) << "written although refused";
            }
        }
    }
    // The lengths' own checks come first: an input too long to take is
    // refused as such, wherever the output lies.
    std::size_t length = 0;
    char buffer[64] = {};
    // The output starts one byte into the input, so both refusals apply, and the length has to be
    // the one reported.
    EXPECT_EQ(
        ostrel_encrypt(strictHandle_.tokens, buffer, kMaxTextBytes + 1, buffer + 1, 17, &length),
        OSTREL_E_TEXT_LONG);
    EXPECT_EQ(
        ostrel_decrypt(strictHandle_.tokens, buffer, kMaxTokenChars + 1, buffer + 1, 9, &length),
        OSTREL_E_TOKEN_LONG);
}

// An empty view is the empty input, whatever its data(); the rekey capacity
// is decrypt's work area, refused with the token's length as the other two.
TEST_F(Tokens, TheFaceTakesAnEmptyViewAsEmptyAndSizesRekeyAsTheCInterface) {
    const std::string_view none;
    // The test depends on a null data pointer. The C calls refuse a null text or token as such, so
    // the face has to put something else in its place for an empty view to count as empty.
    ASSERT_EQ(none.data(), nullptr);
    EXPECT_EQ(viaFace(Op::kEncrypt, strictCipher_, none).status, OSTREL_E_TEXT_EMPTY);
    EXPECT_EQ(viaFace(Op::kEncrypt, lenientCipher_, none).status, OSTREL_E_BUFFER_LENGTH);
    EXPECT_EQ(viaFace(Op::kDecrypt, strictCipher_, none).status, OSTREL_E_TOKEN_EMPTY);
    EXPECT_EQ(viaFace(Op::kDecrypt, lenientCipher_, none).status, OSTREL_E_BUFFER_LENGTH);
    try {
        strictCipher_.rekey(none, lenientCipher_);
        ADD_FAILURE() << "no failure";
    } catch (const TokenError& error) {
        EXPECT_EQ(error.status(), OSTREL_E_TOKEN_EMPTY);
    }
    try {
        TokenCipher cipher{none};
        ADD_FAILURE() << "no failure";
    } catch (const TokenError& error) {
        // An empty view as the key is reported as a key that was not set, not as one that is too
        // short.
        EXPECT_EQ(error.status(), OSTREL_E_KEY_NOT_SET);
    }

    // One character for each of the token's and one for the terminator. An empty token gets 1, the
    // same as ostrel_text_capacity gives it, and a length past the limit gets 0.
    EXPECT_EQ(ostrel_rekey_capacity(0), 1u);
    EXPECT_EQ(ostrel_rekey_capacity(16), 17u);
    EXPECT_EQ(ostrel_rekey_capacity(kMaxTokenChars), kMaxTokenChars + 1);
    EXPECT_EQ(ostrel_rekey_capacity(kMaxTokenChars + 1), 0u);
    EXPECT_EQ(ostrel_rekey_capacity(static_cast<std::size_t>(-1)), 0u);
}

// Records packed side by side in one buffer between guard bytes, as a caller
// that carries many records through one ECB pass lays them out.
class PackedRecords {
public:
    static constexpr std::uint8_t kGuard = 0xA5;
    static constexpr std::size_t kGuardBytes = 8;

    // For blocks of 8 and 24 bytes the offsets are 8, 16 and 40, and the buffer takes 48 bytes
    // with its guards. The records are filled with another byte than the guards, so the two can be
    // told apart in a dump.
    explicit PackedRecords(const std::vector<std::size_t>& blockBytes) {
        offsets_.push_back(kGuardBytes);
        for (std::size_t bytes : blockBytes) {
            offsets_.push_back(offsets_.back() + bytes);
        }
        bytes_.assign(offsets_.back() + kGuardBytes, kGuard);
        std::fill(bytes_.begin() + kGuardBytes, bytes_.end() - kGuardBytes, 0xEE);
    }

    std::uint8_t* record(std::size_t i) { return bytes_.data() + offsets_[i]; }
    // Takes the next record's offset, which exists for the last record too because the end is
    // stored as one more offset.
    std::size_t size(std::size_t i) const { return offsets_[i + 1] - offsets_[i]; }
    // Every record, the guards left out: what one ECB pass takes.
    std::uint8_t* records() { return record(0); }
    std::size_t recordsSize() const { return offsets_.back() - offsets_.front(); }

    // Runs `call` on record i and checks that no byte outside it changed.
    template <typename Call>
    void expectWritesWithin(std::size_t i, Call call) {
        // A copy of the whole buffer is compared afterwards, so a write into a neighbouring record
        // is caught as well as one into the guards. Only the first stray byte is reported.
        const std::vector<std::uint8_t> before = bytes_;
        call(record(i));
        for (std::size_t at = 0; at < bytes_.size(); ++at) {
            if ((at < offsets_[i] || at >= offsets_[i + 1]) && bytes_[at] != before[at]) {
                ADD_FAILURE() << "record " << i << " wrote byte " << at << ", outside ["
                              << offsets_[i] << ", " << offsets_[i + 1] << ")";
                return;
            }
        }
    }

private:
    // Where each record starts, and after them where the last one ends: one entry more than there
    // are records.
    std::vector<std::size_t> offsets_;
    std::vector<std::uint8_t> bytes_;
};

// The core's building blocks let a caller put many records' blocks side by
// side and through one ECB pass: each writes strictly within its own
// record's blocks, on success and on failure. Whole-block texts are the case
// where a terminator would land on the next record's first byte.
TEST_F(Tokens, BuildingBlocksWriteOnlyWithinTheirRecordsBlocks) {
    // The size of the array without its terminating zero, which is not part of the key text.
    const KeyMaterial key(kKeyText, sizeof kKeyText - 1);
    const KeyedTokens keyed(key, Strictness::kStrict);
    using namespace std::string_literals;
    // The fifth holds a NUL byte: strict decryption refuses it.
    const std::vector<std::string> texts = {"a",      "seventeen bytes!!", "abcdefgh",
                                            "x\x80y", "abcd\0fgh"s,        "12345678"};
    // The index of "abcd\0fgh" in the list above. It has to move along if texts are put in before
    // it.
    constexpr std::size_t kRefused = 4;
    std::vector<std::size_t> blockBytes;
    for (const std::string& text : texts) {
        blockBytes.push_back(blockBytesOf(text.size()));
    }

    PackedRecords sealed(blockBytes);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        sealed.expectWritesWithin(i, [&](std::uint8_t* blocks) {
            std::size_t padded = 0;
            EXPECT_EQ(padCheckedText(text.data(), text.size(), Strictness::kStrict, TextClass::kAny,
                                     blocks, &padded),
                      i == kRefused ? Status::kTextNul : Status::kOk);
            if (i == kRefused) {
                // The refusal comes with the blocks wiped, so the part copied before the NUL byte
                // was found does not stay behind.
                EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(blocks), blockBytes[i]),
                          std::string(blockBytes[i], '\0'))
                    << "a refused copy left behind";
                // Padded without the check so that the record takes part in the ECB pass and there
                // is a token whose refusal can be tested below.
                padText(text.data(), text.size(), blocks);  // sealed all the same, to compare
            } else {
                EXPECT_EQ(padded, blockBytes[i]);
            }
        });
    }
    // One pass over all records gives the same bytes as a call for each, since ECB enciphers every
    // block on its own. That is what the comparison with strictCipher_ below relies on.
    keyed.cipher().encrypt(sealed.records(), sealed.recordsSize());
    std::string tokens;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string token(2 * sealed.size(i), '\0');
        hexEncodeInto(sealed.record(i), sealed.size(i), token.data());
        if (i != kRefused) {
            EXPECT_EQ(token, strictCipher_.encrypt(texts[i]));
        }
        tokens += token;
    }

    PackedRecords opened(blockBytes);
    // `at` is moved on before `i`, so it grows by the record just done. Swapping the two would add
    // the size of the next one and read past the end after the last.
    for (std::size_t i = 0, at = 0; i < texts.size(); at += 2 * blockBytes[i], ++i) {
        const char* token = tokens.data() + at;
        const std::size_t chars = 2 * blockBytes[i];
        opened.expectWritesWithin(i, [&](std::uint8_t* blocks) {
            std::size_t decoded = 0;
            ASSERT_EQ(decodeCheckedToken(token, chars, Strictness::kStrict, blocks, &decoded),
                      Status::kOk);
            EXPECT_EQ(decoded, blockBytes[i]);
        });
    }
    keyed.cipher().decrypt(opened.records(), opened.recordsSize());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        std::size_t textBytes = 0;
        if (i == kRefused) {
            // Measured under lenient rules before unpadText runs, because the strict refusal below
            // wipes the blocks. The text ends at its zero byte, so 4 is expected for this record.
            ASSERT_EQ(measureText(opened.record(i), blockBytes[i], Strictness::kLenient,
                                  TextClass::kAny, &textBytes),
                      Status::kOk);
            EXPECT_EQ(textBytes, text.find('\0'));
        }
        Status status = Status::kOk;
        opened.expectWritesWithin(i, [&](std::uint8_t* blocks) {
            status =
                unpadText(blocks, blockBytes[i], Strictness::kStrict, TextClass::kAny, &textBytes);
        });
        const std::string_view blocks(reinterpret_cast<const char*>(opened.record(i)),
                                      blockBytes[i]);
        if (i == kRefused) {
            EXPECT_EQ(status, Status::kTokenTextNul);
            EXPECT_EQ(blocks, std::string(blockBytes[i], '\0')) << "plaintext left behind";
            continue;
        }
        ASSERT_EQ(status, Status::kOk);
        EXPECT_EQ(blocks.substr(0, textBytes), text);
        // What held the padding is zeroed. For a text that fills its blocks this remainder is
        // empty, and the terminator must not go into the next record instead, which
        // expectWritesWithin has checked.
        EXPECT_EQ(blocks.substr(textBytes), std::string(blockBytes[i] - textBytes, '\0'));
    }
}

// One handle serves many threads at once, each with its own buffers.
// The copy into the blocks reads the text as words that overlap at its end
// and writes whole blocks: the same bytes as a byte-by-byte copy and padding
// for every length of the first few blocks, a NUL byte found wherever it is,
// and the text where the blocks are or a little after them read before it
// is overwritten.
TEST(TextCopy, EqualsCopyingAndPaddingByteByByte) {
    // 41 is five blocks and one byte, so each remainder from 0 to 7 is met several times, with
    // short texts and with longer ones.
    for (std::size_t length = 1; length <= 41; ++length) {
        for (std::size_t nul = 0; nul <= length; ++nul) {  // `length`: no NUL byte
            for (std::size_t ahead = 0; ahead <= 9; ++ahead) {
                // Padding adds at most 7 bytes, so 16 extra leave room to look at the byte just
                // after the last block.
                std::vector<char> buffer(ahead + length + 16, kUnwritten);
                std::string text(length, ' ');
                for (std::size_t i = 0; i < length; ++i) {
                    // The largest value is 0x80 + 3 * 40 = 248, which fits a byte. So the values
                    // all differ and none is zero except the one placed on purpose, and a byte
                    // copied from the wrong place shows.
                    text[i] = static_cast<char>(i == nul ? 0 : 0x80 + 3 * i);
                }
                std::copy(text.begin(), text.end(), buffer.begin() + static_cast<long>(ahead));
                std::string expected(text);
                // The fill byte is the number of bytes added: a length of 5 gets three bytes of 3,
                // and a length of 8 gets none.
                expected.append(blockBytesOf(length) - length,
                                static_cast<char>(blockBytesOf(length) - length));
                auto* blocks = reinterpret_cast<std::uint8_t*>(buffer.data());
                // The result says whether the text was free of NUL bytes. The copy is made in full
                // either way, so the blocks are compared below even when it is false.
                EXPECT_EQ(copyPadded(buffer.data() + ahead, length, blocks), nul == length);
                EXPECT_EQ(std::string(buffer.data(), expected.size()), expected)
                    << "length " << length << ", NUL at " << nul << ", " << ahead << " ahead";
                // With the text further ahead, the byte after the blocks may still belong to the
                // text. For a length of 8 and one byte ahead, it is the text's last byte, so it
                // cannot be expected to be unwritten.
                if (ahead == 0) {
                    EXPECT_EQ(buffer[expected.size()], kUnwritten) << "written past the blocks";
                }
            }
        }
    }
}

TEST_F(Tokens, ThreadsShareOneHandle) {
    Random random(5);
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 200; ++i) {
        Bytes bytes = random.bytes(random.between(1, 100), 1);
        // Strict encryption refuses a whole-block text that ends in 1 to 7, so the last byte is
        // replaced. The random bytes start at 1, which keeps NUL bytes out.
        if (bytes.size() % 8 == 0 && bytes.back() <= 7) {
            bytes.back() = '!';
        }
        const std::string text(bytes.begin(), bytes.end());
        // The expected tokens are made on one thread before the others start. After that the list
        // is only read, and needs no lock.
        expected.emplace_back(text, strictCipher_.encrypt(text));
    }
    std::vector<std::thread> threads;
    // A counter for each thread, so no two write to the same int. The assertion waits until all
    // are joined.
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (const auto& [text, token] : expected) {
                    mismatches[t] += strictCipher_.encrypt(text) != token;
                    mismatches[t] += strictCipher_.decrypt(token) != text;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 8);
}

// Threads that meet a new handle's table at once, each with a text long
// enough to build it: one table is kept, and every token is right.
TEST_F(Tokens, ThreadsMeetANewHandlesTableAtOnce) {
    // Long enough to pass the length from which the engine builds its table. The expected token
    // comes from another handle, so the new handles below are still without a table when the
    // threads reach them.
    const std::string text(KeyedEngine::kBuildTableFrom + 5, 'q');
    const std::string expected = strictCipher_.encrypt(text);
    // A handle can meet this race only once, on its first long text, so the test repeats it with
    // ten new ones.
    for (int handle = 0; handle < 10; ++handle) {
        const TokenCipher fresh(kKeyText);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        std::vector<int> mismatches(8, 0);
        for (std::size_t t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                // Each thread waits until all eight have counted themselves in, so that their
                // first calls fall as close together as possible. The loop needs the full eight,
                // so the number must match the number of threads started.
                while (ready.load() < 8) {
                }
                const std::string token = fresh.encrypt(text);
                mismatches[t] += token != expected;
                mismatches[t] += fresh.decrypt(token) != text;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(std::count(mismatches.begin(), mismatches.end(), 0), 8) << "handle " << handle;
    }
}

// Once a handle has its table, texts from below the bulk object's threshold
// to past it give COstrel's tokens, which never see a table.
TEST_F(Tokens, AHandleWithItsTableGivesCOstrelsTokens) {
    const TokenCipher cipher(kKeyText);
    const std::string builder(KeyedEngine::kBuildTableFrom, 'b');
    // This call is what makes the handle build its table. It is an ASSERT because the lengths
    // below would prove nothing about the table if it already went wrong here.
    ASSERT_EQ(cipher.encrypt(builder), encrypt(builder));
    Random random(6);
    // Three blocks on either side of the threshold, one byte at a time, so that whole-block and
    // padded lengths are met both below and above it.
    for (std::size_t n = CBlowfishBulk::kShortestBulkBuffer - 24;
         n <= CBlowfishBulk::kShortestBulkBuffer + 24; ++n) {
        Bytes bytes = random.bytes(n, 1);
        // Keeps a length that is a multiple of 8 from ending in 1 to 7, which the strict cipher
        // would refuse.
        bytes.back() = '!';
        const std::string text(bytes.begin(), bytes.end());
        // COstrel's helper, which uses the key that SetUp put into the environment.
        const std::string token = encrypt(text);
        EXPECT_EQ(cipher.encrypt(text), token) << n << " bytes";
        EXPECT_EQ(cipher.decrypt(token), text) << n << " bytes";
    }
}

}  // namespace
}  // namespace ostrel::test
