// The engine on arbitrary keys, chains, modes and lengths: bad lengths are
// refused untouched, decryption inverts encryption, and the results equal
// OpenSSL's (keyed with at most the first 56 key bytes). Buffers long enough
// for the bulk object's table go through it too, with the same results.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "ostrel/blowfish.h"

namespace {

std::vector<std::uint8_t> openssl(const std::vector<std::uint8_t>& key, int mode,
                                  const std::uint8_t* iv, std::vector<std::uint8_t> data) {
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size() < 56 ? key.size() : 56), key.data());
    std::uint8_t chain[8];
    std::memcpy(chain, iv, 8);
    int used = 0;
    if (mode == ostrel::CBC) {
        BF_cbc_encrypt(data.data(), data.data(), static_cast<long>(data.size()), &schedule, chain,
                       BF_ENCRYPT);
    } else if (mode == ostrel::CFB) {
        BF_cfb64_encrypt(data.data(), data.data(), static_cast<long>(data.size()), &schedule, chain,
                         &used, BF_ENCRYPT);
    } else {
        for (std::size_t i = 0; i < data.size(); i += 8) {
            BF_ecb_encrypt(&data[i], &data[i], &schedule, BF_ENCRYPT);
        }
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) {
        return 0;
    }
    const std::size_t keyLength = data[0] % 81;
    const int mode = static_cast<std::int8_t>(data[1]);
    const std::uint8_t* iv = data + 2;
    data += 10;
    size -= 10;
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
