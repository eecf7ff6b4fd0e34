// SPDX-License-Identifier: MIT
// Making a key text: what `ostrel keygen` writes.
#ifndef OSTREL_TOOLS_KEYGEN_H
#define OSTREL_TOOLS_KEYGEN_H

#include <cstddef>
#include <string>

namespace ostrel::tool {

// The deployed form of a key text: 32 ASCII letters of mixed case, of which
// the first 20 key the cipher (20 * log2(52), about 114 bits).
inline constexpr std::size_t kKeyTextLetters = 32;

// Writes to `letters` kKeyTextLetters letters from [A-Za-z], each drawn from
// the system's random source (randomBytes) by rejection, so that no letter
// is likelier than another. Throws FatalError "cannot make a key: ..." when
// the source fails.
void randomKeyText(char* letters);

// Writes a new key text and a newline to `path`, made exclusively (an
// existing file is refused) with mode 0600, or to standard output when the
// path is empty. Returns the key's key check value. Throws FatalError
// "output 'PATH': ..." on a failure, leaving no file behind.
std::string writeNewKey(const std::string& path);

}  // namespace ostrel::tool

#endif
