// The engine and the bulk object against OpenSSL and libgcrypt on random
// keys, chains, modes and lengths, from the smallest buffer up.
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

// Block counts around every small multiple a multi-block path might use,
// then around the length where the bulk object turns to its table, then
// random ones.
constexpr int kSmallRounds = 40, kThresholdRounds = 48;
static_assert(CBlowfishBulk::kShortestBulkBuffer > 8 * kThresholdRounds / 2);

std::size_t randomLength(Random& random, int round) {
    if (round < kSmallRounds) {
        return 8 * static_cast<std::size_t>(round + 1);
    }
    if (round < kSmallRounds + kThresholdRounds) {
        return CBlowfishBulk::kShortestBulkBuffer + 8 * (round - kSmallRounds) -
               8 * kThresholdRounds / 2;
    }
    return 8 * random.between(1, round % 10 == 0 ? 4096 : 300);
}

using PeerCrypt = void (*)(const Bytes&, PeerMode, const std::uint8_t*, Bytes&, bool);

// Encrypts with the peer and with `ours`, compares, and decrypts both back.
template <typename Ours>
void expectEqualToPeer(PeerCrypt peerCrypt, const Bytes& peerKey, const Bytes& iv,
                       const Bytes& plain, const Ours& ours, const char* who) {
    for (const ModeCase& mode : kModes) {
        Bytes mine = plain, theirs = plain;
        ours.encryptBuffer(mine.data(), mine.size(), mode.mode);
        peerCrypt(peerKey, mode.peer, iv.data(), theirs, true);
        ASSERT_EQ(toHex(mine), toHex(theirs)) << who << " " << mode.name << " encrypt, key "
                                              << peerKey.size() << " bytes, " << plain.size();
        peerCrypt(peerKey, mode.peer, iv.data(), theirs, false);
        ours.decryptBuffer(mine.data(), mine.size(), mode.mode);
        ASSERT_EQ(mine, plain) << who << " " << mode.name << " decrypt, " << plain.size();
        ASSERT_EQ(theirs, plain);
    }
}

void compareWithPeer(PeerCrypt peerCrypt, std::uint32_t seed, int rounds) {
    Random random(seed);
    for (int round = 0; round < rounds; ++round) {
        const Bytes key = random.bytes(random.between(1, 80));
        const Bytes peerKey(key.begin(), key.begin() + std::min<std::size_t>(key.size(), 56));
        const Bytes iv = random.bytes(8);
        CipherBlock chain;
        bytesToBlock(iv.data(), chain);
        const CBlowfishEngine engine(key.data(), key.size(), chain);
        const CBlowfishBulk bulk(engine);
        const Bytes plain = random.bytes(randomLength(random, round));
        expectEqualToPeer(peerCrypt, peerKey, iv, plain, engine, "engine");
        expectEqualToPeer(peerCrypt, peerKey, iv, plain, bulk, "bulk");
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
    const CBlowfishBulk bulk(engine);
    const Bytes plain = random.bytes(1 << 20);
    for (const ModeCase& mode : kModes) {
        Bytes theirs = plain;
        opensslCrypt(key, mode.peer, iv.data(), theirs, true);
        Bytes ours = plain, bulks = plain;
        engine.encryptBuffer(ours.data(), ours.size(), mode.mode);
        bulk.encryptBuffer(bulks.data(), bulks.size(), mode.mode);
        EXPECT_TRUE(ours == theirs) << mode.name;
        EXPECT_TRUE(bulks == theirs) << mode.name << " through the bulk object";
        engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
        bulk.decryptBuffer(bulks.data(), bulks.size(), mode.mode);
        EXPECT_TRUE(ours == plain) << mode.name;
        EXPECT_TRUE(bulks == plain) << mode.name << " through the bulk object";
    }
}

}  // namespace
}  // namespace ostrel::test
