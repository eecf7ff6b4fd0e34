// The Blowfish implementations the benchmark compares, behind one interface.
#ifndef OSTREL_BENCH_PEERS_H
#define OSTREL_BENCH_PEERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::bench {

enum class Mode { kEcb, kCbc, kCfb };

// One implementation keyed once; its buffer operations work in place.
class Cipher {
public:
    virtual ~Cipher() = default;
    virtual void crypt(Mode mode, bool encrypt, std::uint8_t* data, std::size_t size) = 0;
};

struct Implementation {
    std::string name;
    // Keys a new cipher with `key` and the chaining block `iv` (8 bytes).
    std::unique_ptr<Cipher> (*make)(const std::vector<std::uint8_t>& key, const std::uint8_t* iv);
    // A key schedule alone, for timing it.
    void (*keySchedule)(const std::vector<std::uint8_t>& key);
};

// Ostrel's engine first, then its bulk object (whose key schedule includes
// building the table), then OpenSSL, libgcrypt, Nettle.
const std::vector<Implementation>& implementations();

// The token pipeline written on OpenSSL: key schedule, padding, ECB, hex.
std::string opensslEncryptText(const std::uint8_t* key20, const std::string& text);
std::string opensslDecryptToken(const std::uint8_t* key20, const std::string& token);

}  // namespace ostrel::bench

#endif
