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

// The bytes of a string (its UTF-8, in a copy of the addon's own that is
// wiped when the Bytes go) or of a Uint8Array, Buffers included (read in
// place, never changed; it must not change while the call uses it).
class Bytes {
public:
    Bytes() = default;
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes();

    // False, with an exception pending, for any other value or when the copy
    // cannot be had.
    bool read(napi_env env, napi_value value);

    // Never null; a string's copy is followed by a zero byte.
    const char* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const char* data_ = "";
    size_t size_ = 0;
    char* copy_ = nullptr;  // local_ or heap_, when a string was read
    char local_[256] = {};
    std::unique_ptr<char[]> heap_;
};

// The handle inside an object made by newTokens; null, with a TypeError
// pending, for anything else.
const ostrel_tokens* tokensOf(napi_env env, napi_value value);

// An object that owns `tokens`, which is freed (and so wiped) when the object
// is collected or its environment ends.
napi_value newTokens(napi_env env, ostrel_tokens* tokens);

}  // namespace ostrel::node

#endif
