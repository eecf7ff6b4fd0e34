// Independent Blowfish implementations to compare against: OpenSSL's
// low-level BF functions and libgcrypt. Both take keys of up to 72 bytes, so
// callers hand them keys already cut to 56.
#ifndef OSTREL_TESTS_PEERS_H
#define OSTREL_TESTS_PEERS_H

#include <cstdint>
#include <string>

#include "support.h"

namespace ostrel::test {

enum class PeerMode { kEcb, kCbc, kCfb };

// In-place encryption (or decryption) of `data` with a peer; `iv` is 8 bytes.
void opensslCrypt(const Bytes& key, PeerMode mode, const std::uint8_t* iv, Bytes& data,
                  bool encrypt);
void gcryptCrypt(const Bytes& key, PeerMode mode, const std::uint8_t* iv, Bytes& data,
                 bool encrypt);

// The token of `text` under the first 20 bytes of `keyText`, made with
// OpenSSL: padding, ECB and hex written out apart from the library.
std::string opensslToken(const std::string& keyText, const std::string& text);

}  // namespace ostrel::test

#endif
