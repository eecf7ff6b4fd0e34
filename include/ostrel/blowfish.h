// SPDX-License-Identifier: MIT
// Ostrel's Blowfish engine: 64-bit blocks, keys of 1 to 56 bytes, 16 rounds,
// with buffer operations in ECB, CBC and CFB (64-bit feedback).
//
// Needs C++17. Link with Ostrel::blowfish (CMake) or ostrel-blowfish
// (pkg-config).
//
// Byte order: in a byte buffer a block is 8 bytes, big-endian. Bytes 0 to 3
// form `left`, most significant first, and bytes 4 to 7 form `right`. This is
// the order of the published test vectors and of the usual implementations.
//
// Thread safety: an engine is immutable once constructed. Any number of
// threads may call its const operations at once, each on its own buffer.
//
// Failures: the constructor and the buffer operations throw
// std::invalid_argument, which a caller may catch as std::exception, with one
// of the exact messages "Incorrect key length" or "Incorrect buffer length".
// Nothing else throws; nothing allocates except the exception itself.
//
// CBlowfishBulk, below the engine, is a companion for long buffers: built
// once from a keyed engine, it gives the engine's results faster.
#ifndef OSTREL_BLOWFISH_H
#define OSTREL_BLOWFISH_H

#include <cstddef>
#include <cstdint>

namespace ostrel {

// One 64-bit cipher block as two 32-bit halves.
struct CipherBlock {
    std::uint32_t left;
    std::uint32_t right;
};

// The mode argument of the buffer operations. Any value other than CBC and
// CFB acts as ECB. This is the engine's interface as callers have always had
// it: a plain int, never refused. An enum class or a check of the value would
// break calls that compile and run today, so both stay as they are.
using CipherMode = int;
inline constexpr CipherMode ECB = 0, CBC = 1, CFB = 2;

class CBlowfishEngine {
public:
    // Keys the engine with the first min(keyLength, 56) bytes at `key`; bytes
    // past the 56th are ignored. `chain` is the initialisation vector of the
    // chained modes; it is copied and never changes. The key bytes are copied
    // too: the caller may wipe or release them once the constructor returns.
    // Throws std::invalid_argument("Incorrect key length") if keyLength is 0.
    CBlowfishEngine(const std::uint8_t* key, std::size_t keyLength, const CipherBlock& chain);

    // Wipes the key-derived tables.
    ~CBlowfishEngine();

    CBlowfishEngine(const CBlowfishEngine&) = default;
    CBlowfishEngine& operator=(const CBlowfishEngine&) = default;

    // Encrypts or decrypts one block in place.
    void encryptBlock(CipherBlock& block) const;
    void decryptBlock(CipherBlock& block) const;

    // The Blowfish F function under this engine's S-boxes. Ostrel itself does
    // not call it; it is public because it has always been part of the
    // engine's interface, for callers that compute with it, and stays so.
    std::uint32_t roundFunction(std::uint32_t x) const;

    // Encrypt or decrypt `length` bytes at `bytes` in place, in `mode`.
    // Throws std::invalid_argument("Incorrect buffer length") unless length is
    // a non-zero multiple of 8; the buffer is then left untouched.
    // The chained modes start every call from the engine's chain block: each
    // call is a whole message, and the engine keeps no running state.
    void encryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const;
    void decryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const;

private:
    friend class CBlowfishBulk;

    CipherBlock chain_;
    std::uint32_t p_[18];
    std::uint32_t s_[4][256];
};

// A keyed engine with one more key-derived table, for long buffers. The
// first two S-box look-ups of a round and their sum depend only on the top 16
// bits of the round's input; a table of their 65,536 sums (256 KiB, built
// once) makes them one look-up, and a round takes three loads instead of four.
//
// Results, messages and refusals equal the engine's in every mode, bit for
// bit. CBC and CFB encryption, whose blocks wait on each other, and buffers
// shorter than kShortestBulkBuffer take the engine's own path.
//
// Build it once and keep it. Building takes 0.1 to 0.3 ms (most of it the
// operating system providing fresh memory; a few ms when the kernel must
// first compact memory for the huge page below) beside the engine's 28 us key
// schedule, and the table pays only while it stays in the cache: over 4 KiB
// it gained a quarter on the engine with the table in the L2 cache, and lost
// a third with the table evicted (an AMD Zen 3 core). Where the processor has
// BMI1 the engine's own buffer operations are faster, and may outrun the
// table: on a Zen 5 core the object ran at 0.92 of the engine's speed over
// 1 MiB (docs/performance.md). The object holds its own copy of the engine;
// the engine it was built from may go once the constructor returns.
//
// Memory: 258 KiB of tables. On Linux they ask for a transparent huge page
// (2 MiB), which spreads the table evenly over the cache's sets; where the
// kernel grants it, the object holds 2 MiB.
//
// Thread safety: immutable once constructed. Any number of threads may call
// its const operations at once, each on its own buffer. Not copyable.
//
// Failures: the constructor throws std::bad_alloc when the tables' memory
// cannot be had. The buffer operations throw exactly as the engine's do.
//
// Cache timing: as in any table-driven Blowfish, which table entries are read
// depends on the key and the data. The larger table does not make that better.
class CBlowfishBulk {
public:
    // Buffers shorter than this many bytes take the engine's path. With the
    // table in the cache it starts to gain at about 200 bytes; from 512 it
    // gains a fifth or more.
    static constexpr std::size_t kShortestBulkBuffer = 512;

    explicit CBlowfishBulk(const CBlowfishEngine& engine);

    // Wipes the key-derived tables, the engine's copy included.
    ~CBlowfishBulk();

    CBlowfishBulk(const CBlowfishBulk&) = delete;
    CBlowfishBulk& operator=(const CBlowfishBulk&) = delete;

    // As CBlowfishEngine::encryptBuffer and decryptBuffer, with equal results.
    void encryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const;
    void decryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const;

private:
    CBlowfishEngine engine_;
    std::uint32_t* tables_;  // owned: the sums, S-boxes 2 and 3 and the P-array
};

// Convert between 8 big-endian bytes and a block.
void bytesToBlock(const std::uint8_t* bytes, CipherBlock& block);
void blockToBytes(const CipherBlock& block, std::uint8_t* bytes);

}  // namespace ostrel

#endif
