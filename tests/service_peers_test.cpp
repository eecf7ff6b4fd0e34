// SPDX-License-Identifier: MIT
// Tokens of COstrel and of the C interface (through its C++ face, in both
// rules) against a pipeline written on OpenSSL, on random keys and texts of
// 1 to 80 bytes, around the length that makes a handle build its table for
// long texts, and some up to 1 MiB; decryption and rekeying too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/keyed.h"
#include "ostrel/ostrel.h"
#include "ostrel/tokens.hpp"
#include "peers/token.h"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

Bytes randomKeyText(Random& random) {
    Bytes keyText = random.bytes(random.between(20, 40), 1);
    if (keyText[0] == 0xEF && keyText[1] == 0xBB && keyText[2] == 0xBF) {
        keyText[0] = 'k';  // the C interface refuses a byte-order mark
    }
    return keyText;
}

TEST(ServicePeers, EqualsAnOpenSslPipelineOnRandomKeysAndTexts) {
    Random random(21);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 80; ++n) {
        lengths.push_back(n);
    }
    const std::size_t table = KeyedEngine::kBuildTableFrom;
    lengths.insert(lengths.end(), {1000, table - 9, table - 8, table - 1, table, table + 1,
                                   65536 + 3, (1u << 20) - 1, 1u << 20});
    for (std::size_t n : lengths) {
        const Bytes keyBytes = randomKeyText(random);
        const Bytes newKeyBytes = randomKeyText(random);
        const std::string keyText(keyBytes.begin(), keyBytes.end());
        const Bytes textBytes = random.bytes(n);
        const std::string text = peers::roundTrippable({textBytes.begin(), textBytes.end()});
        const std::string expected = peers::opensslToken(keyBytes.data(), text);
        setKeyText(keyText.c_str());
        const std::string token = encrypt(text);
        ASSERT_EQ(token, expected) << n << " bytes";
        ASSERT_EQ(decrypt(token), text) << n << " bytes";

        const TokenCipher strict(keyText);
        const TokenCipher lenient(keyText, OSTREL_LENIENT);
        const TokenCipher target(std::string(newKeyBytes.begin(), newKeyBytes.end()));
        ASSERT_EQ(strict.encrypt(text), expected) << n << " bytes";
        ASSERT_EQ(lenient.encrypt(text), expected) << n << " bytes";
        ASSERT_EQ(strict.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(lenient.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(strict.rekey(token, target), peers::opensslToken(newKeyBytes.data(), text))
            << n << " bytes";
    }
}

// The key check value against OpenSSL's BF_set_key over the same 20 bytes:
// random key texts, every fixture key, the example key; strict, lenient and
// the C++ face alike; bytes past the 20th never count.
TEST(KeyCheckPeers, EqualsOpenSslsOverTheKeysTwentyBytes) {
    Random random(25);
    std::vector<std::string> keyTexts = {"ExampleKeyTextOfThirtyTwoLetters"};
    for (const std::string& line : fixtureLines("golden-tokens.txt")) {
        keyTexts.push_back(splitOn(line, '\t')[0]);
    }
    for (int i = 0; i < 200; ++i) {
        const Bytes keyBytes = randomKeyText(random);
        keyTexts.emplace_back(keyBytes.begin(), keyBytes.end());
    }
    for (const std::string& keyText : keyTexts) {
        const auto* material = reinterpret_cast<const std::uint8_t*>(keyText.data());
        const std::string expected = peers::opensslKeyCheck(material);
        ASSERT_EQ(expected.size(), 6u);
        EXPECT_EQ(TokenCipher(keyText).keyCheck(), expected) << toHex(material, 20);
        EXPECT_EQ(TokenCipher(keyText, OSTREL_LENIENT).keyCheck(), expected);
        EXPECT_EQ(TokenCipher(keyText.substr(0, 20) + "another tail").keyCheck(), expected);
    }
    // Written out once, as the other interfaces' tests and the manual give it.
    EXPECT_EQ(TokenCipher("ExampleKeyTextOfThirtyTwoLetters").keyCheck(), "ea7ef6");
}

TEST(KeyCheckPeers, WritesAsTheOtherCallsWrite) {
    const TokenCipher cipher("ExampleKeyTextOfThirtyTwoLetters");
    ostrel_tokens* tokens = nullptr;
    ASSERT_EQ(ostrel_tokens_new(&tokens, "ExampleKeyTextOfThirtyTwoLetters", 32, 0), OSTREL_OK);
    char out[OSTREL_KEY_CHECK_CAPACITY + 2];
    std::size_t length = 12345;
    std::fill(std::begin(out), std::end(out), 'x');
    EXPECT_EQ(ostrel_key_check(tokens, out, OSTREL_KEY_CHECK_CAPACITY - 1, &length),
              OSTREL_E_TOO_SMALL);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'x'))
        << "too small, yet written";
    EXPECT_EQ(ostrel_key_check(tokens, nullptr, 0, &length), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_key_check(tokens, out, sizeof out, nullptr), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(ostrel_key_check(nullptr, out, sizeof out, &length), OSTREL_E_NULL_ARGUMENT);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out[0], '\0');
    ASSERT_EQ(ostrel_key_check(tokens, out, OSTREL_KEY_CHECK_CAPACITY, &length), OSTREL_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(out, 8), cipher.keyCheck() + std::string("\0x", 2));
    ostrel_tokens_free(tokens);
}

}  // namespace
}  // namespace ostrel::test
