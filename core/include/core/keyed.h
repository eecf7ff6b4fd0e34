// SPDX-License-Identifier: MIT
// One key's engine, keyed once, and the rules its tokens are read and made
// by: what stands behind a C interface handle, and what a caller that works
// through many records keeps for the run. Immutable once made; any number
// of threads may use one at once, each with its own buffers.
#ifndef OSTREL_CORE_KEYED_H
#define OSTREL_CORE_KEYED_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/key.h"
#include "core/status.h"
#include "core/token.h"
#include "ostrel/blowfish.h"

namespace ostrel {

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

    // ECB in place over `length` bytes, a non-zero multiple of 8.
    void encrypt(std::uint8_t* blocks, std::size_t length) const noexcept;
    void decrypt(std::uint8_t* blocks, std::size_t length) const noexcept;

    // Told that `totalLength` bytes are coming, in pieces: builds the table
    // when they are enough to pay for it, as one buffer that long would.
    void expect(std::size_t totalLength) const noexcept;

    const CBlowfishEngine& engine() const noexcept { return engine_; }

private:
    // The bulk object for a buffer of `length` bytes, or null for the engine.
    const CBlowfishBulk* bulkFor(std::size_t length) const noexcept;

    CBlowfishEngine engine_;
    mutable std::atomic<const CBlowfishBulk*> bulk_{nullptr};
};

class KeyedTokens {
public:
    // Runs the key schedule, once. A lenient handle's class is kAny.
    KeyedTokens(const KeyMaterial& key, Strictness strictness,
                TextClass texts = TextClass::kAny) noexcept;
    // Another handle of the same key and rules, with a key schedule of its
    // own and no table yet (it builds its own when it needs one).
    KeyedTokens(const KeyedTokens& other) noexcept;
    KeyedTokens& operator=(const KeyedTokens&) = delete;

    Strictness strictness() const noexcept { return strictness_; }
    TextClass texts() const noexcept { return texts_; }

    // The cipher and the rules, as the whole calls and records calls take them.
    TokenKey key() const noexcept { return TokenKey(cipher(), strictness_, texts_); }

    // The keyed engine's ECB, for callers that push the blocks of many
    // records through one call. This is the one place that picks how a
    // handle's blocks are encrypted.
    EcbCipher cipher() const noexcept { return EcbCipher(keyed_); }

    // The whole calls of token.h under this key and these rules.
    Status encrypt(const char* text, std::size_t textBytes, char* token, std::size_t capacity,
                   std::size_t* tokenLength) const noexcept;
    Status decrypt(const char* token, std::size_t tokenChars, char* text, std::size_t capacity,
                   std::size_t* textLength) const noexcept;
    Status rekey(const KeyedTokens& to, const char* token, std::size_t tokenChars, char* newToken,
                 std::size_t capacity, std::size_t* newTokenLength) const noexcept;
    // The key check value of this key (keyCheckInto).
    Status keyCheck(char* out, std::size_t capacity, std::size_t* length) const noexcept;

private:
    Strictness strictness_;
    TextClass texts_;
    KeyedEngine keyed_;
};

}  // namespace ostrel

#endif
