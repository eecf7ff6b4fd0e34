// SPDX-License-Identifier: MIT
// What 1.1.0's ostrel/blowfish.h gave its types and constants: the engine is
// a static library, so programs hold these in their own code, and they never
// change. The abi.values_of_1_1_0_kept test compiles this file against the
// headers of the tree.
#include <ostrel/blowfish.h>

#include <cstddef>
#include <type_traits>

static_assert(std::is_same_v<ostrel::CipherMode, int>, "CipherMode is int in 1.1.0");
static_assert(ostrel::ECB == 0 && ostrel::CBC == 1 && ostrel::CFB == 2,
              "the modes are 0, 1 and 2 in 1.1.0");
static_assert(sizeof(ostrel::CipherBlock) == 8 && offsetof(ostrel::CipherBlock, left) == 0 &&
                  offsetof(ostrel::CipherBlock, right) == 4,
              "CipherBlock is two 32-bit halves, left first, in 1.1.0");
