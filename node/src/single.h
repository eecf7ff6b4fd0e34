// SPDX-License-Identifier: MIT
// Handles and the single calls: one text or token at a time.
#ifndef OSTREL_NODE_SINGLE_H
#define OSTREL_NODE_SINGLE_H

#include <node_api.h>

#include <cstddef>

#include "arguments.h"
#include "records.h"

namespace ostrel::node {

napi_value open(napi_env env, napi_callback_info info);      // (key, lenient) -> handle
napi_value openEnv(napi_env env, napi_callback_info info);   // (lenient) -> handle
napi_value openFile(napi_env env, napi_callback_info info);  // (path, lenient) -> handle
napi_value encrypt(napi_env env, napi_callback_info info);   // (handle, text) -> string
napi_value decrypt(napi_env env, napi_callback_info info);   // (handle, token) -> Buffer
napi_value rekey(napi_env env, napi_callback_info info);     // (from, to, token) -> string
napi_value keyCheck(napi_env env, napi_callback_info info);  // (handle) -> six hex digits

// How `turn` reads a string: a text as UTF-8, a token as its characters.
StringAs stringAsOf(Turn turn);

// False when the result of `turn` on an input of `inputSize` bytes is a
// string longer than Node's strings can be.
bool resultFits(napi_env env, Turn turn, size_t inputSize);

// The result of `turn` from its bytes: a string, or a Buffer for a text.
napi_value resultOf(napi_env env, Turn turn, const char* data, size_t length);

// The single call of `call.turn` on `input`: its result (a string, or a
// Buffer for a text), or null with its failing status in *status, or null
// with *status OSTREL_OK and an exception pending when Node-API fails.
napi_value turnOne(napi_env env, const RecordsCall& call, const Bytes& input, int* status);

}  // namespace ostrel::node

#endif
