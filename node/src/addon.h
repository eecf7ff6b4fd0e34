// SPDX-License-Identifier: MIT
// What the addon's parts share: its per-thread state, and checking the
// Node-API calls it makes.
//
// Each Node.js thread (the main one and every worker) loads the addon into an
// environment of its own and gets its own instance data: nothing but the
// compiled code is shared between threads, so handles never cross them.
#ifndef OSTREL_NODE_ADDON_H
#define OSTREL_NODE_ADDON_H

#include <node_api.h>

#include <cstddef>
#include <limits>
#include <memory>

namespace ostrel::node {

// One environment's state, made when the addon loads into it.
struct Addon {
    napi_ref makeError = nullptr;  // the package's error factory (lib/errors.js)
    // The most characters a string can hold in this Node.js
    // (buffer.constants.MAX_STRING_LENGTH).
    size_t longestString = std::numeric_limits<size_t>::max() - 1;
    // The most bytes a Buffer can hold (buffer.constants.MAX_LENGTH).
    size_t largestBuffer = std::numeric_limits<size_t>::max() - 1;
    // Where the synchronous Lines calls write outputs of a few MiB or less,
    // kept from one call to the next; texts are wiped from it after each.
    std::unique_ptr<char[]> scratch;
    size_t scratchSize = 0;
};

// The calling environment's state; null only if the addon was never set up.
Addon* addonOf(napi_env env);

// The calling environment's longestString and largestBuffer.
size_t longestString(napi_env env);
size_t largestBuffer(napi_env env);

// True when `status` is napi_ok. Otherwise makes sure an exception is pending
// (Node-API leaves one for a failing JavaScript call, and none for its own
// failures) and returns false: the callback then returns null.
bool ok(napi_env env, napi_status status);

// Reads exactly `count` arguments of the call into `args` (missing ones are
// undefined).
bool argumentsOf(napi_env env, napi_callback_info info, size_t count, napi_value* args);

// A JavaScript number argument as a size, for counts and line numbers that
// the package computes itself.
bool sizeOf(napi_env env, napi_value value, size_t* size);

}  // namespace ostrel::node

#endif
