// SPDX-License-Identifier: MIT
// Inputs that another thread rewrites while the calls read them, as shared
// memory or a mapped file may be: no call writes past its capacity, a records
// call that its records outgrow says so with its output wiped, and a strict
// call never makes a token that reads back shorter than its text. Each case
// runs for a bounded time; under AddressSanitizer a stray write stops it at
// once, and the guard bytes after each output catch one in any build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/tokens.h"
#include "records_loop.h"

#if defined(__SANITIZE_THREAD__)
#define OSTREL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_UNDER_TSAN 1
#endif
#endif

namespace ostrel::test {
namespace {

using Clock = std::chrono::steady_clock;

const char kKeyText[] = "ChangingInputKeyTextOfThirtyTwo!";
constexpr char kUnwritten = '\x5a';
constexpr std::size_t kGuard = 64;

// The race is the point here, so ThreadSanitizer would report what the test
// is made of.
#ifdef OSTREL_UNDER_TSAN
constexpr bool kUnderTsan = true;
#else
constexpr bool kUnderTsan = false;
#endif
#define SKIP_UNDER_TSAN()                                                  \
    do {                                                                   \
        if (kUnderTsan) {                                                  \
            GTEST_SKIP() << "a deliberate data race, for the other tools"; \
        }                                                                  \
    } while (false)

struct Handle {
    explicit Handle(unsigned flags = 0) {
        EXPECT_EQ(ostrel_tokens_new(&tokens, kKeyText, sizeof kKeyText - 1, flags), OSTREL_OK);
    }
    ~Handle() { ostrel_tokens_free(tokens); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ostrel_tokens* tokens = nullptr;
};

// Writes `a` and `b` over `buffer` in turn until stopped; each write is
// published, so none of them is left out.
class Rewriter {
public:
    Rewriter(std::vector<char>& buffer, std::string a, std::string b)
        : a_(std::move(a)), b_(std::move(b)), thread_([this, &buffer] {
              while (!stop_.load()) {
                  std::copy(a_.begin(), a_.end(), buffer.begin());
                  writes_.fetch_add(1);
                  std::copy(b_.begin(), b_.end(), buffer.begin());
                  writes_.fetch_add(1);
              }
          }) {}
    ~Rewriter() {
        stop_.store(true);
        thread_.join();
    }
    Rewriter(const Rewriter&) = delete;
    Rewriter& operator=(const Rewriter&) = delete;

private:
    const std::string a_;
    const std::string b_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> writes_{0};
    std::thread thread_;
};

std::string repeated(const std::string& piece, std::size_t times) {
    std::string all;
    for (std::size_t i = 0; i < times; ++i) {
        all += piece;
    }
    return all;
}

// For each call, an input measured as one and turned as another: the second
// needs several times the room of the first.
struct Swap {
    const char* name;
    Turn turn;
    std::string little;
    std::string much;
};

TEST(ChangingInput, RecordsNeverWritePastTheirCapacity) {
    SKIP_UNDER_TSAN();
    constexpr std::size_t kBytes = 34816;  // 2 * 17 * 1024
    const Swap swaps[] = {
        {"encrypt, one long text into one-byte texts", Turn::kEncrypt,
         std::string(kBytes - 1, 'a') + '\n', repeated("a\n", kBytes / 2)},
        {"decrypt, one long token into empty records", Turn::kDecrypt,
         std::string(kBytes - 16, '0') + std::string(16, '\n'), std::string(kBytes, '\n')},
        {"rekey, short refusals into whole tokens", Turn::kRekey, repeated("0\n", kBytes / 2),
         repeated(std::string(16, '0') + '\n', kBytes / 17)},
    };
    Handle handle;
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        ASSERT_EQ(swap.little.size(), kBytes);
        ASSERT_EQ(swap.much.size(), kBytes);
        std::vector<char> input(swap.little.begin(), swap.little.end());
        int changed = 0;
        int calls = 0;
        {
            Rewriter rewriter(input, swap.little, swap.much);
            const auto end = Clock::now() + std::chrono::milliseconds(700);
            while (Clock::now() < end) {
                const unsigned flags = calls++ % 2 == 0 ? OSTREL_KEEP_GOING : 0u;
                ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
                std::size_t capacity = 0;
                const int asked = recordsCall(swap.turn, handle.tokens, handle.tokens, input.data(),
                                              kBytes, '\n', flags, nullptr, 0, &capacity, &result);
                if (asked != OSTREL_E_TOO_SMALL) {
                    continue;  // a record that stops the call was in the measured input
                }
                // Exactly the capacity asked for on the heap, and guard bytes after.
                std::unique_ptr<char[]> out(new char[capacity + kGuard]);
                std::fill(out.get(), out.get() + capacity + kGuard, kUnwritten);
                std::size_t length = 12345;
                const int status =
                    recordsCall(swap.turn, handle.tokens, handle.tokens, input.data(), kBytes, '\n',
                                flags, out.get(), capacity, &length, &result);
                ASSERT_TRUE(std::all_of(out.get() + capacity, out.get() + capacity + kGuard,
                                        [](char c) { return c == kUnwritten; }))
                    << "written past the capacity";
                if (status == OSTREL_E_TOO_SMALL) {
                    continue;  // the input had changed before the call measured it
                }
                ASSERT_LE(length, capacity);
                if (status == OSTREL_E_INPUT_CHANGED) {
                    ++changed;
                    EXPECT_EQ(length, 0u);
                    EXPECT_TRUE(std::all_of(out.get(), out.get() + capacity, [](char c) {
                        return c == '\0' || c == kUnwritten;
                    })) << "the output is not wiped";
                }
            }
        }
        std::printf("%s: %d calls, %d saw the input change\n", swap.name, calls, changed);
    }
}

// A text of whole blocks whose last byte turns from a letter into a padding
// count and back: read twice, its check would see the one and its padding
// the other, and the token would read back one byte short.
TEST(ChangingInput, StrictTokensComeBackWhole) {
    SKIP_UNDER_TSAN();
    constexpr std::size_t kBytes = 1 << 16;
    std::string whole(kBytes, 'w');
    std::string padded = whole;
    padded.back() = '\x01';
    Handle handle;
    std::vector<char> text(whole.begin(), whole.end());
    std::vector<char> token(ostrel_token_capacity(kBytes) + kGuard, kUnwritten);
    std::vector<char> back(ostrel_text_capacity(token.size()));
    int made = 0;
    int refused = 0;
    {
        Rewriter rewriter(text, whole, padded);
        const auto end = Clock::now() + std::chrono::milliseconds(700);
        for (int call = 0; Clock::now() < end; ++call) {
            std::size_t length = 0;
            ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
            const std::size_t capacity = ostrel_token_capacity(kBytes);
            std::fill(token.begin(), token.end(), kUnwritten);
            const int status =
                call % 2 == 0 ? ostrel_encrypt(handle.tokens, text.data(), kBytes, token.data(),
                                               capacity, &length)
                              : ostrel_encrypt_records(handle.tokens, text.data(), kBytes, '\n', 0,
                                                       token.data(), capacity, &length, &result);
            if (status == OSTREL_E_NOT_WHOLE) {
                ++refused;
                ASSERT_TRUE(std::all_of(token.begin(), token.end(), [](char c) {
                    return c == '\0' || c == kUnwritten;
                })) << "a refused call left bytes behind";
                continue;
            }
            ASSERT_EQ(status, OSTREL_OK);
            ++made;
            const std::size_t tokenChars = call % 2 == 0 ? length : length - 1;  // the delimiter
            std::size_t textLength = 0;
            ASSERT_EQ(ostrel_decrypt(handle.tokens, token.data(), tokenChars, back.data(),
                                     back.size(), &textLength),
                      OSTREL_OK);
            ASSERT_EQ(textLength, kBytes) << "a token that reads back short, call " << call;
        }
    }
    std::printf("%d tokens made, %d texts refused\n", made, refused);
}

}  // namespace
}  // namespace ostrel::test
