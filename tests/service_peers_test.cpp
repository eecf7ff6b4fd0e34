// Tokens against a pipeline written on OpenSSL, on random keys and texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/ostrel.h"
#include "peers/token.h"
#include "service_calls.h"
#include "support.h"

namespace ostrel::test {
namespace {

TEST(ServicePeers, EqualsAnOpenSslPipelineOnRandomKeysAndTexts) {
    Random random(21);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 72; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {1000, 65536 + 3, (1u << 20) - 1, 1u << 20});
    for (std::size_t n : lengths) {
        const Bytes keyBytes = random.bytes(random.between(20, 40), 1);
        const std::string keyText(keyBytes.begin(), keyBytes.end());
        const Bytes textBytes = random.bytes(n);
        const std::string text = peers::roundTrippable({textBytes.begin(), textBytes.end()});
        setKeyText(keyText.c_str());
        const std::string token = encrypt(text);
        ASSERT_EQ(token, peers::opensslToken(keyBytes.data(), text)) << n << " bytes";
        ASSERT_EQ(decrypt(token), text) << n << " bytes";
    }
}

}  // namespace
}  // namespace ostrel::test
