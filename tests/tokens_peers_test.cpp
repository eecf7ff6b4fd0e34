// The C interface, through its C++ face, against a pipeline written on
// OpenSSL: random keys, texts of 1 to 80 bytes and some up to 1 MiB, both
// rules, decryption and rekeying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/tokens.hpp"
#include "peers.h"
#include "support.h"

namespace ostrel::test {
namespace {

std::string randomKeyText(Random& random) {
    const Bytes bytes = random.bytes(random.between(20, 40), 1);
    std::string keyText(bytes.begin(), bytes.end());
    if (keyText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        keyText[0] = 'k';  // a byte-order mark is refused
    }
    return keyText;
}

TEST(TokensPeers, EqualsAnOpenSslPipelineOnRandomKeysAndTexts) {
    Random random(31);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 80; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {1000, 65536 + 5, (1u << 20) - 3, 1u << 20});
    for (std::size_t n : lengths) {
        const std::string keyText = randomKeyText(random);
        const std::string newKeyText = randomKeyText(random);
        Bytes textBytes = random.bytes(n, 1);
        if (n % 8 == 0 && textBytes.back() <= 7) {
            textBytes.back() = 'z';
        }
        const std::string text(textBytes.begin(), textBytes.end());
        const std::string expected = opensslToken(keyText, text);
        const TokenCipher strict(keyText);
        const TokenCipher lenient(keyText, OSTREL_LENIENT);
        const TokenCipher target(newKeyText);
        const std::string token = strict.encrypt(text);
        ASSERT_EQ(token, expected) << n << " bytes";
        ASSERT_EQ(lenient.encrypt(text), expected) << n << " bytes";
        ASSERT_EQ(strict.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(lenient.decrypt(token), text) << n << " bytes";
        ASSERT_EQ(strict.rekey(token, target), opensslToken(newKeyText, text)) << n << " bytes";
    }
}

}  // namespace
}  // namespace ostrel::test
