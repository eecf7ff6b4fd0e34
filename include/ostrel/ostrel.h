// SPDX-License-Identifier: MIT
// Ostrel: texts to opaque tokens of lowercase hexadecimal digits and back.
//
// A token is the text padded to whole 8-byte blocks and encrypted with
// Blowfish in ECB mode under the deployment's key material, every cipher byte
// written as two lowercase hex digits. Every installation with the same key
// makes and reads the same tokens. Compiles as C++11 and later.
//
// Key setting: the environment variable OSTREL_KEY, read with getenv on every
// call. Its first 20 bytes are the key material; the rest is not used. A host
// must not change its environment (setenv, putenv, unsetenv) while other
// threads may call COstrel: glibc's setenv is not safe against a concurrent
// getenv, and such a host crashes. Set OSTREL_KEY before the threads start,
// or use the C interface (tokens.h), which reads it once, into a handle.
//
// Ownership: encrypt and decrypt return strings allocated by the library.
// Each belongs to the caller, who hands it back to freeMemory exactly once and
// never to free() or delete.
//
// Thread safety: COstrel has no state. Any number of threads may call any
// member at once, on one instance or on several, as long as nothing changes
// the environment meanwhile (see the key setting).
//
// Failures: encrypt and decrypt throw exceptions derived from std::exception
// whose what() is one of these exact messages (checked in this order):
//   "Text is null" / "Token is null"          null argument
//   "Key text is not set"                     OSTREL_KEY missing or empty
//   "Key text is shorter than 20 bytes"
//   "Text is too long" / "Token is too long"  over 536,870,904 text bytes, or
//                                             1,073,741,809 token characters
//   "Incorrect buffer length"                 an empty text, or a token whose
//                                             length is not 16k or 16k + 1
// and std::bad_alloc when memory cannot be had. Nothing leaks on any path.
//
// What decrypt cannot see: tokens carry no integrity check, so a damaged token
// or one made under another key decrypts, without failure, to meaningless
// text. Pairs of characters other than 0-9 and a-f are skipped. A text whose
// length is a multiple of 8 and whose last byte is 1 to 7 comes back shorter:
// those last bytes read as padding.
//
// Windows, 32- and 64-bit: Ostrel.dll serves hosts built with MinGW-w64 (link
// libOstrel.dll.a) and with Microsoft's compiler (link Ostrel.lib). The
// latter catch every failure as std::exception with the message above, or as
// std::bad_alloc, and keep the module loaded while they hold one.
//
// New programs want the C interface (tokens.h): a handle keyed once, strict
// rules that refuse what would be lost, statuses instead of exceptions,
// records and keyrings. COstrel stays as it has always been.
#ifndef OSTREL_OSTREL_H
#define OSTREL_OSTREL_H

#include "ostrel/export.h"

class COstrel {
public:
    // Does nothing: every instance behaves the same.
    OSTREL_API COstrel();
    COstrel(const COstrel&) = default;
    // Copies nothing.
    OSTREL_API COstrel& operator=(const COstrel& other);

    // Returns the token of the zero-terminated `text`: 16 lowercase hex digits
    // per 8-byte block, zero-terminated. Release it with freeMemory.
    OSTREL_API char* encrypt(const char* text);

    // Returns the text of the zero-terminated `token`, zero-terminated.
    // Release it with freeMemory.
    OSTREL_API char* decrypt(const char* token);

    // Releases a string returned by encrypt or decrypt, wiping it first.
    // A null `string` does nothing.
    OSTREL_API void freeMemory(char* string);
};

#endif
