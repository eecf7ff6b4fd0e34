// SPDX-License-Identifier: MIT
// Every core calls encrypt and decrypt for ten seconds: a quarter of the
// threads on one shared COstrel, a quarter on their own, and half on one
// shared handle of the C interface; every result must equal a
// single-threaded run, and resident memory must stay flat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "peers/token.h"
#include "support.h"

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDuration = std::chrono::seconds(10);
// 8 MiB, or 8,388,608 bytes: the most that resident memory may grow between the reading after one
// second and the one after the workers end.
constexpr long kAllowedGrowth = 8L << 20;

// The second field of statm counts resident pages, so it is multiplied by the page size: 2,000
// pages of 4,096 bytes give 8,192,000.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

struct Case {
    std::string text;
    std::string token;
};

std::vector<Case> singleThreadedCases() {
    Random random(41);
    std::vector<Case> cases;
    COstrel service;
    for (int i = 0; i < 512; ++i) {
        const Bytes bytes = random.bytes(random.between(1, 300));
        Case c{peers::roundTrippable({bytes.begin(), bytes.end()}), ""};
        char* token = service.encrypt(c.text.c_str());
        // The assignment copies the token into the string, so the service's buffer can be handed
        // back straight after.
        c.token = token;
        service.freeMemory(token);
        cases.push_back(c);
    }
    return cases;
}

TEST(Load, AllCoresForTenSecondsGiveTheSingleThreadedResults) {
    // The key is set before the expected tokens are made and the handle is keyed, so that both
    // work under the same key.
    setKeyText("LoadTestKeyTextOfThirtyTwoLetter");
    const std::vector<Case> cases = singleThreadedCases();
    // hardware_concurrency may return 0 when the count is unknown; at least two threads keep both
    // the shared service and the handle in use.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    COstrel shared;
    ostrel_tokens* handle = nullptr;
    ASSERT_EQ(ostrel_tokens_from_env(&handle, 0), OSTREL_OK);
    std::atomic<long> calls{0}, mismatches{0};
    std::atomic<bool> stop{false};
    // One handle, keyed once, for every thread; each has its own buffers.
    const auto useHandle = [&](std::size_t first) {
        // 300 bytes pad to 304, the next multiple of 8, and hex doubles that to 608; the buffer
        // adds one for the terminator.
        const std::size_t longest = 2 * 304;  // the token of a 300-byte text
        std::vector<char> token(longest + 1), text(ostrel_text_capacity(longest));
        std::size_t length = 0;
        // Threads start at different cases and wrap round after the 512th. Relaxed order is
        // enough, since the flag publishes no other data.
        for (std::size_t i = first; !stop.load(std::memory_order_relaxed); ++i) {
            const Case& c = cases[i % cases.size()];
            const bool made = ostrel_encrypt(handle, c.text.data(), c.text.size(), token.data(),
                                             token.size(), &length) == OSTREL_OK &&
                              c.token == std::string(token.data(), length);
            // Decrypts the expected token, not the one just made, so a wrong encryption can't also
            // spoil this check. The buffer is compared only if the call succeeded.
            const bool read = ostrel_decrypt(handle, c.token.data(), c.token.size(), text.data(),
                                             text.size(), &length) == OSTREL_OK &&
                              c.text == std::string(text.data(), length);
            mismatches += !made || !read;
            calls += 2;
        }
    };
    const auto useService = [&](COstrel& service, std::size_t first) {
        for (std::size_t i = first; !stop.load(std::memory_order_relaxed); ++i) {
            const Case& c = cases[i % cases.size()];
            char* token = service.encrypt(c.text.c_str());
            char* text = service.decrypt(c.token.c_str());
            mismatches += c.token != token || c.text != text;
            service.freeMemory(token);
            service.freeMemory(text);
            calls += 2;
        }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        // The loop changes t, so each thread takes its own copy; what is captured by reference
        // outlives the joins below.
        workers.emplace_back([&, t] {
            COstrel own;
            if (t % 2 == 1) {
                useHandle(t);
            } else {
                // Of eight threads, 1, 3, 5 and 7 use the handle, 0 and 4 the shared service, 2
                // and 6 their own.
                useService(t % 4 == 0 ? shared : own, t);
            }
        });
    }
    const auto start = Clock::now();
    // The first second lets thread stacks and buffers come into being before the baseline is read,
    // so they don't count as growth.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long settled = residentBytes();
    std::this_thread::sleep_until(start + kDuration);
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    const long grown = residentBytes() - settled;
    // The handle is freed only after every worker has been joined, as they use it until then.
    ostrel_tokens_free(handle);
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(grown, kAllowedGrowth) << "resident memory grew by " << grown << " bytes";
    std::printf("%ld calls on %u threads; resident memory grew by %ld KiB\n", calls.load(), threads,
                grown >> 10);
}

}  // namespace
}  // namespace ostrel::test
