// SPDX-License-Identifier: MIT
// Tokens of COstrel and of the C interface (through its C++ face, in both
// rules) against a pipeline written on OpenSSL, on random keys and texts of
// 1 to 80 bytes, around the length that makes a handle build its table for
// long texts, and some up to 1 MiB; decryption and rekeying too.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::test
