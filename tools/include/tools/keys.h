// The key texts of a run, from a variable, a file or an inherited descriptor.
#ifndef OSTREL_TOOLS_KEYS_H
#define OSTREL_TOOLS_KEYS_H

#include <string>

#include "service/key.h"
#include "tools/options.h"

namespace ostrel::tool {

// How messages name a source: "OSTREL_KEY", "key file 'k.txt'",
// "key descriptor 3". Never the key text.
std::string describe(const KeySource& source);

// The key material of `source`. Throws FatalError "SOURCE: MESSAGE".
KeyMaterial loadKey(const KeySource& source);

}  // namespace ostrel::tool

#endif
