// SPDX-License-Identifier: MIT
// The engine on arbitrary keys, chains, modes and lengths: bad lengths are
// refused untouched, decryption inverts encryption, and the results equal
// OpenSSL's (keyed with at most the first 56 key bytes), under each code the
// engine can run. Buffers long enough for the bulk object's table go through
// it too, with the same results.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "cipher/engine_code.h"
#include "ostrel/blowfish.h"
#include "peers/blowfish.h"

namespace {

// The engine takes any int as a mode and runs ECB for every value but CBC
// and CFB; the peer is asked for the mode the engine runs.
ostrel::peers::Mode peerModeOf(int mode) {
    return mode == ostrel::CBC   ? ostrel::peers::Mode::kCbc
           : mode == ostrel::CFB ? ostrel::peers::Mode::kCfb
                                 : ostrel::peers::Mode::kEcb;
}

std::vector<std::uint8_t> openssl(const std::vector<std::uint8_t>& key, int mode,
                                  const std::uint8_t* iv, std::vector<std::uint8_t> data) {
    ostrel::peers::OpensslBlowfish(peerModeOf(mode), key.data(),
                                   std::min<std::size_t>(key.size(), 56), iv)
        .crypt(ostrel::peers::Direction::kEncrypt, data.data(), data.size());
    return data;
}

// The input: byte 0 the key length, byte 1 the mode, bytes 2 to 9 the chain
// block, then the key bytes, then the buffer (any length, so that bad ones
// come too).
constexpr std::size_t kHeaderBytes = 10;
// Key lengths 0 to 80: the empty key (refused), 1 to 56 (used whole), and 57
// to 80 (only the first 56 count), each about as often.
constexpr std::size_t kKeyLengths = 81;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const std::size_t keyLength = data[0] % kKeyLengths;
    // Read signed, -128 to 127: ECB, CBC, CFB and every other value, negative
    // ones included, which must act as ECB.
    const int mode = static_cast<std::int8_t>(data[1]);
    const std::uint8_t* iv = data + 2;
    data += kHeaderBytes;
    size -= kHeaderBytes;
    if (keyLength > size) {
        return 0;
    }
    const std::vector<std::uint8_t> key(data, data + keyLength);
    const std::vector<std::uint8_t> plain(data + keyLength, data + size);
    ostrel::CipherBlock chain;
    ostrel::bytesToBlock(iv, chain);
    try {
        const ostrel::CBlowfishEngine engine(key.data(), key.size(), chain);
        std::vector<std::uint8_t> buffer = plain;
        try {
            engine.encryptBuffer(buffer.data(), buffer.size(), mode);
        } catch (const std::exception& failure) {
            if (std::strcmp(failure.what(), "Incorrect buffer length") != 0 ||
                (!plain.empty() && plain.size() % 8 == 0) || buffer != plain) {
                std::abort();
            }
            return 0;
        }
        if (buffer != openssl(key, mode, iv, plain)) {
            std::abort();
        }
        // Each code the processor can run, both ways, with the same results.
        ostrel::underEachEngineCode([&](ostrel::EngineCode) {
            std::vector<std::uint8_t> again = plain;
            engine.encryptBuffer(again.data(), again.size(), mode);
            if (again != buffer) {
                std::abort();
            }
            engine.decryptBuffer(again.data(), again.size(), mode);
            if (again != plain) {
                std::abort();
            }
        });
        if (plain.size() >= ostrel::CBlowfishBulk::kShortestBulkBuffer) {
            const ostrel::CBlowfishBulk bulk(engine);
            std::vector<std::uint8_t> bulkBuffer = plain;
            bulk.encryptBuffer(bulkBuffer.data(), bulkBuffer.size(), mode);
            if (bulkBuffer != buffer) {
                std::abort();
            }
            bulk.decryptBuffer(bulkBuffer.data(), bulkBuffer.size(), mode);
            if (bulkBuffer != plain) {
                std::abort();
            }
        }
        engine.decryptBuffer(buffer.data(), buffer.size(), mode);
        if (buffer != plain) {
            std::abort();
        }
    } catch (const std::exception& failure) {
        if (keyLength != 0 || std::strcmp(failure.what(), "Incorrect key length") != 0) {
            std::abort();
        }
    }
    return 0;
}
