// SPDX-License-Identifier: MIT
// The engine and the bulk object against OpenSSL and libgcrypt on random
// keys, chains, modes and lengths, from the smallest buffer up.
#include <gtest/gtest.h>

#include <algorithm>

#include "cipher/engine_code.h"
#include "ostrel/blowfish.h"
#include "peers/blowfish.h"
#include "support.h"

namespace ostrel::test {
namespace {

using peers::Direction;

// Pairs the library's mode value with the peer's own name for the same mode, so one loop can drive
// both ciphers.
struct ModeCase {
    CipherMode mode;
    peers::Mode peer;
};

const ModeCase kModes[] = {
    {ECB, peers::Mode::kEcb}, {CBC, peers::Mode::kCbc}, {CFB, peers::Mode::kCfb}};

// Block counts around every small multiple a multi-block path might use,
// then around the length where the bulk object turns to its table, then
// random ones.
constexpr int kSmallRounds = 40, kThresholdRounds = 48;
// The threshold rounds begin 8 * 48 / 2 = 192 bytes below kShortestBulkBuffer. The lengths are
// unsigned, so a smaller threshold would make the subtraction in randomLength wrap to a huge size.
static_assert(CBlowfishBulk::kShortestBulkBuffer > 8 * kThresholdRounds / 2);

// Picks the length from the round number first and from the generator only after round 87, so a
// run of 300 rounds covers the fixed lengths whatever the seed.
std::size_t randomLength(Random& random, int round) {
    if (round < kSmallRounds) {
        // Round 0 gives 8 bytes and round 39 gives 320, one block more each time.
        return 8 * static_cast<std::size_t>(round + 1);
    }
    if (round < kSmallRounds + kThresholdRounds) {
        // Round 40 gives the threshold less 192 bytes, round 64 the threshold itself and round 87
        // the threshold plus 184. The addition comes before the subtraction to keep the unsigned
        // value from wrapping.
        return CBlowfishBulk::kShortestBulkBuffer +
               8 * static_cast<std::size_t>(round - kSmallRounds) -
               8 * static_cast<std::size_t>(kThresholdRounds) / 2;
    }
    // Every tenth round may reach 4096 blocks (32768 bytes); the others stop at 300 blocks (2400
    // bytes), which keeps the run short.
    return 8 * random.between(1, round % 10 == 0 ? 4096 : 300);
}

// Encrypts with the peer and with `ours` in every mode, compares, and
// decrypts both back.
template <typename Peer, typename Ours>
void expectEqualToPeer(const Bytes& peerKey, const Bytes& iv, const Bytes& plain, const Ours& ours,
                       const char* who) {
    for (const ModeCase& mode : kModes) {
        // One peer object does both directions, so the last check holds only if its decryption
        // starts from iv again and not from where the encryption ended.
        Peer peer(mode.peer, peerKey.data(), peerKey.size(), iv.data());
        const char* name = peers::nameOf(mode.peer);
        Bytes mine = plain, theirs = plain;
        ours.encryptBuffer(mine.data(), mine.size(), mode.mode);
        peer.crypt(Direction::kEncrypt, theirs.data(), theirs.size());
        // Compared as hex so that a failure prints readable text. A failed ASSERT leaves only this
        // function; the caller's loop goes on to its next case.
        ASSERT_EQ(toHex(mine), toHex(theirs)) << who << " " << name << " encrypt, key "
                                              << peerKey.size() << " bytes, " << plain.size();
        peer.crypt(Direction::kDecrypt, theirs.data(), theirs.size());
        ours.decryptBuffer(mine.data(), mine.size(), mode.mode);
        ASSERT_EQ(mine, plain) << who << " " << name << " decrypt, " << plain.size() << " bytes";
        ASSERT_EQ(theirs, plain);
    }
}

// Each round draws a key, a chain and a text, and holds the engine and a bulk object made from it
// against the same peer settings. The order of the draws is part of the test: moving one changes
// the later cases for a given seed.
template <typename Peer>
void compareWithPeer(std::uint32_t seed, int rounds) {
    Random random(seed);
    for (int round = 0; round < rounds; ++round) {
        const Bytes key = random.bytes(random.between(1, 80));
        // The engine cuts keys past 56 bytes, so the peer is given the cut key: a 72-byte key
        // becomes its first 56 bytes, a 30-byte key stays whole.
        const Bytes peerKey(key.data(), key.data() + std::min<std::size_t>(key.size(), 56));
        const Bytes iv = random.bytes(8);
        CipherBlock chain;
        // The peer takes the chain as eight bytes, the engine as two 32-bit halves; both must come
        // from the same iv.
        bytesToBlock(iv.data(), chain);
        const CBlowfishEngine engine(key.data(), key.size(), chain);
        const CBlowfishBulk bulk(engine);
        const Bytes plain = random.bytes(randomLength(random, round));
        expectEqualToPeer<Peer>(peerKey, iv, plain, engine, "engine");
        expectEqualToPeer<Peer>(peerKey, iv, plain, bulk, "bulk");
    }
}

TEST(BlowfishPeers, EqualsOpenSsl) {
    underEachEngineCode([](EngineCode code) {
        SCOPED_TRACE(nameOf(code));
        compareWithPeer<peers::OpensslBlowfish>(11, 300);
    });
}

TEST(BlowfishPeers, EqualsLibgcrypt) {
    underEachEngineCode([](EngineCode code) {
        SCOPED_TRACE(nameOf(code));
        compareWithPeer<peers::GcryptBlowfish>(12, 300);
    });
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
    underEachEngineCode([&](EngineCode code) {
        SCOPED_TRACE(nameOf(code));
        for (const ModeCase& mode : kModes) {
            Bytes theirs = plain;
            peers::OpensslBlowfish(mode.peer, key.data(), key.size(), iv.data())
                .crypt(Direction::kEncrypt, theirs.data(), theirs.size());
            Bytes ours = plain, bulks = plain;
            engine.encryptBuffer(ours.data(), ours.size(), mode.mode);
            bulk.encryptBuffer(bulks.data(), bulks.size(), mode.mode);
            EXPECT_TRUE(ours == theirs) << peers::nameOf(mode.peer);
            EXPECT_TRUE(bulks == theirs) << peers::nameOf(mode.peer) << " through the bulk object";
            engine.decryptBuffer(ours.data(), ours.size(), mode.mode);
            bulk.decryptBuffer(bulks.data(), bulks.size(), mode.mode);
            EXPECT_TRUE(ours == plain) << peers::nameOf(mode.peer);
            EXPECT_TRUE(bulks == plain) << peers::nameOf(mode.peer) << " through the bulk object";
        }
    });
}

}  // namespace
}  // namespace ostrel::test
