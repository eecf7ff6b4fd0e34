// SPDX-License-Identifier: MIT
#include "ostrel/blowfish.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

#include "cipher/engine_code.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

#include "blowfish_tables.inc"

constexpr std::size_t kBlockBytes = 8;
constexpr std::size_t kMaxKeyBytes = 56;
constexpr int kRounds = 16;

// Big-endian words, spelled as one load or store and a byte swap where the
// compiler offers one: byte by byte, it merges the stores only where nothing
// read next might alias them, and CBC and CFB decryption read the buffer
// between their stores.
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline std::uint32_t loadBigEndian32(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return __builtin_bswap32(value);
}

inline void storeBigEndian32(std::uint32_t value, std::uint8_t* bytes) {
    value = __builtin_bswap32(value);
    std::memcpy(bytes, &value, sizeof value);
}
#else
inline std::uint32_t loadBigEndian32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

inline void storeBigEndian32(std::uint32_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}
#endif

void checkBufferLength(std::size_t length) {
    if (length == 0 || length % kBlockBytes != 0) {
        throw std::invalid_argument("Incorrect buffer length");
    }
}

// Builds a key word from the next four key bytes, first byte most
// significant, using the key cyclically across words.
std::uint32_t nextKeyWord(const std::uint8_t* key, std::size_t keyLength, std::size_t& index) {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word = word << 8 | key[index];
        index = index + 1 == keyLength ? 0 : index + 1;
    }
    return word;
}

// The four S-boxes, 256 words each, one after another.
using SBoxes = const std::uint32_t (*)[256];

// The round function in two equal forms. With many blocks in flight the
// integer units are the limit, and taking the two high bytes from one shift
// saves an instruction (ECB over 1 MiB: about 5% faster). A lone block
// waits on its chain instead, and a separate shift for each byte is shorter.
inline std::uint32_t feistelFewerOps(SBoxes s, std::uint32_t x) {
    const std::uint32_t high = x >> 16;
    return ((s[0][high >> 8] + s[1][high & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

inline std::uint32_t feistelShortestChain(SBoxes s, std::uint32_t x) {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

// The same round function with BMI1's bit-field extract for bits 16 to 23: one
// instruction in place of a copy, a shift and a zero extension, which both
// shortens a round's chain (a lone block: 179 against 166 cycles; three blocks,
// a short token's, 62 against 57) and leaves fewer operations for many blocks
// in flight, on a Zen 5 core. Bits 8 to 15 stay in C++, which GCC takes from a
// high byte register (movzbl %bh): as many instructions as an extract, but on
// other units and with one control register fewer (ECB over 1 MiB, fourteen
// lanes: 31.8 against 32.6 cycles a block with both middle bytes extracted).
// Written as assembly, so that it needs no compiler flag: only processors with
// BMI1 run it (see engineCode).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
constexpr bool kHasBextrCode = true;

// Bits start to start + 7 of x; `control` is start | 8 << 8. The result is
// the whole register, which the 32-bit instruction zero-extends: as a 32-bit
// value GCC copied it into itself before using it as an index.
inline std::size_t extractByte(std::uint32_t x, std::uint32_t control) {
    std::size_t byte;
    asm("bextr %k2, %k1, %k0" : "=r"(byte) : "r"(x), "r"(control));
    return byte;
}

inline std::uint32_t feistelBextr(SBoxes s, std::uint32_t x) {
    return ((s[0][x >> 24] + s[1][extractByte(x, 16 | 8 << 8)]) ^ s[2][(x >> 8) & 0xFF]) +
           s[3][x & 0xFF];
}

bool processorHasBmi1() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI) != 0;
}
#else
constexpr bool kHasBextrCode = false;

inline std::uint32_t feistelBextr(SBoxes s, std::uint32_t x) {
    return feistelShortestChain(s, x);
}

bool processorHasBmi1() {
    return false;
}
#endif

// The code the engine's buffer operations run; see engine_code.h.
std::atomic<EngineCode> gEngineCode{processorHasBmi1() ? EngineCode::kBextr
                                                       : EngineCode::kPortable};

enum Direction : bool { kForward = false, kBackward = true };

// Decryption is encryption with the P-array read from the other end.
template <Direction kDirection>
constexpr int pIndex(int i) {
    return kDirection == kBackward ? 17 - i : i;
}

// Two P-array words, the first for a left half, the second for a right one.
struct WordPair {
    std::uint32_t left, right;
};

// N blocks in flight, each as two 32-bit halves: two registers a block.
template <std::size_t N>
struct SplitHalves {
    std::uint32_t l[N], r[N];

    std::uint32_t left(std::size_t j) const { return l[j]; }
    std::uint32_t right(std::size_t j) const { return r[j]; }
    void set(std::size_t j, std::uint32_t left, std::uint32_t right) {
        l[j] = left;
        r[j] = right;
    }
    void xorLeft(std::size_t j, std::uint32_t w) { l[j] ^= w; }
    void xorRight(std::size_t j, std::uint32_t w) { r[j] ^= w; }

    // Block j from or to 8 bytes, big-endian; `mask`, 8 bytes, XORed in.
    void load(std::size_t j, const std::uint8_t* bytes) {
        set(j, loadBigEndian32(bytes), loadBigEndian32(bytes + 4));
    }
    void store(std::size_t j, std::uint8_t* bytes, const std::uint8_t* mask) const {
        storeBigEndian32(l[j] ^ loadBigEndian32(mask), bytes);
        storeBigEndian32(r[j] ^ loadBigEndian32(mask + 4), bytes + 4);
    }
    void store(std::size_t j, std::uint8_t* bytes) const {
        storeBigEndian32(l[j], bytes);
        storeBigEndian32(r[j], bytes + 4);
    }

    void xorPair(std::size_t j, const WordPair& w) {
        l[j] ^= w.left;
        r[j] ^= w.right;
    }
};

// Where 64-bit registers exist, there are more of them (16 or more).
constexpr bool kWideRegisters = sizeof(void*) >= 8;

// What the kernel reads, as a type: the P-array, the round function and how
// many blocks to carry together. This one is the engine's own P-array and
// four S-boxes.
struct EngineTables {
    // More lanes hide more of each block's latency, a round's chain of
    // shifts, a load and four operations (11 cycles), until spills eat the
    // gain. On an older machine ECB over 1 MiB ran at 220, 375, 400, 406 and
    // 345 MB/s with 2, 4, 5, 6 and 8. On an AMD Zen 5 the integer units are
    // the limit (one operation less a round, 2.6 cycles less a block), and
    // the core's loads take the spills: with the rounds as a loop (see
    // cryptLanes), 8, 11, 12, 14 and 16 lanes ran at 33.2, 31.9, 32.6, 31.7
    // and 31.8 cycles a block (medians of five; 20 lanes, past the lanes'
    // unrolling, 53). Short buffers and the end of long ones go four at a
    // time, as a six and a two are slower than two fours (8 blocks: 325
    // against 376 MB/s). Without 64-bit registers (and with only eight on
    // 32-bit x86), six lanes, as before.
    static constexpr std::size_t kLanes = kWideRegisters ? 14 : 6;
    static constexpr std::size_t kShortLanes = 4;

    const std::uint32_t* p;
    SBoxes s;

    std::uint32_t pWord(int i) const { return p[i]; }

    template <std::size_t N>
    std::uint32_t feistel(std::uint32_t x) const {
        return N == 1 ? feistelShortestChain(s, x) : feistelFewerOps(s, x);
    }
};

// The engine's tables, read by the round function with BMI1.
struct BextrTables : EngineTables {
    template <std::size_t N>
    std::uint32_t feistel(std::uint32_t x) const {
        return feistelBextr(s, x);
    }
};

// Runs `run` with the engine's tables as the code in use reads them.
template <typename Run>
void withEngineTables(const std::uint32_t* p, SBoxes s, Run run) {
    if (kHasBextrCode && gEngineCode.load(std::memory_order_relaxed) == EngineCode::kBextr) {
        run(BextrTables{{p, s}});
    } else {
        run(EngineTables{p, s});
    }
}

// The bulk object's tables, all in one block of words so that one register
// reaches every one of them: the 65,536 sums S0[x >> 8] + S1[x & 0xFF] of
// each 16-bit x, S-boxes 2 and 3 and the P-array.
constexpr std::size_t kSumWords = std::size_t{1} << 16;
constexpr std::size_t kS2At = kSumWords;
constexpr std::size_t kS3At = kS2At + 256;
constexpr std::size_t kPAt = kS3At + 256;
constexpr std::size_t kBulkWords = kPAt + 18;

struct CombinedTables {
    // A round waits on a load from the 256 KiB table in the L2 cache, three
    // times the engine's wait on its own, yet the engine's lanes serve it
    // best on an AMD Zen 5: ECB over 1 MiB took 33.3 cycles a block with 14,
    // 35.0 with 12, 33.9 with 16 and 58 with 18, and 38.0 with ten blocks
    // packed one to a 64-bit register, as before.
    static constexpr std::size_t kLanes = EngineTables::kLanes;
    static constexpr std::size_t kShortLanes = EngineTables::kShortLanes;

    const std::uint32_t* t;

    std::uint32_t pWord(int i) const { return t[kPAt + static_cast<std::size_t>(i)]; }

    // S-boxes 2 and 3 through a pointer of their own: with their offsets
    // written into the index, GCC added each with an instruction of its own
    // rather than folding it into the address.
    template <std::size_t N>
    std::uint32_t feistel(std::uint32_t x) const {
        const std::uint32_t* s2 = t + kS2At;
        return (t[x >> 16] ^ s2[(x >> 8) & 0xFF]) + s2[256 + (x & 0xFF)];
    }
};

// Memory for the bulk object's tables. The L2 cache picks a line's set by
// its physical address, so the table covers the sets evenly only where its
// pages are physically contiguous: in 4 KiB pages some sets take more than
// their share and lose table lines to the buffer streaming through (ECB over
// 1 MiB ran at 350 to 500 MB/s by where the kernel put the pages, and below
// the engine's 450 in memory the allocator had used before; 480 to 580 in
// one huge page). On Linux the tables therefore take a mapping of their own,
// one 2 MiB page of it asked for as a transparent huge page, which the kernel
// gives when it has one; the object then holds 2 MiB for 258 KiB of tables,
// and each build starts from fresh, zeroed memory (about 0.1 ms). Elsewhere
// they take ordinary memory.
#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(kBulkWords * sizeof(std::uint32_t) <= kHugePage);

// Maps twice the page and keeps the one whole page aligned inside it.
std::uint32_t* allocateTables() {
    void* mapped =
        ::mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    char* const begin = static_cast<char*>(mapped);
    char* const end = begin + 2 * kHugePage;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(begin);
    char* const page = begin + ((kHugePage - address % kHugePage) % kHugePage);
    if (page != begin) {
        ::munmap(begin, static_cast<std::size_t>(page - begin));
    }
    if (page + kHugePage != end) {
        ::munmap(page + kHugePage, static_cast<std::size_t>(end - page) - kHugePage);
    }
    ::madvise(page, kHugePage, MADV_HUGEPAGE);  // advice only: small pages serve as well
    return reinterpret_cast<std::uint32_t*>(page);
}

void releaseTables(std::uint32_t* tables) {
    ::munmap(tables, kHugePage);
}
#else
std::uint32_t* allocateTables() {
    return new std::uint32_t[kBulkWords];
}

void releaseTables(std::uint32_t* tables) {
    delete[] tables;
}
#endif

// Fills the sums from S-boxes 0 and 1: row a holds S0[a] + S1[b] for every b.
// No pointer aliases another, so the rows are vectorised.
void fillSums(const std::uint32_t* __restrict s0, const std::uint32_t* __restrict s1,
              std::uint32_t* __restrict sums) {
    for (std::size_t a = 0; a < 256; ++a) {
        const std::uint32_t high = s0[a];
        std::uint32_t* row = sums + 256 * a;
        for (std::size_t b = 0; b < 256; ++b) {
            row[b] = high + s1[b];
        }
    }
}

// Rounds i + 1 and i + 2 of N blocks; see cryptLanes.
template <std::size_t N, Direction kDirection, typename Tables>
[[gnu::always_inline]] inline void roundPair(const Tables& t, SplitHalves<N>& h, int i) {
    // The right half takes P[i + 1] with this round's result; the left
    // half takes P[i + 2] with the next one's, once this round has read it.
    const WordPair words{t.pWord(pIndex<kDirection>(i + 2)), t.pWord(pIndex<kDirection>(i + 1))};
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        const std::uint32_t input = h.left(j);
        h.xorPair(j, words);
        h.xorRight(j, t.template feistel<N>(input));
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        h.xorLeft(j, t.template feistel<N>(h.right(j)));
    }
}

// Runs the 16 rounds over N independent blocks at once, held in `h`. One
// block alone is bound by the latency of its chain of table loads; N blocks
// in flight fill the load and integer units instead. Each P-array word is
// XORed into a half before that half waits on the round function, so no XOR
// with P lies on a block's critical path.
template <std::size_t N, Direction kDirection, typename Tables>
[[gnu::always_inline]] inline void cryptLanes(const Tables& t, SplitHalves<N>& h) {
    const std::uint32_t first = t.pWord(pIndex<kDirection>(0));
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        h.xorLeft(j, first);
    }
    // A wide group's rounds stay a loop: its body, two rounds of every lane,
    // is long enough already, and unrolled eight times the code ran slower
    // (the engine's ECB over 1 MiB, fourteen lanes: 37.5 against 31.9 cycles
    // a block). The short groups' rounds are unrolled (64 bytes: 45 against
    // 51 cycles a block).
    if constexpr (N > Tables::kShortLanes) {
#pragma GCC unroll 1
        for (int i = 0; i < kRounds; i += 2) {
            roundPair<N, kDirection>(t, h, i);
        }
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < kRounds; i += 2) {
            roundPair<N, kDirection>(t, h, i);
        }
    }
    // The left half now holds P[16]; the halves trade places once more.
    const std::uint32_t last = t.pWord(pIndex<kDirection>(17));
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        h.set(j, h.right(j) ^ last, h.left(j));
    }
}

template <std::size_t N>
using Lanes = std::integral_constant<std::size_t, N>;

// Hands the blocks at `bytes` to `step` in groups of Tables::kLanes, then of
// Tables::kShortLanes, then the last three together, or a pair and a single.
// Three in one group are one chain of latency rather than two: a 17-byte
// token's three blocks took 123 ns as a pair and a single, 79 ns together.
// `step` takes (Lanes<N>, pointer to the group's first block).
template <typename Tables, typename Step>
void inGroups(std::uint8_t* bytes, std::size_t blocks, Step step) {
    constexpr std::size_t kLanes = Tables::kLanes, kShortLanes = Tables::kShortLanes;
    for (; blocks >= kLanes + kShortLanes; blocks -= kLanes, bytes += kLanes * kBlockBytes) {
        step(Lanes<kLanes>{}, bytes);
    }
    for (; blocks >= kShortLanes; blocks -= kShortLanes, bytes += kShortLanes * kBlockBytes) {
        step(Lanes<kShortLanes>{}, bytes);
    }
    if (blocks == 3) {
        step(Lanes<3>{}, bytes);
        return;
    }
    if (blocks >= 2) {
        step(Lanes<2>{}, bytes);
        blocks -= 2;
        bytes += 2 * kBlockBytes;
    }
    if (blocks == 1) {
        step(Lanes<1>{}, bytes);
    }
}

template <Direction kDirection, typename Tables>
void ecb(const Tables& t, std::uint8_t* bytes, std::size_t blocks) {
    inGroups<Tables>(bytes, blocks, [&t](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        SplitHalves<N> h;
        for (std::size_t j = 0; j < N; ++j) {
            h.load(j, at + kBlockBytes * j);
        }
        cryptLanes<N, kDirection>(t, h);
        for (std::size_t j = 0; j < N; ++j) {
            h.store(j, at + kBlockBytes * j);
        }
    });
}

// CBC and CFB encryption feed each cipher block into the next: serial.
template <typename Tables>
void cbcEncrypt(const Tables& t, CipherBlock chain, std::uint8_t* bytes, std::size_t blocks) {
    SplitHalves<1> h;
    h.set(0, chain.left, chain.right);
    for (; blocks > 0; --blocks, bytes += kBlockBytes) {
        h.xorLeft(0, loadBigEndian32(bytes));
        h.xorRight(0, loadBigEndian32(bytes + 4));
        cryptLanes<1, kForward>(t, h);
        h.store(0, bytes);
    }
}

template <typename Tables>
void cfbEncrypt(const Tables& t, CipherBlock chain, std::uint8_t* bytes, std::size_t blocks) {
    SplitHalves<1> h;
    h.set(0, chain.left, chain.right);
    for (; blocks > 0; --blocks, bytes += kBlockBytes) {
        cryptLanes<1, kForward>(t, h);
        h.xorLeft(0, loadBigEndian32(bytes));
        h.xorRight(0, loadBigEndian32(bytes + 4));
        h.store(0, bytes);
    }
}

// The decryptions of CBC and CFB need only cipher blocks, all known at the
// start, so their blocks run side by side. `chain` comes in as the cipher
// block before the group and leaves as the group's last; every other cipher
// block a group needs is read from the buffer before it is overwritten.
template <typename Tables>
void cbcDecrypt(const Tables& t, CipherBlock chain, std::uint8_t* bytes, std::size_t blocks) {
    inGroups<Tables>(bytes, blocks, [&t, &chain](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        SplitHalves<N> h;
        for (std::size_t j = 0; j < N; ++j) {
            h.load(j, at + kBlockBytes * j);
        }
        std::uint8_t before[kBlockBytes];
        blockToBytes(chain, before);
        bytesToBlock(at + kBlockBytes * (N - 1), chain);
        cryptLanes<N, kBackward>(t, h);
        // P = D(C) XOR the C before, the last block first, so that the C
        // before each is still in place.
        for (std::size_t j = N - 1; j > 0; --j) {
            h.store(j, at + kBlockBytes * j, at + kBlockBytes * (j - 1));
        }
        h.store(0, at, before);
    });
}

template <typename Tables>
void cfbDecrypt(const Tables& t, CipherBlock chain, std::uint8_t* bytes, std::size_t blocks) {
    inGroups<Tables>(bytes, blocks, [&t, &chain](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        SplitHalves<N> h;
        h.set(0, chain.left, chain.right);
        for (std::size_t j = 1; j < N; ++j) {
            h.load(j, at + kBlockBytes * (j - 1));
        }
        bytesToBlock(at + kBlockBytes * (N - 1), chain);
        cryptLanes<N, kForward>(t, h);
        for (std::size_t j = 0; j < N; ++j) {  // P = C XOR E(the C before)
            h.store(j, at + kBlockBytes * j, at + kBlockBytes * j);
        }
    });
}

// The buffer operations' choice of mode, for the modes whose blocks are
// independent on this side: every mode when decrypting.
template <typename Tables>
void decryptBlocks(const Tables& t, const CipherBlock& chain, CipherMode mode, std::uint8_t* bytes,
                   std::size_t blocks) {
    switch (mode) {
        case CBC:
            cbcDecrypt(t, chain, bytes, blocks);
            break;
        case CFB:
            cfbDecrypt(t, chain, bytes, blocks);
            break;
        default:  // every other mode value means ECB; see CipherMode
            ecb<kBackward>(t, bytes, blocks);
            break;
    }
}

}  // namespace

bool engineHasCode(EngineCode code) {
    return code == EngineCode::kPortable || (kHasBextrCode && processorHasBmi1());
}

void useEngineCode(EngineCode code) {
    gEngineCode.store(engineHasCode(code) ? code : EngineCode::kPortable,
                      std::memory_order_relaxed);
}

void bytesToBlock(const std::uint8_t* bytes, CipherBlock& block) {
    block.left = loadBigEndian32(bytes);
    block.right = loadBigEndian32(bytes + 4);
}

void blockToBytes(const CipherBlock& block, std::uint8_t* bytes) {
    storeBigEndian32(block.left, bytes);
    storeBigEndian32(block.right, bytes + 4);
}

CBlowfishEngine::CBlowfishEngine(const std::uint8_t* key, std::size_t keyLength,
                                 const CipherBlock& chain)
    : chain_(chain) {
    if (keyLength == 0) {
        throw std::invalid_argument("Incorrect key length");
    }
    const std::size_t used = std::min(keyLength, kMaxKeyBytes);
    std::uint8_t keyCopy[kMaxKeyBytes];
    std::memcpy(keyCopy, key, used);

    std::memcpy(p_, kInitialP, sizeof p_);
    std::memcpy(s_, kInitialS, sizeof s_);
    std::size_t keyIndex = 0;
    for (std::uint32_t& word : p_) {
        word ^= nextKeyWord(keyCopy, used, keyIndex);
    }
    secureWipe(keyCopy, sizeof keyCopy);

    // Each encryption uses the tables as changed by the previous ones.
    CipherBlock block{0, 0};
    for (int i = 0; i < 18; i += 2) {
        encryptBlock(block);
        p_[i] = block.left;
        p_[i + 1] = block.right;
    }
    for (auto& box : s_) {
        for (int i = 0; i < 256; i += 2) {
            encryptBlock(block);
            box[i] = block.left;
            box[i + 1] = block.right;
        }
    }
    secureWipe(&block, sizeof block);
}

CBlowfishEngine::~CBlowfishEngine() {
    secureWipe(p_, sizeof p_);
    secureWipe(s_, sizeof s_);
}

std::uint32_t CBlowfishEngine::roundFunction(std::uint32_t x) const {
    return feistelShortestChain(s_, x);
}

void CBlowfishEngine::encryptBlock(CipherBlock& block) const {
    SplitHalves<1> h;
    h.set(0, block.left, block.right);
    cryptLanes<1, kForward>(EngineTables{p_, s_}, h);
    block = {h.left(0), h.right(0)};
}

void CBlowfishEngine::decryptBlock(CipherBlock& block) const {
    SplitHalves<1> h;
    h.set(0, block.left, block.right);
    cryptLanes<1, kBackward>(EngineTables{p_, s_}, h);
    block = {h.left(0), h.right(0)};
}

void CBlowfishEngine::encryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    const std::size_t blocks = length / kBlockBytes;
    withEngineTables(p_, s_, [&](const auto& tables) {
        switch (mode) {
            case CBC:
                cbcEncrypt(tables, chain_, bytes, blocks);
                break;
            case CFB:
                cfbEncrypt(tables, chain_, bytes, blocks);
                break;
            default:  // every other mode value means ECB; see CipherMode
                ecb<kForward>(tables, bytes, blocks);
                break;
        }
    });
}

void CBlowfishEngine::decryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    withEngineTables(p_, s_, [&](const auto& tables) {
        decryptBlocks(tables, chain_, mode, bytes, length / kBlockBytes);
    });
}

CBlowfishBulk::CBlowfishBulk(const CBlowfishEngine& engine)
    : engine_(engine), tables_(allocateTables()) {
    fillSums(engine.s_[0], engine.s_[1], tables_);
    std::memcpy(tables_ + kS2At, engine.s_[2], sizeof engine.s_[2]);
    std::memcpy(tables_ + kS3At, engine.s_[3], sizeof engine.s_[3]);
    std::memcpy(tables_ + kPAt, engine.p_, sizeof engine.p_);
}

CBlowfishBulk::~CBlowfishBulk() {
    secureWipe(tables_, kBulkWords * sizeof *tables_);
    releaseTables(tables_);
}

void CBlowfishBulk::encryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const {
    if (mode == CBC || mode == CFB || length < kShortestBulkBuffer) {
        engine_.encryptBuffer(bytes, length, mode);
        return;
    }
    checkBufferLength(length);
    ecb<kForward>(CombinedTables{tables_}, bytes, length / kBlockBytes);
}

void CBlowfishBulk::decryptBuffer(std::uint8_t* bytes, std::size_t length, CipherMode mode) const {
    if (length < kShortestBulkBuffer) {
        engine_.decryptBuffer(bytes, length, mode);
        return;
    }
    checkBufferLength(length);
    decryptBlocks(CombinedTables{tables_}, engine_.chain_, mode, bytes, length / kBlockBytes);
}

}  // namespace ostrel
