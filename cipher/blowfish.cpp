#include "ostrel/blowfish.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "util/wipe.h"

namespace ostrel {
namespace {

#include "blowfish_tables.inc"

constexpr std::size_t kBlockBytes = 8;
constexpr std::size_t kMaxKeyBytes = 56;
constexpr int kRounds = 16;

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

template <std::size_t N>
inline std::uint32_t feistel(SBoxes s, std::uint32_t x) {
    return N == 1 ? feistelShortestChain(s, x) : feistelFewerOps(s, x);
}

enum Direction : bool { kForward = false, kBackward = true };

// Decryption is encryption with the P-array read from the other end.
template <Direction kDirection>
constexpr int pIndex(int i) {
    return kDirection == kBackward ? 17 - i : i;
}

// Runs the 16 rounds over N independent blocks at once, lane j holding the
// halves l[j], r[j]. One block alone is bound by the latency of its chain of
// table loads; N blocks in flight fill the load and integer units instead.
// Each P-array word is XORed into a half before that half waits on the round
// function, so no XOR with P lies on a block's critical path.
template <std::size_t N, Direction kDirection>
[[gnu::always_inline]] inline void cryptLanes(const std::uint32_t* p, SBoxes s,
                                              std::uint32_t (&l)[N], std::uint32_t (&r)[N]) {
    const std::uint32_t first = p[pIndex<kDirection>(0)];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        l[j] ^= first;
    }
#pragma GCC unroll 8
    for (int i = 0; i < kRounds; i += 2) {
        const std::uint32_t odd = p[pIndex<kDirection>(i + 1)];
        const std::uint32_t even = p[pIndex<kDirection>(i + 2)];
#pragma GCC unroll 16
        for (std::size_t j = 0; j < N; ++j) {
            r[j] = (r[j] ^ odd) ^ feistel<N>(s, l[j]);
            l[j] = (l[j] ^ even) ^ feistel<N>(s, r[j]);
        }
    }
    // l[j] now holds P[16]; the halves trade places once more at the end.
    const std::uint32_t last = p[pIndex<kDirection>(17)];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < N; ++j) {
        const std::uint32_t left = r[j] ^ last;
        r[j] = l[j];
        l[j] = left;
    }
}

// Blocks carried through the rounds together where blocks are independent.
// More lanes hide more of each block's latency until x86-64's 16 registers
// run out and spills eat the gain: ECB over 1 MiB ran at 220, 375, 400, 406
// and 345 MB/s with 2, 4, 5, 6 and 8. Short buffers and the end of long ones go four at a time, as
// a six and a two are slower than two fours (8 blocks: 325 against 376 MB/s).
constexpr std::size_t kLanes = 6;
constexpr std::size_t kShortLanes = 4;

template <std::size_t N>
using Lanes = std::integral_constant<std::size_t, N>;

// Hands the blocks at `bytes` to `step` in groups of kLanes, then of
// kShortLanes, then the last three together, or a pair and a single. Three in
// one group are one chain of latency rather than two: a 17-byte token's three
// blocks took 123 ns as a pair and a single, 79 ns together. `step` takes
// (Lanes<N>, pointer to the group's first block).
template <typename Step>
void inGroups(std::uint8_t* bytes, std::size_t blocks, Step step) {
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

template <std::size_t N>
inline void loadBlocks(const std::uint8_t* bytes, std::uint32_t (&l)[N], std::uint32_t (&r)[N]) {
    for (std::size_t j = 0; j < N; ++j) {
        l[j] = loadBigEndian32(bytes + kBlockBytes * j);
        r[j] = loadBigEndian32(bytes + kBlockBytes * j + 4);
    }
}

template <std::size_t N>
inline void storeBlocks(const std::uint32_t (&l)[N], const std::uint32_t (&r)[N],
                        std::uint8_t* bytes) {
    for (std::size_t j = 0; j < N; ++j) {
        storeBigEndian32(l[j], bytes + kBlockBytes * j);
        storeBigEndian32(r[j], bytes + kBlockBytes * j + 4);
    }
}

// Stores N blocks, each XORed with the block before it in (ml, mr).
template <std::size_t N>
inline void storeBlocksXor(const std::uint32_t (&l)[N], const std::uint32_t (&r)[N],
                           const std::uint32_t* ml, const std::uint32_t* mr, std::uint8_t* bytes) {
    for (std::size_t j = 0; j < N; ++j) {
        storeBigEndian32(l[j] ^ ml[j], bytes + kBlockBytes * j);
        storeBigEndian32(r[j] ^ mr[j], bytes + kBlockBytes * j + 4);
    }
}

template <Direction kDirection>
void ecb(const std::uint32_t* p, SBoxes s, std::uint8_t* bytes, std::size_t blocks) {
    inGroups(bytes, blocks, [p, s](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        std::uint32_t l[N], r[N];
        loadBlocks(at, l, r);
        cryptLanes<N, kDirection>(p, s, l, r);
        storeBlocks(l, r, at);
    });
}

// CBC and CFB encryption feed each cipher block into the next: serial.
void cbcEncrypt(const std::uint32_t* p, SBoxes s, CipherBlock chain, std::uint8_t* bytes,
                std::size_t blocks) {
    std::uint32_t l[1] = {chain.left}, r[1] = {chain.right};
    for (; blocks > 0; --blocks, bytes += kBlockBytes) {
        l[0] ^= loadBigEndian32(bytes);
        r[0] ^= loadBigEndian32(bytes + 4);
        cryptLanes<1, kForward>(p, s, l, r);
        storeBigEndian32(l[0], bytes);
        storeBigEndian32(r[0], bytes + 4);
    }
}

void cfbEncrypt(const std::uint32_t* p, SBoxes s, CipherBlock chain, std::uint8_t* bytes,
                std::size_t blocks) {
    std::uint32_t l[1] = {chain.left}, r[1] = {chain.right};
    for (; blocks > 0; --blocks, bytes += kBlockBytes) {
        cryptLanes<1, kForward>(p, s, l, r);
        l[0] ^= loadBigEndian32(bytes);
        r[0] ^= loadBigEndian32(bytes + 4);
        storeBigEndian32(l[0], bytes);
        storeBigEndian32(r[0], bytes + 4);
    }
}

// The decryptions of CBC and CFB need only cipher blocks, all known at the
// start, so their blocks run side by side. `chain` comes in as the cipher
// block before the group and leaves as the group's last.
template <std::size_t N>
inline void blocksBefore(const CipherBlock& chain, const std::uint32_t (&l)[N],
                         const std::uint32_t (&r)[N], std::uint32_t (&pl)[N],
                         std::uint32_t (&pr)[N]) {
    pl[0] = chain.left;
    pr[0] = chain.right;
    for (std::size_t j = 1; j < N; ++j) {
        pl[j] = l[j - 1];
        pr[j] = r[j - 1];
    }
}

void cbcDecrypt(const std::uint32_t* p, SBoxes s, CipherBlock chain, std::uint8_t* bytes,
                std::size_t blocks) {
    inGroups(bytes, blocks, [p, s, &chain](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        std::uint32_t l[N], r[N], pl[N], pr[N];
        loadBlocks(at, l, r);
        blocksBefore(chain, l, r, pl, pr);
        chain = {l[N - 1], r[N - 1]};
        cryptLanes<N, kBackward>(p, s, l, r);
        storeBlocksXor(l, r, pl, pr, at);  // P = D(C) XOR the C before
    });
}

void cfbDecrypt(const std::uint32_t* p, SBoxes s, CipherBlock chain, std::uint8_t* bytes,
                std::size_t blocks) {
    inGroups(bytes, blocks, [p, s, &chain](auto lanes, std::uint8_t* at) {
        constexpr std::size_t N = decltype(lanes)::value;
        std::uint32_t cl[N], cr[N], l[N], r[N];
        loadBlocks(at, cl, cr);
        blocksBefore(chain, cl, cr, l, r);
        chain = {cl[N - 1], cr[N - 1]};
        cryptLanes<N, kForward>(p, s, l, r);
        storeBlocksXor(l, r, cl, cr, at);  // P = C XOR E(the C before)
    });
}

}  // namespace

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
    std::uint32_t l[1] = {block.left};
    std::uint32_t r[1] = {block.right};
    cryptLanes<1, kForward>(p_, s_, l, r);
    block = {l[0], r[0]};
}

void CBlowfishEngine::decryptBlock(CipherBlock& block) const {
    std::uint32_t l[1] = {block.left};
    std::uint32_t r[1] = {block.right};
    cryptLanes<1, kBackward>(p_, s_, l, r);
    block = {l[0], r[0]};
}

void CBlowfishEngine::encryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    const std::size_t blocks = length / kBlockBytes;
    switch (mode) {
        case CBC:
            cbcEncrypt(p_, s_, chain_, bytes, blocks);
            break;
        case CFB:
            cfbEncrypt(p_, s_, chain_, bytes, blocks);
            break;
        default:  // every other mode value means ECB; see CipherMode
            ecb<kForward>(p_, s_, bytes, blocks);
            break;
    }
}

void CBlowfishEngine::decryptBuffer(std::uint8_t* bytes, std::size_t length,
                                    CipherMode mode) const {
    checkBufferLength(length);
    const std::size_t blocks = length / kBlockBytes;
    switch (mode) {
        case CBC:
            cbcDecrypt(p_, s_, chain_, bytes, blocks);
            break;
        case CFB:
            cfbDecrypt(p_, s_, chain_, bytes, blocks);
            break;
        default:  // every other mode value means ECB; see CipherMode
            ecb<kBackward>(p_, s_, bytes, blocks);
            break;
    }
}

}  // namespace ostrel
