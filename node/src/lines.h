// SPDX-License-Identifier: MIT
// The Lines calls: a whole buffer of newline-separated records in one call,
// on the calling thread or on libuv's thread pool.
#ifndef OSTREL_NODE_LINES_H
#define OSTREL_NODE_LINES_H

#include <node_api.h>

namespace ostrel::node {

// (handle, input, linesBefore) -> [Buffer, the records read]; rekeyLines
// takes (from, to, ...). A failing line throws, numbered from
// linesBefore + 1.
napi_value encryptLines(napi_env env, napi_callback_info info);
napi_value decryptLines(napi_env env, napi_callback_info info);
napi_value rekeyLines(napi_env env, napi_callback_info info);

// (handle, input, parts) -> Promise<Buffer>: the input split at lines into
// at most `parts` parts, each turned on the thread pool.
napi_value encryptLinesAsync(napi_env env, napi_callback_info info);
napi_value decryptLinesAsync(napi_env env, napi_callback_info info);
napi_value rekeyLinesAsync(napi_env env, napi_callback_info info);

}  // namespace ostrel::node

#endif
