// SPDX-License-Identifier: MIT
// The size limits end to end, and memory that cannot be had. These tests need
// real address space: sanitizers' shadow memory defeats them.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <string_view>

#include "core/keyed.h"
#include "core/token.h"
#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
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

std::string mebibytes(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MiB";
}

// Why this process cannot grow by `bytes` under an outer address-space limit
// (ulimit -v), or "" when it can.
std::string noRoomFor(std::size_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    const std::size_t needed = addressSpaceBytes() + bytes;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) {
        return "";
    }
    return "the address-space limit (ulimit -v) is " + mebibytes(limit.rlim_cur) +
           " and this test needs about " + mebibytes(needed);
}

constexpr int kPassed = 0, kNoBadAlloc = 1, kLeaked = 2, kLimitRefused = 3, kLimitIgnored = 4;
constexpr std::size_t kHeadroom = 100u << 20;

// Whether a mapping of `bytes` can be had now; nothing is touched.
bool canMap(std::size_t bytes) {
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        return false;
    }
    ::munmap(mapping, bytes);
    return true;
}

// Lowers this process's soft address-space limit to `bytes`: kPassed, or
// kLimitRefused when setrlimit fails, or kLimitIgnored when it succeeds
// without effect (qemu-user's setrlimit returns 0 and applies nothing). The
// limit is read back, and a mapping past it must fail, before a test relies
// on it to stop taking the machine's memory.
int lowerAddressSpaceLimit(std::size_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        return kLimitRefused;
    }
    rlimit readBack{};
    ::getrlimit(RLIMIT_AS, &readBack);
    return readBack.rlim_cur == bytes && !canMap(bytes) ? kPassed : kLimitIgnored;
}

// Runs `body` in a child whose address space may grow by `headroom` bytes at
// most; the child's exit status is the body's result, or that of
// lowerAddressSpaceLimit when the limit is not in force. Only the soft limit
// moves: raising the hard one, which an outer ulimit -v sets too, takes
// privileges.
template <typename Body>
int inChildWithHeadroom(std::size_t headroom, Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int limited = lowerAddressSpaceLimit(addressSpaceBytes() + headroom);
        ::_exit(limited == kPassed ? body() : limited);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Why a child of inChildWithHeadroom did not run its body, or "".
std::string notRunBecause(int status) {
    if (status == kLimitRefused) {
        return "setrlimit(RLIMIT_AS) refused a soft limit " + mebibytes(kHeadroom) +
               " above the address space in use; " + noRoomFor(kHeadroom);
    }
    if (status == kLimitIgnored) {
        return "setrlimit(RLIMIT_AS) succeeded but the limit did not take (read back with "
               "getrlimit, or a mapping past it still made): an emulator such as qemu-user "
               "ignores it, and the test would take the machine's memory";
    }
    return "";
}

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
    // 64 MiB of text: its scratch copy fits in the headroom, its token does not.
    // A 256 MiB token needs a 128 MiB result buffer.
    constexpr std::size_t kTextBytes = 64u << 20, kTokenChars = 256u << 20;
    if (const std::string why = noRoomFor(kTextBytes + kTokenChars + kHeadroom); !why.empty()) {
        GTEST_SKIP() << why;
    }
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    const std::string text(kTextBytes, 'x');
    const int encrypted = inChildWithHeadroom(kHeadroom, [&] {
        return expectBadAllocWithoutLeak([&] { COstrel().encrypt(text.c_str()); });
    });
    const std::string token(kTokenChars, 'a');
    const int decrypted = inChildWithHeadroom(kHeadroom, [&] {
        return expectBadAllocWithoutLeak([&] { COstrel().decrypt(token.c_str()); });
    });
    for (const int status : {encrypted, decrypted}) {
        if (const std::string why = notRunBecause(status); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    EXPECT_EQ(encrypted, kPassed);
    EXPECT_EQ(decrypted, kPassed);
}

// Takes every block of `size` bytes and more the heap still gives, chained
// through their first bytes; returns the chain.
void* takeAllMemory() {
    void* chain = nullptr;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{64}}) {
        for (void* block; (block = std::malloc(size)) != nullptr; chain = block) {
            *static_cast<void**>(block) = chain;
        }
    }
    return chain;
}

void giveBack(void* chain) {
    while (chain != nullptr) {
        void* next = *static_cast<void**>(chain);
        std::free(chain);
        chain = next;
    }
}

TEST(MemoryExhaustion, ANewHandleIsOutOfMemoryAndNoThrow) {
    const char key[] = "LimitsTestKeyTextOfThirtyTwoLett";
    const int status = inChildWithHeadroom(kHeadroom, [&] {
        void* taken = takeAllMemory();
        ostrel_tokens* tokens = nullptr;
        const int made = ostrel_tokens_new(&tokens, key, sizeof key - 1, 0);
        giveBack(taken);
        return made == OSTREL_E_NO_MEMORY && tokens == nullptr ? kPassed : kNoBadAlloc;
    });
    if (const std::string why = notRunBecause(status); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(status, kPassed);
}

// A handle builds the bulk object's table on its first long text; without
// memory for it the engine alone makes the same token, and a later call,
// with memory again, builds the table.
TEST(MemoryExhaustion, ALongTextWithoutMemoryForTheTableGetsTheSameToken) {
    const char key[] = "LimitsTestKeyTextOfThirtyTwoLett";
    const std::string text(KeyedEngine::kBuildTableFrom, 'x');
    const std::string expected = TokenCipher(key).encrypt(text);
    const int status = inChildWithHeadroom(kHeadroom, [&] {
        ostrel_tokens* tokens = nullptr;
        if (ostrel_tokens_new(&tokens, key, sizeof key - 1, 0) != OSTREL_OK) {
            return kNoBadAlloc;  // any code but kPassed
        }
        std::string token(ostrel_token_capacity(text.size()), '\0');
        auto sameToken = [&] {
            std::size_t length = 0;
            return ostrel_encrypt(tokens, text.data(), text.size(), token.data(), token.size(),
                                  &length) == OSTREL_OK &&
                   std::string_view(token.data(), length) == expected;
        };
        void* taken = takeAllMemory();
        const bool starved = sameToken();
        giveBack(taken);
        const bool fed = sameToken();
        ostrel_tokens_free(tokens);
        return starved && fed ? kPassed : kNoBadAlloc;
    });
    if (const std::string why = notRunBecause(status); !why.empty()) {
        GTEST_SKIP() << why;
    }
    EXPECT_EQ(status, kPassed);
}

TEST(SizeLimitsEndToEnd, TheLargestTextAndTokenAreTakenAndOneMoreIsNot) {
    // At its peak: the text, the scratch copy of it and the token's buffer of
    // four bytes a byte.
    if (const std::string why = noRoomFor(6 * kMaxTextBytes); !why.empty()) {
        GTEST_SKIP() << why;
    }
    setKeyText("LimitsTestKeyTextOfThirtyTwoLett");
    COstrel service;
    std::string text(kMaxTextBytes + 1, 'x');
    EXPECT_EQ(failureOf([&] { service.encrypt(text.c_str()); }), "Text is too long");
    if constexpr (sizeof(void*) < 8) {
        // The largest text's peak, with a token buffer of 2 GiB in one piece,
        // is more than a 32-bit address space holds. One more token
        // character is refused before any buffer is made.
        text = std::string();
        const std::string overlong(kMaxTokenChars + 1, '0');
        EXPECT_EQ(failureOf([&] { service.decrypt(overlong.c_str()); }), "Token is too long");
        GTEST_SKIP() << "the largest text through COstrel needs about "
                     << mebibytes(6 * kMaxTextBytes)
                     << " of address space, 2 GiB of it in one piece: more than a "
                     << 8 * sizeof(void*) << "-bit address space gives";
    }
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

// The C interface takes the same largest text and token, in caller buffers.
TEST(SizeLimitsEndToEnd, TheCInterfaceTakesTheSameLargestTextAndToken) {
    const std::string key = "LimitsTestKeyTextOfThirtyTwoLett";
    ostrel_tokens* strict = nullptr;
    ostrel_tokens* lenient = nullptr;
    ASSERT_EQ(ostrel_tokens_new(&strict, key.data(), key.size(), 0), OSTREL_OK);
    ASSERT_EQ(ostrel_tokens_new(&lenient, key.data(), key.size(), OSTREL_LENIENT), OSTREL_OK);
    const std::string text(kMaxTextBytes, 'x');
    std::string token(ostrel_token_capacity(kMaxTextBytes), '\0');
    std::size_t length = 0;
    ASSERT_EQ(ostrel_encrypt(strict, text.data(), text.size(), token.data(), token.size(), &length),
              OSTREL_OK);
    ASSERT_EQ(length, 2 * kMaxTextBytes);
    // ECB: every block of the text is the same, and so is its cipher.
    const std::string block = ostrel::TokenCipher(key).encrypt("xxxxxxxx");
    for (std::size_t at = 0; at < length; at += std::size_t{16} << 20) {
        ASSERT_EQ(token.compare(at, 16, block), 0) << at;
    }
    token[length] = '0';  // one more character: the longest token taken
    ASSERT_EQ(token.size(), kMaxTokenChars);
    std::string back(kMaxTextBytes, '\0');
    ASSERT_EQ(ostrel_text_capacity(kMaxTokenChars), back.size() + 1);
    EXPECT_EQ(
        ostrel_decrypt(lenient, token.data(), token.size(), back.data(), back.size() + 1, &length),
        OSTREL_OK);
    EXPECT_TRUE(length == kMaxTextBytes && back == text);
    EXPECT_EQ(
        ostrel_decrypt(strict, token.data(), token.size(), back.data(), back.size() + 1, &length),
        OSTREL_E_TOKEN_LENGTH);
    EXPECT_EQ(ostrel_decrypt(strict, token.data(), token.size() - 1, back.data(), back.size() + 1,
                             &length),
              OSTREL_OK);
    EXPECT_TRUE(length == kMaxTextBytes && back == text);
    ostrel_tokens_free(strict);
    ostrel_tokens_free(lenient);
}

}  // namespace
}  // namespace ostrel::test
