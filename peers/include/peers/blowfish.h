// SPDX-License-Identifier: MIT
// Blowfish from OpenSSL and libgcrypt: the implementations written apart
// from Ostrel that its tests, benchmark and fuzzer compare the engine with.
//
// Both peers take keys of 1 to 72 bytes where the engine uses the first 56
// alone, so callers cut longer keys to 56 themselves: the peers do not copy
// the engine's rule, they check it.
#ifndef OSTREL_PEERS_BLOWFISH_H
#define OSTREL_PEERS_BLOWFISH_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel::peers {

enum class Mode { kEcb, kCbc, kCfb };
inline constexpr Mode kModes[] = {Mode::kEcb, Mode::kCbc, Mode::kCfb};

inline const char* nameOf(Mode mode) {
    return mode == Mode::kEcb ? "ECB" : mode == Mode::kCbc ? "CBC" : "CFB";
}

enum class Direction { kEncrypt, kDecrypt };

// A peer keyed once for one mode. Every call is a whole message: it starts
// from the chain block given at construction (8 bytes; not read in ECB).
// `size` is a non-zero multiple of 8. Failures of the peer's own throw
// std::runtime_error.
class OpensslBlowfish {
public:
    OpensslBlowfish(Mode mode, const std::uint8_t* key, std::size_t keyLength,
                    const std::uint8_t* iv);
    ~OpensslBlowfish();
    void crypt(Direction direction, std::uint8_t* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class GcryptBlowfish {
public:
    GcryptBlowfish(Mode mode, const std::uint8_t* key, std::size_t keyLength,
                   const std::uint8_t* iv);
    ~GcryptBlowfish();
    void crypt(Direction direction, std::uint8_t* data, std::size_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ostrel::peers

#endif
