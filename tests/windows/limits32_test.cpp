// SPDX-License-Identifier: MIT
// The size limits on a 32-bit build: the largest text and the next size up,
// and memory that a 32-bit address space cannot give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/token.h"
#include "ostrel/ostrel.h"
#include "support.h"

namespace ostrel::test {
namespace {

static_assert(sizeof(void*) == 4, "these limits are those of 32-bit builds");

TEST(Limits32, OneByteOverTheLimitIsRefusedBeforeAnyAllocation) {
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    std::string text(kMaxTextBytes + 1, 'x');
    try {
        COstrel().encrypt(text.c_str());
        FAIL() << "no failure";
    } catch (const std::length_error& failure) {
        EXPECT_STREQ(failure.what(), "Text is too long");
    }
}

TEST(Limits32, ATextWhoseTokenBufferCannotBeHadThrowsBadAllocAndLeaksNothing) {
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    // Within the limit, but its token buffer of four bytes a byte, 1.5 GiB,
    // is more than a 32-bit process can have beside the text and its copy.
    constexpr std::size_t kSize = std::size_t{384} << 20;
    const std::string text(kSize, 'x');
    // How many more blocks of that size the address space still holds.
    const auto blocksThatFit = [] {
        std::vector<void*> blocks;
        for (void* block; blocks.size() < 8 && (block = std::malloc(kSize)) != nullptr;) {
            blocks.push_back(block);
        }
        for (void* block : blocks) {
            std::free(block);
        }
        return blocks.size();
    };
    const std::size_t before = blocksThatFit();
    ASSERT_GE(before, 1u);
    EXPECT_THROW(COstrel().encrypt(text.c_str()), std::bad_alloc);
    // The scratch copy made before the token buffer was given back.
    EXPECT_EQ(blocksThatFit(), before);
}

}  // namespace
}  // namespace ostrel::test
