#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes golden-tokens.txt: (key text, text, token) triples for the tests,
and example-token.txt: the one triple of the README's example key and text,
which every program in examples/ prints.

The tokens are computed here, apart from Ostrel's own code: the padding and
the hex form in Python, the Blowfish ECB encryption by libgcrypt through
ctypes. Each line is: key text, TAB, the text in hex, TAB, the token.
"""
import ctypes
import ctypes.util
import random

GCRYCTL_DISABLE_SECMEM = 37
GCRYCTL_INITIALIZATION_FINISHED = 38
GCRY_CIPHER_BLOWFISH = 4
GCRY_CIPHER_MODE_ECB = 1

gcrypt = ctypes.CDLL(ctypes.util.find_library("gcrypt"))
gcrypt.gcry_check_version.restype = ctypes.c_char_p
gcrypt.gcry_check_version(None)
gcrypt.gcry_control(GCRYCTL_DISABLE_SECMEM, 0)
gcrypt.gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0)


def blowfish_ecb(key, data, decrypt=False):
    """libgcrypt's Blowfish in ECB mode over whole blocks of `data`."""
    handle = ctypes.c_void_p()
    assert gcrypt.gcry_cipher_open(ctypes.byref(handle), GCRY_CIPHER_BLOWFISH,
                                   GCRY_CIPHER_MODE_ECB, 0) == 0
    assert gcrypt.gcry_cipher_setkey(handle, key, ctypes.c_size_t(len(key))) == 0
    out = ctypes.create_string_buffer(len(data))
    run = gcrypt.gcry_cipher_decrypt if decrypt else gcrypt.gcry_cipher_encrypt
    assert run(handle, out, ctypes.c_size_t(len(data)), data, ctypes.c_size_t(len(data))) == 0
    gcrypt.gcry_cipher_close(handle)
    return out.raw


def token(key_text, text):
    pad = (8 - len(text) % 8) % 8
    return blowfish_ecb(key_text[:20], text + bytes([pad]) * pad).hex()


def main():
    rng = random.Random(20261222)
    letters = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    keys = [bytes(rng.choice(letters) for _ in range(32)) for _ in range(3)]
    # Differs from the first key only after its 20th byte: the same tokens.
    keys.append(keys[0][:20] + bytes(rng.choice(letters) for _ in range(12)))
    lengths = list(range(1, 73)) + [127, 128, 255, 1000, 4096]
    lines = []
    for key in keys:
        for n in lengths:
            # Any byte but zero; a text of 8k bytes must not end in 1 to 7.
            text = bytearray(rng.randrange(1, 256) for _ in range(n))
            if n % 8 == 0 and 1 <= text[-1] <= 7:
                text[-1] = 0x41
            lines.append("\t".join([key.decode(), text.hex(), token(key, bytes(text))]))
    # Plain texts too, that travel unchanged as command-line arguments.
    for text in [b"Hello, world", b"customer-42@example.org", b"12345678", b"A",
                 b"The quick brown fox jumps over the lazy dog"]:
        lines.append("\t".join([keys[0].decode(), text.hex(), token(keys[0], text)]))
    with open("golden-tokens.txt", "w") as out:
        out.write("\n".join(lines) + "\n")
    example_key, example_text = b"ExampleKeyTextOfThirtyTwoLetters", b"Hello, world"
    with open("example-token.txt", "w") as out:
        out.write("\t".join([example_key.decode(), example_text.hex(),
                             token(example_key, example_text)]) + "\n")


if __name__ == "__main__":
    main()
