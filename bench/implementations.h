// SPDX-License-Identifier: MIT
// The Blowfish implementations the benchmark compares, behind one interface.
#ifndef OSTREL_BENCH_IMPLEMENTATIONS_H
#define OSTREL_BENCH_IMPLEMENTATIONS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "peers/blowfish.h"

namespace ostrel::bench {

using peers::Direction;
using peers::Mode;

// One implementation keyed once for one mode; it works in place.
class Cipher {
public:
    virtual ~Cipher() = default;
    virtual void crypt(Direction direction, std::uint8_t* data, std::size_t size) = 0;
};

struct Implementation {
    std::string name;
    // Keys a new cipher for `mode` with `key` and the chaining block `iv` (8 bytes).
    std::unique_ptr<Cipher> (*make)(Mode mode, const std::vector<std::uint8_t>& key,
                                    const std::uint8_t* iv);
    // A key schedule alone, for timing it.
    void (*keySchedule)(const std::vector<std::uint8_t>& key);
    bool ecbOnly = false;  // compared in ECB alone
};

// Ostrel's engine first, then its bulk object, then OpenSSL, libgcrypt,
// Nettle, and Botan (ECB alone) where the benchmark was built with it.
const std::vector<Implementation>& implementations();

}  // namespace ostrel::bench

#endif
