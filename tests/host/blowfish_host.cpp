// SPDX-License-Identifier: MIT
// Encrypts a published vector with the installed engine. Exits 0 when right.
#include <ostrel/blowfish.h>

int main() {
    const std::uint8_t key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ostrel::CBlowfishEngine engine(key, sizeof key, ostrel::CipherBlock{0, 0});
    ostrel::CipherBlock block{0x11111111, 0x11111111};
    engine.encryptBlock(block);
    return block.left == 0x61F9C380 && block.right == 0x2281B096 ? 0 : 1;
}
