// The engine against OpenSSL and libgcrypt on random keys, chains, modes and
// lengths, from the smallest buffer up.
#include <gtest/gtest.h>

#include <algorithm>

#include "ostrel/blowfish.h"
#include "peers.h"
#include "support.h"

namespace ostrel::test {
namespace {

struct ModeCase {
    CipherMode mode;
    PeerMode peer;
    const char* name;
};

const ModeCase kModes[] = {
    {ECB, PeerMode::kEcb, "ECB"}, {CBC, PeerMode::kCbc, "CBC"}, {CFB, PeerMode::kCfb, "CFB"}};

// Block counts around every small multiple a multi-block path might use.
std::size_t randomLength(Random& random, int round) {
    if (round < 40) {
        return 8 * static_cast<std::size_t>(round + 1);
    }
    return 8 * random.between(1, round % 10 == 0 ? 4096 : 300);
}

using PeerCrypt = void (*)(const Bytes&, PeerMode, const std::uint8_t*, Bytes&, bool);

void compareWithPeer(PeerCrypt peerCrypt, std::uint32_t seed, int rounds) {
    Random random(seed);
    for (int round = 0; round < rounds; ++round) {
        const Bytes key = random.bytes(random.between(1, 80));
        const Bytes peerKey(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 56));
        const Bytes iv = random.bytes(8);
        CipherBlock chain;
        bytesToBlock(iv.data(), chain);
        const CBlowfishEngine engine(key.data(), key.size(), chain);
        const Bytes plain = random.bytes(randomLength(random, round));
        for (const ModeCase& mode : kModes) {
            Bytes ours = plain, theirs = plain;
            engine.encryptBuffer(ours.data(), ours.size(), mode.mode);
            peerCrypt(peerKey, mode.peer, iv.data(), theirs, true);
            ASSERT_EQ(toHex(ours), toHex(theirs))
                << mode.name << " encrypt, key " << key.size() << " bytes, " << plain.size();
            peerCrypt(peerKey, mode.peer, iv.data(), theirs, false);
            engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
            ASSERT_EQ(ours, plain) << mode.name << " decrypt, " << plain.size() << " bytes";
            ASSERT_EQ(theirs, plain);
        }
    }
}

TEST(BlowfishPeers, EqualsOpenSsl) {
    compareWithPeer(opensslCrypt, 11, 300);
}

TEST(BlowfishPeers, EqualsLibgcrypt) {
    compareWithPeer(gcryptCrypt, 12, 300);
}

TEST(BlowfishPeers, EqualsOpenSslOnAMebibyte) {
    Random random(13);
    const Bytes key = random.bytes(20);
    const Bytes iv = random.bytes(8);
    CipherBlock chain;
    bytesToBlock(iv.data(), chain);
    const CBlowfishEngine engine(key.data(), key.size(), chain);
    const Bytes plain = random.bytes(1 << 20);
    for (const ModeCase& mode : kModes) {
        Bytes ours = plain, theirs = plain;
        engine.encryptBuffer(ours.data(), ours.size(), mode.mode);
        opensslCrypt(key, mode.peer, iv.data(), theirs, true);
        EXPECT_TRUE(ours == theirs) << mode.name;
        engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
        EXPECT_TRUE(ours == plain) << mode.name;
    }
}

}  // namespace
}  // namespace ostrel::test
