// The size limits end to end, and memory that cannot be had. These tests need
// real address space: sanitizers' shadow memory defeats them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "ostrel/ostrel.h"
#include "core/token.h"
#include "support.h"

namespace ostrel::test {
namespace {

// Bytes the allocator holds for the program, small blocks and mapped ones.
std::size_t heapInUse() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t addressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child whose address space may grow by `headroom` bytes at
// most; the child's exit status is the body's result.
template <typename Body>
int inChildWithHeadroom(std::size_t headroom, Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{addressSpaceBytes() + headroom, RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

constexpr int kPassed = 0, kNoBadAlloc = 1, kLeaked = 2;
constexpr std::size_t kHeadroom = 100u << 20;

template <typename Call>
bool throwsBadAlloc(Call call) {
    try {
        call();
    } catch (const std::bad_alloc&) {
        return true;
    }
    return false;
}

// Under the lowered limit `call` must fail with std::bad_alloc and give back
// all it took. The first failure lets the runtime cache what it learns while
// unwinding, for good, so the heap is compared around a repeat; and what the
// first one took would show as headroom that can no longer be had.
template <typename Call>
int expectBadAllocWithoutLeak(Call call) {
    if (!throwsBadAlloc(call)) {
        return kNoBadAlloc;
    }
    const std::size_t before = heapInUse();
    if (!throwsBadAlloc(call) || heapInUse() != before) {
        return kLeaked;
    }
    void* headroom = std::malloc(kHeadroom - (16u << 20));
    std::free(headroom);
    return headroom != nullptr ? kPassed : kLeaked;
}

TEST(MemoryExhaustion, EncryptAndDecryptThrowBadAllocAndLeakNothing) {
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    // 64 MiB of text: its scratch copy fits in the headroom, its token does not.
    const std::string text(64u << 20, 'x');
    EXPECT_EQ(
        inChildWithHeadroom(
            kHeadroom,
            [&] { return expectBadAllocWithoutLeak([&] { COstrel().encrypt(text.c_str()); }); }),
        kPassed);
    // A 256 MiB token needs a 128 MiB result buffer.
    const std::string token(256u << 20, 'a');
    EXPECT_EQ(
        inChildWithHeadroom(
            kHeadroom,
            [&] { return expectBadAllocWithoutLeak([&] { COstrel().decrypt(token.c_str()); }); }),
        kPassed);
}

TEST(SizeLimitsEndToEnd, TheLargestTextAndTokenAreTakenAndOneMoreIsNot) {
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    COstrel service;
    std::string text(kMaxTextBytes + 1, 'x');
    EXPECT_EQ(failureOf([&] { service.encrypt(text.c_str()); }), "Text is too long");
    text.pop_back();
    char* token = service.encrypt(text.c_str());
    ASSERT_EQ(std::strlen(token), 2 * kMaxTextBytes);
    // The token's buffer has room past its digits: one more character makes
    // the longest token taken, then one more again is refused.
    token[2 * kMaxTextBytes] = '0';
    ASSERT_EQ(std::strlen(token), kMaxTokenChars);
    char* back = service.decrypt(token);
    EXPECT_TRUE(text == back);
    service.freeMemory(back);
    token[kMaxTokenChars] = '0';
    EXPECT_EQ(failureOf([&] { service.decrypt(token); }), "Token is too long");
    service.freeMemory(token);
}

}  // namespace
}  // namespace ostrel::test
