// The engine against OpenSSL and libgcrypt on random keys, chains, modes and
// lengths, from the smallest buffer up.
#include <gtest/gtest.h>

#include <algorithm>

#include "ostrel/blowfish.h"
#include "peers/blowfish.h"
#include "support.h"

namespace ostrel::test {
namespace {

using peers::Direction;

struct ModeCase {
    CipherMode mode;
    peers::Mode peer;
};

const ModeCase kModes[] = {
    {ECB, peers::Mode::kEcb}, {CBC, peers::Mode::kCbc}, {CFB, peers::Mode::kCfb}};

// Block counts around every small multiple a multi-block path might use.
std::size_t randomLength(Random& random, int round) {
    if (round < 40) {
        return 8 * static_cast<std::size_t>(round + 1);
    }
    return 8 * random.between(1, round % 10 == 0 ? 4096 : 300);
}

template <typename Peer>
void compareWithPeer(std::uint32_t seed, int rounds) {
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
            Peer peer(mode.peer, peerKey.data(), peerKey.size(), iv.data());
            const char* name = peers::nameOf(mode.peer);
            Bytes ours = plain, theirs = plain;
            engine.encryptBuffer(ours.data(), ours.size(), mode.mode);
            peer.crypt(Direction::kEncrypt, theirs.data(), theirs.size());
            ASSERT_EQ(toHex(ours), toHex(theirs))
                << name << " encrypt, key " << key.size() << " bytes, " << plain.size();
            peer.crypt(Direction::kDecrypt, theirs.data(), theirs.size());
            engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
            ASSERT_EQ(ours, plain) << name << " decrypt, " << plain.size() << " bytes";
            ASSERT_EQ(theirs, plain);
        }
    }
}

TEST(BlowfishPeers, EqualsOpenSsl) {
    compareWithPeer<peers::OpensslBlowfish>(11, 300);
}

TEST(BlowfishPeers, EqualsLibgcrypt) {
    compareWithPeer<peers::GcryptBlowfish>(12, 300);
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
        peers::OpensslBlowfish(mode.peer, key.data(), key.size(), iv.data())
            .crypt(Direction::kEncrypt, theirs.data(), theirs.size());
        EXPECT_TRUE(ours == theirs) << peers::nameOf(mode.peer);
        engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
        EXPECT_TRUE(ours == plain) << peers::nameOf(mode.peer);
    }
}

}  // namespace
}  // namespace ostrel::test
