// SPDX-License-Identifier: MIT
// The Lines calls: a whole buffer of newline-separated records in one run of
// the kit's records driver, on the calling thread or on libuv's thread pool.
#ifndef OSTREL_NODE_LINES_H
#define OSTREL_NODE_LINES_H

#include <node_api.h>

#include "kit/kit.h"

namespace ostrel::node {

// (handles..., input, linesBefore) -> [Buffer, the records read], on the
// calling thread. A failing line throws, numbered from linesBefore + 1.
napi_value lines(napi_env env, napi_callback_info info, ostrel_kit_operation operation);

// (handles..., input, threads) -> Promise<Buffer>: the same run on one of
// libuv's threads, the driver's parts on up to `threads` threads.
napi_value linesAsync(napi_env env, napi_callback_info info, ostrel_kit_operation operation);

// (ring, keys, input) -> the census of its token lines, keys + 3 counts as
// ostrel_kit_census gives them, on the calling thread.
napi_value census(napi_env env, napi_callback_info info);

}  // namespace ostrel::node

#endif
