// SPDX-License-Identifier: MIT
// Where a key's blocks meet the cipher: the engine keyed for tokens, a keyed
// engine kept for many calls, and EcbCipher, the one view of either that the
// token calls (core/token.h) encrypt and decrypt through. Nothing here knows
// of tokens, texts or their rules.
#ifndef OSTREL_CORE_ECB_H
#define OSTREL_CORE_ECB_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/key.h"
#include "ostrel/blowfish.h"

namespace ostrel {

// The engine that makes and reads tokens under `key`: its key schedule, with
// a (0, 0) chain block.
CBlowfishEngine tokenEngine(const KeyMaterial& key);

// One key's engine for a caller that keeps it, and the bulk object built
// from it the first time a buffer is long enough to pay for the table even
// when the table has left the cache: kBuildTableFrom bytes. Once built, every
// buffer the bulk object takes goes through it. A key that only meets
// shorter texts never pays for the table: 2 MiB where the kernel gives it a
// huge page (258 KiB otherwise), and a first build of 0.1 to 0.3 ms (a few ms
// when the kernel compacts memory for the page) beside the key schedule's
// 28 us. Any number of threads may use one at once: the first to need the
// table builds it, and if others build one meanwhile, one is kept and the
// rest released. When its memory cannot be had, the engine alone serves the
// call, with the same result, and a later call tries again.
class KeyedEngine {
public:
    // Measured on one core: with the table in the L2 cache the bulk object
    // gains from about 200 bytes on; with it evicted to the L3 cache, ECB
    // over 4 KiB took 14.1 us through the table against the engine's 10.4,
    // and the two met at 16 KiB.
    static constexpr std::size_t kBuildTableFrom = std::size_t{16} << 10;

    explicit KeyedEngine(const KeyMaterial& key) noexcept;
    // The same key schedule, copied, and no table.
    explicit KeyedEngine(const CBlowfishEngine& engine) noexcept;
    ~KeyedEngine();
    KeyedEngine(const KeyedEngine&) = delete;
    KeyedEngine& operator=(const KeyedEngine&) = delete;

    // ECB in place over `length` bytes, a non-zero multiple of 8. Inline,
    // so that the engine's own call is the only one for a short buffer:
    // ostrel_encrypt of a 17-byte text took 45.9 ns this way against 47.0.
    void encrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
        if (const CBlowfishBulk* bulk = bulkFor(length)) {
            bulk->encryptBuffer(blocks, length, ECB);
        } else {
            engine_.encryptBuffer(blocks, length, ECB);
        }
    }
    void decrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
        if (const CBlowfishBulk* bulk = bulkFor(length)) {
            bulk->decryptBuffer(blocks, length, ECB);
        } else {
            engine_.decryptBuffer(blocks, length, ECB);
        }
    }

    // Told that `totalLength` bytes are coming, in pieces: builds the table
    // when they are enough to pay for it, as one buffer that long would.
    void expect(std::size_t totalLength) const noexcept;

    const CBlowfishEngine& engine() const noexcept { return engine_; }

private:
    // The bulk object for a buffer of `length` bytes, or null for the engine.
    const CBlowfishBulk* bulkFor(std::size_t length) const noexcept {
        if (length < CBlowfishBulk::kShortestBulkBuffer) {
            return nullptr;
        }
        const CBlowfishBulk* bulk = bulk_.load(std::memory_order_acquire);
        return bulk != nullptr || length < kBuildTableFrom ? bulk : builtBulk();
    }
    // The bulk object, built for the first buffer long enough to pay for it.
    const CBlowfishBulk* builtBulk() const noexcept;

    CBlowfishEngine engine_;
    mutable std::atomic<const CBlowfishBulk*> bulk_{nullptr};
};

// ECB over whole blocks in place: where a token's blocks meet the cipher.
// `length` is a non-zero multiple of 8. Many records' blocks may go through
// one call, since ECB blocks are independent. Over an engine alone (COstrel's,
// which lives for one call), or over a KeyedEngine, kept for many calls,
// whose long buffers go through the bulk object's table.
class EcbCipher {
public:
    explicit EcbCipher(const CBlowfishEngine& engine) noexcept : engine_(&engine) {}
    explicit EcbCipher(const KeyedEngine& keyed) noexcept : keyed_(&keyed) {}
    void encrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
        keyed_ != nullptr ? keyed_->encrypt(blocks, length)
                          : engine_->encryptBuffer(blocks, length, ECB);
    }
    void decrypt(std::uint8_t* blocks, std::size_t length) const noexcept {
        keyed_ != nullptr ? keyed_->decrypt(blocks, length)
                          : engine_->decryptBuffer(blocks, length, ECB);
    }
    // Says that `totalLength` bytes will come through in pieces, so that a
    // KeyedEngine builds its table for them as for one long buffer.
    void expect(std::size_t totalLength) const noexcept;

private:
    const CBlowfishEngine* engine_ = nullptr;  // one of the two is set
    const KeyedEngine* keyed_ = nullptr;
};

}  // namespace ostrel

#endif
