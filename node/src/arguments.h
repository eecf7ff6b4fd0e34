// SPDX-License-Identifier: MIT
// The addon's arguments: the bytes of texts, tokens and keys, and handles.
// lib/arguments.js checks every argument's type first and throws Node's
// TypeError; the checks here only keep a wrong call from doing harm.
#ifndef OSTREL_NODE_ARGUMENTS_H
#define OSTREL_NODE_ARGUMENTS_H

#include <node_api.h>

#include <cstddef>
#include <memory>

#include "ostrel/tokens.h"

namespace ostrel::node {

// How a string is read: a text or key as its UTF-8; a token as its
// characters, one byte each, any character beyond ASCII (a surrogate pair
// counts as one) read as a byte that is no hex digit, so that the C
// interface counts a token's length in characters and refuses such a
// character as it refuses any other that is no hex digit.
enum class StringAs { kUtf8, kTokenCharacters };

// The bytes of a string (in a copy of the addon's own that is wiped when the
// Bytes go) or of a Uint8Array, Buffers included: read in place, never
// changed, unless its memory is a SharedArrayBuffer, which other threads may
// write while the call runs: that is copied first, so that the call turns
// one reading of it.
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    // False, with an exception pending, for any other value or when the copy
    // cannot be had.
    bool read(napi_env env, napi_value value, StringAs as = StringAs::kUtf8);

    // Never null; a string's copy is followed by a zero byte.
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    bool readUtf8(napi_env env, napi_value value, size_t length);
    bool readCharacters(napi_env env, napi_value value, size_t units);
    bool readTypedArray(napi_env env, napi_value value, bool* done);
    // A copy of `size` bytes and a zero after them, wiped when the Bytes go;
    // null, with the error thrown, when the memory cannot be had.
    char* reserve(napi_env env, size_t size);

    const char* data_ = "";
    size_t size_ = 0;
    char* copy_ = nullptr;  // local_ or heap_, when a copy was made
    size_t copySize_ = 0;
    char local_[256] = {};
    std::unique_ptr<char[]> heap_;
};

// The handle inside an object made by newTokens; null, with a TypeError
// pending, for anything else.
const ostrel_tokens* tokensOf(napi_env env, napi_value value);

// An object that owns `tokens`, which is freed (and so wiped) when the object
// is collected or its environment ends.
napi_value newTokens(napi_env env, ostrel_tokens* tokens);

// The same for keyrings.
const ostrel_keyring* ringOf(napi_env env, napi_value value);
napi_value newRing(napi_env env, ostrel_keyring* ring);

}  // namespace ostrel::node

#endif
