// SPDX-License-Identifier: MIT
// The Blowfish engine on its own: the token format built by hand from its
// parts, to show the engine's buffers. The text is padded to whole 8-byte
// blocks (k bytes of value k, 0 <= k <= 7), encrypted in place in ECB mode
// under the key text's first 20 bytes, and written as lowercase hex. Real
// code makes tokens with the C interface, which also refuses what would not
// come back whole; this example prints the same token for the same text.
//
//     c++ -std=c++17 engine.cpp $(pkg-config --cflags --libs ostrel-blowfish) -o engine
//     OSTREL_KEY=ExampleKeyTextOfThirtyTwoLetters ./engine 'Hello, world'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include <ostrel/blowfish.h>

int main(int argc, char** argv) {
    const char* text = argc > 1 ? argv[1] : "Hello, world";
    const char* key = std::getenv("OSTREL_KEY");
    if (key == nullptr || std::strlen(key) < 20) {
        std::fprintf(stderr, "engine: OSTREL_KEY must hold 20 bytes or more\n");
        return 1;
    }
    try {
        const ostrel::CBlowfishEngine engine(reinterpret_cast<const std::uint8_t*>(key), 20,
                                             ostrel::CipherBlock{0, 0});
        const std::size_t length = std::strlen(text);
        const std::size_t pad = (8 - length % 8) % 8;
        std::vector<std::uint8_t> blocks(text, text + length);
        blocks.insert(blocks.end(), pad, static_cast<std::uint8_t>(pad));
        engine.encryptBuffer(blocks.data(), blocks.size(), ostrel::ECB);
        for (const std::uint8_t byte : blocks) {
            std::printf("%02x", byte);
        }
        std::printf("\n");
        engine.decryptBuffer(blocks.data(), blocks.size(), ostrel::ECB);
        return std::memcmp(blocks.data(), text, length) == 0 ? 0 : 1;
    } catch (const std::exception& failure) {  // "Incorrect buffer length", ...
        std::fprintf(stderr, "engine: %s\n", failure.what());
        return 1;
    }
}
