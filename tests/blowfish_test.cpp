// SPDX-License-Identifier: MIT
// The engine against the published vectors, and its own contract; the bulk
// object against the vectors and the engine.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "cipher/engine_code.h"
#include "ostrel/blowfish.h"
#include "support.h"

namespace ostrel::test {
namespace {

const CipherBlock kZeroChain{0, 0};

// Needs at least 16 hex digits, since bytesToBlock reads eight bytes. The temporary from fromHex
// lives until the end of that statement, so the pointer into it stays valid for the call.
CipherBlock blockFromHex(const std::string& hex) {
    CipherBlock block;
    bytesToBlock(fromHex(hex).data(), block);
    return block;
}

std::string hexOf(const CipherBlock& block) {
    std::uint8_t bytes[8];
    blockToBytes(block, bytes);
    return toHex(bytes, 8);
}

// The key must not be empty, or the constructor throws. The default chain suits the ECB tests,
// where the chain plays no part.
CBlowfishEngine engineFor(const Bytes& key, CipherBlock chain = kZeroChain) {
    return CBlowfishEngine(key.data(), key.size(), chain);
}

// Sections of the vector file: "[name]" then lines of space-separated fields.
std::vector<std::vector<std::string>> vectorSection(const std::string& name) {
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (const std::string& line : fixtureLines("blowfish-vectors.txt")) {
        // A header line switches `inside` on or off, so the section ends at the next header with
        // another name. A name the file lacks gives no rows, which is why callers that loop over
        // the rows check their number first where a count is known.
        if (line[0] == '[') {
            inside = line == "[" + name + "]";
        } else if (inside) {
            rows.push_back(splitOn(line, ' '));
        }
    }
    return rows;
}

std::string lower(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for negative values other than EOF, hence the cast through
        // unsigned char. Lowercase is needed because toHex writes lowercase, while the vectors may
        // not.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(BlowfishVectors, EcbBlocksBothWays) {
    const auto rows = vectorSection("ecb");
    // Without this check a missing or shortened section would let the loop pass having tested
    // little or nothing.
    ASSERT_EQ(rows.size(), 34u);
    for (const auto& row : rows) {
        const CBlowfishEngine engine = engineFor(fromHex(row[0]));
        CipherBlock block = blockFromHex(row[1]);
        engine.encryptBlock(block);
        EXPECT_EQ(hexOf(block), lower(row[2])) << "key " << row[0];
        // Decrypts the block just encrypted, so a wrong encryption makes this half fail as well.
        // The fields of a row are key, plaintext and ciphertext.
        engine.decryptBlock(block);
        EXPECT_EQ(hexOf(block), lower(row[1])) << "key " << row[0];
    }
}

// The buffer operations under each code: every vector's block alone, and
// repeated in buffers of every group size the engine makes up to 20 blocks.
TEST(BlowfishVectors, EcbBuffersUnderEachCode) {
    underEachEngineCode([](EngineCode code) {
        for (const auto& row : vectorSection("ecb")) {
            const CBlowfishEngine engine = engineFor(fromHex(row[0]));
            for (std::size_t blocks = 1; blocks <= 20; ++blocks) {
                Bytes buffer;
                for (std::size_t i = 0; i < blocks; ++i) {
                    const Bytes plain = fromHex(row[1]);
                    buffer.insert(buffer.end(), plain.begin(), plain.end());
                }
                engine.encryptBuffer(buffer.data(), buffer.size(), ECB);
                for (std::size_t i = 0; i < blocks; ++i) {
                    ASSERT_EQ(toHex(buffer.data() + 8 * i, 8), lower(row[2]))
                        << nameOf(code) << ", key " << row[0] << ", block " << i << " of "
                        << blocks;
                }
                engine.decryptBuffer(buffer.data(), buffer.size(), ECB);
                ASSERT_EQ(toHex(buffer.data(), 8), lower(row[1])) << nameOf(code);
                ASSERT_EQ(toHex(buffer.data() + 8 * (blocks - 1), 8), lower(row[1]))
                    << nameOf(code);
            }
        }
    });
}

TEST(BlowfishVectors, KeysOfOneToTwentyFourBytes) {
    const Bytes longKey = fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const auto rows = vectorSection("setkey");
    ASSERT_EQ(rows.size(), 24u);
    for (const auto& row : rows) {
        // The row's first field is a key length and selects a prefix of longKey: 3 gives F0E1D2.
        // It must stay within 1 to 24, as longKey has 24 bytes.
        const Bytes key(longKey.begin(), longKey.begin() + std::stoi(row[0]));
        CipherBlock block = blockFromHex("FEDCBA9876543210");
        engineFor(key).encryptBlock(block);
        EXPECT_EQ(hexOf(block), lower(row[1])) << row[0] << "-byte key";
    }
}

TEST(BlowfishVectors, ChainedModes) {
    std::map<std::string, std::string> field;
    for (const auto& row : vectorSection("chain")) {
        field[row[0]] = row[1];
    }
    const CBlowfishEngine engine = engineFor(fromHex(field["key"]), blockFromHex(field["iv"]));
    underEachEngineCode([&](EngineCode code) {
        for (auto [mode, name] : {std::pair{CBC, "cbc"}, std::pair{CFB, "cfb"}}) {
            Bytes buffer = fromHex(field["plaintext"]);
            engine.encryptBuffer(buffer.data(), buffer.size(), mode);
            EXPECT_EQ(toHex(buffer), lower(field[name])) << name << ", " << nameOf(code);
            engine.decryptBuffer(buffer.data(), buffer.size(), mode);
            EXPECT_EQ(toHex(buffer), lower(field["plaintext"])) << name << ", " << nameOf(code);
        }
    });
}

// The first byte is the most significant one of the left half, whatever the machine's own byte
// order. The bytes are all different, so a swap of halves or of bytes inside a half shows.
TEST(BlowfishEngine, BlockOrderIsBigEndianHalves) {
    const std::uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    CipherBlock block;
    bytesToBlock(bytes, block);
    EXPECT_EQ(block.left, 0x01234567u);
    EXPECT_EQ(block.right, 0x89ABCDEFu);
    std::uint8_t back[8];
    blockToBytes(block, back);
    EXPECT_EQ(toHex(back, 8), "0123456789abcdef");
}

// Key lengths range up to 80 bytes, so keys that get cut at 56 are covered too.
TEST(BlowfishEngine, DecryptBlockInvertsEncryptBlockForRandomKeys) {
    Random random(1);
    for (int i = 0; i < 200; ++i) {
        const CBlowfishEngine engine = engineFor(random.bytes(random.between(1, 80)));
        const CipherBlock start{random.word(), random.word()};
        CipherBlock block = start;
        engine.encryptBlock(block);
        engine.decryptBlock(block);
        EXPECT_EQ(block.left, start.left);
        EXPECT_EQ(block.right, start.right);
    }
}

// 57 is the first length that loses a byte. The round function is compared as well as a block: in
// Blowfish it depends on the S-boxes alone, so it checks them apart from the P-array.
TEST(BlowfishEngine, KeysPastFiftySixBytesAreCut) {
    Random random(2);
    for (std::size_t length : {57u, 58u, 72u, 300u}) {
        const Bytes key = random.bytes(length);
        const Bytes first56(key.begin(), key.begin() + 56);
        CipherBlock a{1, 2}, b{1, 2};
        engineFor(key).encryptBlock(a);
        engineFor(first56).encryptBlock(b);
        EXPECT_EQ(hexOf(a), hexOf(b)) << length;
        EXPECT_EQ(engineFor(key).roundFunction(0x01020304),
                  engineFor(first56).roundFunction(0x01020304));
    }
}

// The three-byte key covers the case where the key length does not divide the four-byte word.
// Bytes 9, 8, 7 then give the words 09080709, 08070908, 07090807: the cycle runs on across words
// and does not restart at each one.
TEST(BlowfishEngine, KeysUsedCyclically) {
    // A key is the same key repeated: one byte is that byte four times, four
    // bytes give every P-array word the same XOR value.
    for (const auto& [shortKey, longKey] :
         {std::pair{Bytes{0x5A}, Bytes(56, 0x5A)},
          std::pair{Bytes{1, 2, 3, 4}, Bytes{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
          std::pair{Bytes{9, 8, 7}, Bytes{9, 8, 7, 9, 8, 7}}}) {
        CipherBlock a{0xDEADBEEF, 0x01234567}, b = a;
        engineFor(shortKey).encryptBlock(a);
        engineFor(longKey).encryptBlock(b);
        EXPECT_EQ(hexOf(a), hexOf(b));
    }
}

TEST(BlowfishEngine, EmptyKeyIsRefused) {
    // A valid pointer is passed so that the zero length alone is the reason for the refusal.
    const std::uint8_t readable[8] = {};
    EXPECT_EQ(failureOf([&] { CBlowfishEngine(readable, 0, kZeroChain); }), "Incorrect key length");
    // The message is checked above; this adds that what is thrown derives from std::exception,
    // which callers rely on to catch it.
    EXPECT_THROW(CBlowfishEngine(readable, 0, kZeroChain), std::exception);
}

TEST(BlowfishEngine, BadBufferLengthsAreRefusedUntouched) {
    const CBlowfishEngine engine = engineFor({1, 2, 3});
    for (std::size_t length : {0u, 1u, 7u, 9u, 15u, 17u}) {
        for (CipherMode mode : {ECB, CBC, CFB}) {
            // The buffer holds 24 bytes, the longest length tried (17) rounded up to whole blocks.
            // A block processed before the length was checked would thus change the 0xAB filling
            // and be seen, without running past the end.
            Bytes buffer(24, 0xAB);
            EXPECT_EQ(failureOf([&] { engine.encryptBuffer(buffer.data(), length, mode); }),
                      "Incorrect buffer length");
            EXPECT_EQ(failureOf([&] { engine.decryptBuffer(buffer.data(), length, mode); }),
                      "Incorrect buffer length");
            EXPECT_EQ(buffer, Bytes(24, 0xAB));
        }
    }
    // Shows that the refusals above come from the length and not from the key or buffer: whole
    // blocks are accepted and do change.
    for (std::size_t length : {8u, 16u}) {
        Bytes buffer(length, 0xAB);
        EXPECT_NO_THROW(engine.encryptBuffer(buffer.data(), length, ECB));
        EXPECT_NE(buffer, Bytes(length, 0xAB));
    }
}

TEST(BlowfishEngine, UnknownModesActAsEcbAndEcbIgnoresTheChain) {
    Random random(3);
    const Bytes key = random.bytes(16);
    Bytes plain = random.bytes(32);
    // ECB turns equal plaintext blocks into equal ciphertext blocks, so this makes the mode
    // visible in the output. A chained mode would almost surely give two different blocks.
    std::copy(plain.begin(), plain.begin() + 8, plain.begin() + 8);  // two equal blocks
    Bytes expected = plain;
    engineFor(key).encryptBuffer(expected.data(), expected.size(), ECB);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 8, expected.begin() + 8));
    // The expected bytes come from an engine with a zero chain, this one has a non-zero chain.
    // Equal results therefore show both that the mode value falls back to ECB and that the chain
    // is left out.
    const CBlowfishEngine chained = engineFor(key, CipherBlock{0x12345678, 0x9ABCDEF0});
    for (CipherMode mode : {0, 3, -1, 7, 1000}) {
        Bytes buffer = plain;
        chained.encryptBuffer(buffer.data(), buffer.size(), mode);
        EXPECT_EQ(buffer, expected) << "mode " << mode;
        chained.decryptBuffer(buffer.data(), buffer.size(), mode);
        EXPECT_EQ(buffer, plain) << "mode " << mode;
    }
}

// Encrypts and decrypts the same buffers with `cipher` on 8 threads at once.
template <typename Cipher>
void expectSharedAcrossThreads(const Cipher& cipher, const Bytes& plain) {
    // Filled on the calling thread before any worker starts. The workers only read it, through
    // at(), which never inserts an entry as operator[] could.
    std::map<CipherMode, Bytes> expected;
    for (CipherMode mode : {ECB, CBC, CFB}) {
        expected[mode] = plain;
        cipher.encryptBuffer(expected[mode].data(), plain.size(), mode);
    }
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element and no lock is needed.
    // Workers count failures here and leave the assertion to the calling thread.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // cipher, the text and the results are captured by reference and outlive the threads,
        // which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                for (CipherMode mode : {ECB, CBC, CFB}) {
                    Bytes buffer = plain;
                    cipher.encryptBuffer(buffer.data(), buffer.size(), mode);
                    // The comparison adds 0 or 1. With 50 rounds, three modes and two checks, a
                    // thread makes 300 comparisons.
                    mismatches[static_cast<std::size_t>(t)] += buffer != expected.at(mode);
                    cipher.decryptBuffer(buffer.data(), buffer.size(), mode);
                    mismatches[static_cast<std::size_t>(t)] += buffer != plain;
                }
            }
        });
    }
    for (auto& thread : threads) {
        // Joining must come before the counters are read: it ends the writes to them and makes
        // them visible here.
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST(BlowfishEngine, OneEngineServesManyThreads) {
    Random random(4);
    // The temporary engine lives until the call returns, and the helper joins its threads before
    // that. The non-zero chain makes CBC and CFB depend on a value all threads read.
    expectSharedAcrossThreads(engineFor(random.bytes(20), CipherBlock{7, 9}), random.bytes(4096));
}

// Works on hex text, so repeating a 16-digit block n times gives the hex of n equal blocks; zero
// times gives an empty string.
std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Long enough for the bulk object's table, with a group of every size at the
// end, short and long: the published ECB vectors, each block repeated.
TEST(BlowfishBulk, PublishedVectorsThroughTheTable) {
    // The lengths are in blocks: the shortest that reaches the table, 13 blocks more, and 1031
    // blocks (8248 bytes). The last two are there to leave uneven remainders after any grouping of
    // blocks.
    for (std::size_t blocks : {CBlowfishBulk::kShortestBulkBuffer / 8,
                               CBlowfishBulk::kShortestBulkBuffer / 8 + 13, std::size_t{1031}}) {
        for (const auto& row : vectorSection("ecb")) {
            const CBlowfishBulk bulk(engineFor(fromHex(row[0])));
            const std::string plain = repeated(lower(row[1]), blocks);
            Bytes buffer = fromHex(plain);
            bulk.encryptBuffer(buffer.data(), buffer.size(), ECB);
            // In ECB a block's result does not depend on its position, so the published ciphertext
            // repeated is the right answer for the whole buffer. A block skipped or handled twice
            // in any group breaks the match.
            EXPECT_EQ(toHex(buffer), repeated(lower(row[2]), blocks))
                << "key " << row[0] << ", " << blocks << " blocks";
            bulk.decryptBuffer(buffer.data(), buffer.size(), ECB);
            EXPECT_EQ(toHex(buffer), plain) << "key " << row[0] << ", " << blocks << " blocks";
        }
    }
}

// Every length from one block to well past the table's threshold, in every
// mode and some that act as ECB, both ways, twice: equal to the engine's.
// The engine the bulk object is built from ends before the object is used.
TEST(BlowfishBulk, EqualsTheEngineInEveryModeAndLength) {
    Random random(8);
    const Bytes key = random.bytes(random.between(1, 56));
    const CipherBlock chain{random.word(), random.word()};
    const CBlowfishEngine engine = engineFor(key, chain);
    // Built from a second, temporary engine with the same key and chain, not from `engine`, which
    // stays alive for the comparison. The bulk object must hold what it needs by itself.
    const CBlowfishBulk bulk(engineFor(key, chain));
    const Bytes plain = random.bytes(3 * CBlowfishBulk::kShortestBulkBuffer);
    for (std::size_t length = 8; length <= plain.size(); length += 8) {
        for (CipherMode mode : {ECB, CBC, CFB, 3, -1}) {
            for (bool encrypt : {true, false}) {
                Bytes expected(plain.data(), plain.data() + length);
                // Decryption is run on the plain bytes directly, not on a ciphertext. Any whole
                // blocks are valid input for it, so the two directions are checked independently
                // of each other.
                encrypt ? engine.encryptBuffer(expected.data(), length, mode)
                        : engine.decryptBuffer(expected.data(), length, mode);
                // The second call starts from a fresh copy of the same bytes. A first call that
                // advanced the chain or altered the object's tables would give a different answer
                // here.
                for (int call = 0; call < 2; ++call) {
                    Bytes buffer(plain.data(), plain.data() + length);
                    encrypt ? bulk.encryptBuffer(buffer.data(), length, mode)
                            : bulk.decryptBuffer(buffer.data(), length, mode);
                    ASSERT_EQ(buffer, expected) << (encrypt ? "encrypt" : "decrypt") << " mode "
                                                << mode << ", " << length << " bytes";
                }
            }
        }
    }
}

TEST(BlowfishBulk, RefusesWhatTheEngineRefusesUntouched) {
    const CBlowfishBulk bulk(engineFor({1, 2, 3}));
    const std::size_t threshold = CBlowfishBulk::kShortestBulkBuffer;
    // The lengths lie on both sides of the threshold, so a long buffer must be refused just as a
    // short one is, before its whole blocks are touched.
    for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{9}, threshold - 1,
                               threshold + 1, threshold + 7, 4 * threshold + 3}) {
        for (CipherMode mode : {ECB, CBC, CFB}) {
            // The buffer has room beyond the longest length, 4 * threshold + 3, so a write past
            // the given length stays in bounds and is caught by the comparison.
            Bytes buffer(4 * threshold + 8, 0xAB);
            EXPECT_EQ(failureOf([&] { bulk.encryptBuffer(buffer.data(), length, mode); }),
                      "Incorrect buffer length")
                << length;
            EXPECT_EQ(failureOf([&] { bulk.decryptBuffer(buffer.data(), length, mode); }),
                      "Incorrect buffer length")
                << length;
            EXPECT_EQ(buffer, Bytes(4 * threshold + 8, 0xAB));
        }
    }
}

TEST(BlowfishBulk, OneBulkObjectServesManyThreads) {
    Random random(9);
    const CBlowfishBulk bulk(engineFor(random.bytes(20), CipherBlock{7, 9}));
    // Any working state a call kept inside the object would be shared by the eight threads and
    // would show up as mismatches.
    expectSharedAcrossThreads(bulk, random.bytes(4096));
}

// CBC XORs the chain into the first block before encrypting it. With zeros that changes nothing,
// so the first 8 bytes equal ECB's; the second block is XORed with the first ciphertext block, and
// from there the outputs part.
TEST(ChainedModes, CbcUnderAZeroChainStartsAsEcb) {
    Random random(5);
    const CBlowfishEngine engine = engineFor(random.bytes(11));
    const Bytes plain = random.bytes(24);
    Bytes cbc = plain, ecb = plain;
    engine.encryptBuffer(cbc.data(), cbc.size(), CBC);
    engine.encryptBuffer(ecb.data(), ecb.size(), ECB);
    EXPECT_TRUE(std::equal(cbc.begin(), cbc.begin() + 8, ecb.begin()));
    EXPECT_FALSE(std::equal(cbc.begin() + 8, cbc.end(), ecb.begin() + 8));
}

// The chain belongs to the engine as a fixed starting value and is not carried from call to call.
// A caller therefore cannot split one CBC or CFB message over several calls and get the bytes that
// a single call gives.
TEST(ChainedModes, EveryCallStartsFromTheChain) {
    Random random(6);
    const CBlowfishEngine engine = engineFor(random.bytes(8), CipherBlock{random.word(), 1});
    const Bytes plain = random.bytes(16);
    for (CipherMode mode : {CBC, CFB}) {
        Bytes whole = plain;
        engine.encryptBuffer(whole.data(), 16, mode);
        Bytes again = plain;
        engine.encryptBuffer(again.data(), 16, mode);
        EXPECT_EQ(again, whole) << "the chain was advanced, mode " << mode;

        // The same 16 bytes in two calls. The first half matches the single call, as both start
        // from the chain. The second half equals that block encrypted alone, and so differs from
        // the single call's, which was chained to the first ciphertext block.
        Bytes split = plain;
        engine.encryptBuffer(split.data(), 8, mode);
        engine.encryptBuffer(split.data() + 8, 8, mode);
        Bytes secondAlone(plain.begin() + 8, plain.end());
        engine.encryptBuffer(secondAlone.data(), 8, mode);
        EXPECT_TRUE(std::equal(split.begin(), split.begin() + 8, whole.begin()));
        EXPECT_TRUE(std::equal(split.begin() + 8, split.end(), secondAlone.begin()));
        EXPECT_FALSE(std::equal(split.begin() + 8, split.end(), whole.begin() + 8));
    }
}

// CFB decryption XORs each ciphertext block with the encryption of the ciphertext block before it.
// A changed block thus passes its change straight into its own plaintext and spoils the key stream
// of the next block, but reaches no further.
TEST(ChainedModes, CfbBitFlipHitsThatBitAndGarblesTheNextBlock) {
    Random random(7);
    const CBlowfishEngine engine = engineFor(random.bytes(16), CipherBlock{3, 4});
    const Bytes plain = random.bytes(32);
    Bytes cipher = plain;
    engine.encryptBuffer(cipher.data(), cipher.size(), CFB);
    // Byte 13 lies in the second of four blocks. After decryption, bytes 0 to 15 differ from the
    // text in this one bit, bytes 16 to 23 are garbled, and bytes 24 to 31 are right again because
    // the third ciphertext block was not changed.
    cipher[8 + 5] ^= 0x10;
    engine.decryptBuffer(cipher.data(), cipher.size(), CFB);
    Bytes expected = plain;
    expected[8 + 5] ^= 0x10;
    EXPECT_TRUE(std::equal(cipher.begin(), cipher.begin() + 16, expected.begin()));
    EXPECT_FALSE(std::equal(cipher.begin() + 16, cipher.begin() + 24, plain.begin() + 16));
    EXPECT_TRUE(std::equal(cipher.begin() + 24, cipher.end(), plain.begin() + 24));
}

}  // namespace
}  // namespace ostrel::test
