// SPDX-License-Identifier: MIT
// Handles, keyrings and the single calls: one text or token at a time.
#ifndef OSTREL_NODE_SINGLE_H
#define OSTREL_NODE_SINGLE_H

#include <node_api.h>

#include <cstddef>

#include "arguments.h"
#include "kit/kit.h"

namespace ostrel::node {

napi_value open(napi_env env, napi_callback_info info);       // (key, flags) -> handle
napi_value openEnv(napi_env env, napi_callback_info info);    // (flags) -> handle
napi_value openFile(napi_env env, napi_callback_info info);   // (path, flags) -> handle
napi_value openRing(napi_env env, napi_callback_info info);   // ([handle, ...]) -> ring
napi_value keyCheck(napi_env env, napi_callback_info info);   // (handle) -> six hex digits
napi_value attribute(napi_env env, napi_callback_info info);  // (ring, token) -> index

// The handles an operation's calls take first: (handle), (from, to) for
// rekey, (ring) for a keyring's.
size_t handlesOf(ostrel_kit_operation operation);

// The kit's call of `operation` with the handles at args[0, handlesOf):
// false, with a TypeError pending, when one is not what it must be.
bool callOf(napi_env env, ostrel_kit_operation operation, const napi_value* args,
            ostrel_kit_call* call);

// (handles..., input) -> the result of `operation`: a string, or a Buffer
// for a text.
napi_value single(napi_env env, napi_callback_info info, ostrel_kit_operation operation);

// How `operation` reads a string: a text as UTF-8, a token as its
// characters.
StringAs stringAsOf(ostrel_kit_operation operation);

// False when the result of `operation` on an input of `inputSize` bytes is
// a string longer than Node's strings can be.
bool resultFits(napi_env env, ostrel_kit_operation operation, size_t inputSize);

// The result of `operation` from its bytes: a string, or a Buffer for a text.
napi_value resultOf(napi_env env, ostrel_kit_operation operation, const char* data, size_t length);

// The single call on `input`: its result, or null with its failing status
// in *status, or null with *status OSTREL_OK and an exception pending when
// Node-API fails.
napi_value turnOne(napi_env env, const ostrel_kit_call& call, const Bytes& input, int* status);

}  // namespace ostrel::node

#endif
