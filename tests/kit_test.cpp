// SPDX-License-Identifier: MIT
// The bindings' kit: its records driver against one records call over the
// whole input, for every operation, at several thread counts and part
// sizes (bound-sized and measured parts), with failures numbered in the
// whole input; its checks; the capacity helper and the wipe.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kit/kit.h"
#include "support.h"

namespace ostrel::test {
namespace {

// Runs the kit's records driver over generated newline-separated records and compares it with a
// single ostrel_kit_run_part call over the same bytes. runDriver and runOnce both put status,
// output, counts and failures into an Outcome, and expectSame compares two of them. The inputs
// come from textsOf, and tokensOf encrypts such texts to give the decrypting and rekeying
// operations something to read. Each test builds its own Keys, whose handles the ostrel_kit_call
// values borrow, so Keys has to outlive the calls. The last two tests cover refusals, a failed
// allocation and the small helpers.
const char kKeyText[] = "KitKeyTextOfThirtyTwoLettersKitK";
const char kNewKeyText[] = "NewKitKeyTextOfThirtyTwoLettersN";

// Owns two token handles and a keyring built from both. Failures here are EXPECTs, so a
// constructor that failed still leaves an object with null or unset handles, and the test goes on.
struct Keys {
    Keys() {
        // Printable texts, so that few tokens read under both keys.
        EXPECT_EQ(ostrel_tokens_new(&tokens, kKeyText, 32, OSTREL_TEXTS_PRINTABLE), OSTREL_OK);
        EXPECT_EQ(ostrel_tokens_new(&next, kNewKeyText, 32, OSTREL_TEXTS_PRINTABLE), OSTREL_OK);
        // The order matters: tokens sits at index 1, so a ring call on a token made with it has to
        // get past next first.
        const ostrel_tokens* handles[] = {next, tokens};
        EXPECT_EQ(ostrel_keyring_new(&ring, handles, 2, 0), OSTREL_OK);
    }
    // The ring goes before the two handles it was built from.
    ~Keys() {
        ostrel_keyring_free(ring);
        ostrel_tokens_free(tokens);
        ostrel_tokens_free(next);
    }
    // A copy would free the same three handles a second time.
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;
    ostrel_tokens* tokens = nullptr;
    ostrel_tokens* next = nullptr;
    ostrel_keyring* ring = nullptr;
};

// The binding's side of the driver: a std::string as the output, filled
// with the string's last byte (the filler) before the run.
char* allocateString(void* context, std::size_t capacity) {
    auto* out = static_cast<std::string*>(context);
    // The filler is passed by value, so it is read before assign replaces the contents. An empty
    // string gets 0x5a, and the string ends up exactly as long as the capacity asked for.
    out->assign(capacity, out->empty() ? '\x5a' : out->back());
    return out->data();
}

// Plays an allocator that is out of memory. The context is ignored, so it may be null.
char* allocateNothing(void*, std::size_t) {
    return nullptr;
}

// The vector holds the failures to compare. result.failures is null in an Outcome from runOnce, so
// read the vector and not that pointer.
struct Outcome {
    int status;
    std::string out;
    ostrel_kit_records result;
    std::vector<ostrel_record_failure> failures;
};

Outcome runDriver(const ostrel_kit_call& call, const std::string& in, unsigned flags,
                  unsigned threads) {
    Outcome run{};
    // Room for eight failures. The vector is cut to the number reported after the run, and
    // result.failed may be larger than eight.
    run.failures.resize(8);
    run.result.failures = run.failures.data();
    run.result.failures_capacity = run.failures.size();
    // Two runs, with different fillers: past the output, a byte the run
    // wrote is wiped (zero in both), one it never wrote is the filler.
    std::string buffer(1, '\x5a');
    std::string again(1, '\xa5');
    char* out = nullptr;
    std::size_t length = 0;
    // The copy takes over the capacity, but needs its own failures array, or both runs would write
    // to one.
    ostrel_kit_records second = run.result;
    std::vector<ostrel_record_failure> secondFailures(run.failures.size());
    second.failures = secondFailures.data();
    char* secondOut = nullptr;
    std::size_t secondLength = 0;
    // The order in which the two runs happen is unspecified, which is fine because they share no
    // output. The assignment inside the macro keeps the status of the run into buffer, the one
    // returned.
    EXPECT_EQ(
        ostrel_kit_run_records(&call, in.data(), in.size(), '\n', flags, threads, allocateString,
                               &again, &secondOut, &secondLength, &second),
        run.status = ostrel_kit_run_records(&call, in.data(), in.size(), '\n', flags, threads,
                                            allocateString, &buffer, &out, &length, &run.result));
    if (out != nullptr) {
        EXPECT_EQ(out, buffer.data());
        EXPECT_EQ(length, secondLength);
        EXPECT_EQ(buffer.size(), again.size());
        // EXPECT_EQ does not stop on unequal sizes, so the shorter buffer bounds the loop.
        for (std::size_t i = length; i < std::min(buffer.size(), again.size()); ++i) {
            // Both buffers are needed: 0x5a in one alone could be filler or data. The pair 0x00,
            // 0x00 is wiped and 0x5a, 0xa5 is untouched, while 0x33, 0x33 is output left behind
            // and fails.
            const bool wiped = buffer[i] == '\0' && again[i] == '\0';
            const bool untouched = buffer[i] == '\x5a' && again[i] == '\xa5';
            if (!wiped && !untouched) {
                ADD_FAILURE() << "byte " << i << " past the output of " << length;
                break;
            }
        }
    }
    // When nothing was allocated, buffer still holds its one filler byte, and a length of 0 drops
    // it.
    run.out = buffer.substr(0, length);
    run.failures.resize(std::min(run.result.failed, run.failures.size()));
    return run;
}

// One records call over the whole input, sized by asking.
Outcome runOnce(const ostrel_kit_call& call, const std::string& in, unsigned flags) {
    Outcome run{};
    run.failures.resize(8);
    ostrel_records_result result{};
    result.size = sizeof result;
    result.failures = run.failures.data();
    result.failures_capacity = run.failures.size();
    std::size_t needed = 0;
    // With no buffer and a capacity of 0, this call reports the size through needed. Any status
    // other than OSTREL_E_TOO_SMALL is final: the second call is skipped and the output stays
    // empty.
    int status =
        ostrel_kit_run_part(&call, in.data(), in.size(), '\n', flags, nullptr, 0, &needed, &result);
    std::size_t length = 0;
    std::string out(status == OSTREL_E_TOO_SMALL ? needed : 1, '\0');
    if (status == OSTREL_E_TOO_SMALL) {
        status = ostrel_kit_run_part(&call, in.data(), in.size(), '\n', flags, out.data(),
                                     out.size(), &length, &result);
    }
    run.status = status;
    run.out = out.substr(0, length);
    // first_status and first_index are not filled in here, so expectSame leaves them out.
    run.result.records = result.records;
    run.result.failed = result.failed;
    run.failures.resize(std::min(result.failed, run.failures.size()));
    return run;
}

// Makes count lines of 1 to longest bytes, each ended by a newline, the last one too.
std::string textsOf(Random& random, std::size_t count, std::size_t longest) {
    std::string texts;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes text = random.bytes(random.between(1, longest), ' ');
        std::string line(text.begin(), text.end());
        for (char& c : line) {
            // The cast matters where char is signed: 0x80 would compare as -128 and slip through
            // as a small value.
            c = c == '\x7f' || static_cast<unsigned char>(c) > 0x7e ? 'x' : c;
        }
        texts += line + '\n';
    }
    return texts;
}

// Encrypts under keys.tokens, so the results suit the single-key calls and the ring alike.
std::string tokensOf(const Keys& keys, const std::string& texts) {
    const ostrel_kit_call encrypt{OSTREL_KIT_ENCRYPT, keys.tokens, nullptr, nullptr};
    Outcome run = runOnce(encrypt, texts, 0);
    EXPECT_EQ(run.status, OSTREL_OK);
    return run.out;
}

void expectSame(const Outcome& driver, const Outcome& once) {
    EXPECT_EQ(driver.status, once.status);
    EXPECT_EQ(driver.out, once.out);
    EXPECT_EQ(driver.result.records, once.result.records);
    EXPECT_EQ(driver.result.failed, once.result.failed);
    // Guards the indexing below. It returns from this helper alone, and the calling test goes on.
    ASSERT_EQ(driver.failures.size(), once.failures.size());
    for (std::size_t i = 0; i < once.failures.size(); ++i) {
        EXPECT_EQ(driver.failures[i].index, once.failures[i].index);
        EXPECT_EQ(driver.failures[i].offset, once.failures[i].offset);
        EXPECT_EQ(driver.failures[i].status, once.failures[i].status);
    }
}

TEST(KitDriver, EqualsOneRecordsCallForEveryOperationAndThreadCount) {
    const Keys keys;
    Random random(20270103);
    // Short records in bound-sized parts, then in measured parts written
    // piece by piece, and long ones in measured parts.
    const std::pair<std::size_t, std::size_t> shapes[] = {{40, 40000}, {40, 200000}, {300000, 12}};
    // With its newline a short record takes at most 41 bytes, so the shapes stay under 1.64 MB,
    // 8.2 MB and about 3.6 MB.
    for (const auto& [longest, count] : shapes) {
        const std::string texts = textsOf(random, count, longest);
        const std::string tokens = tokensOf(keys, texts);
        const ostrel_kit_call calls[] = {
            {OSTREL_KIT_ENCRYPT, keys.tokens, nullptr, nullptr},
            {OSTREL_KIT_DECRYPT, keys.tokens, nullptr, nullptr},
            {OSTREL_KIT_REKEY, keys.tokens, keys.next, nullptr},
            {OSTREL_KIT_RING_DECRYPT, nullptr, nullptr, keys.ring},
            {OSTREL_KIT_RING_REKEY, nullptr, nullptr, keys.ring},
        };
        for (const ostrel_kit_call& call : calls) {
            const std::string& in = call.operation == OSTREL_KIT_ENCRYPT ? texts : tokens;
            // Going on past the few tokens that read under both keys.
            const Outcome once = runOnce(call, in, OSTREL_KEEP_GOING);
            ASSERT_EQ(once.status, OSTREL_OK);
            for (const unsigned threads : {1u, 3u, 8u}) {
                SCOPED_TRACE(testing::Message() << "operation " << call.operation << ", " << threads
                                                << " threads, texts up to " << longest);
                expectSame(runDriver(call, in, OSTREL_KEEP_GOING, threads), once);
            }
        }
    }
}

// Measured: the output asked for is what the records need, to the byte,
// where bound-sized parts would ask 8.5 times the input for encryption.
TEST(KitDriver, MeasuredPartsAskExactlyTheOutputsLength) {
    // The 8.5 comes from the shortest record: one byte and its newline are 2 bytes, and its token
    // of 16 digits and a newline is 17.
    const Keys keys;
    Random random(11);
    const std::string texts = textsOf(random, 40000, 40);
    const ostrel_kit_call encrypt{OSTREL_KIT_ENCRYPT, keys.tokens, nullptr, nullptr};
    const Outcome once = runOnce(encrypt, texts, 0);
    for (const unsigned threads : {1u, 5u}) {
        std::string buffer;
        char* out = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(
            ostrel_kit_run_records(&encrypt, texts.data(), texts.size(), '\n', OSTREL_KIT_MEASURED,
                                   threads, allocateString, &buffer, &out, &length, nullptr),
            OSTREL_OK);
        // allocateString sizes the buffer to the capacity requested, so equality means no spare
        // byte was asked for.
        EXPECT_EQ(buffer.size(), length);
        EXPECT_EQ(buffer, once.out);
    }
}

TEST(KitDriver, NumbersFailuresInTheWholeInput) {
    const Keys keys;
    Random random(7);
    std::string tokens = tokensOf(keys, textsOf(random, 60000, 30));
    // Damage three records far apart, in different parts.
    for (const std::size_t at : {tokens.size() / 5, tokens.size() / 2, tokens.size() - 20}) {
        // Finds the start of the record around at: in "ab\ncd\n" with at 4, rfind gives 2 and the
        // record starts at 3. With no newline before it, npos + 1 wraps to 0, the first record.
        const std::size_t start = tokens.rfind('\n', at) + 1;
        tokens[start] = 'g';
    }
    const ostrel_kit_call decrypt{OSTREL_KIT_DECRYPT, keys.tokens, nullptr, nullptr};
    // Without OSTREL_KEEP_GOING the driver must report the same stop as the single call, even when
    // several threads share the input.
    for (const unsigned flags : {0u, OSTREL_KEEP_GOING}) {
        const Outcome once = runOnce(decrypt, tokens, flags);
        for (const unsigned threads : {1u, 6u}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << ", " << threads << " threads");
            const Outcome driver = runDriver(decrypt, tokens, flags, threads);
            expectSame(driver, once);
            EXPECT_EQ(driver.result.first_status, OSTREL_E_NOT_HEX);
            // front() needs a failure to be present, which the damaged records provide.
            EXPECT_EQ(driver.result.first_index, once.failures.front().index);
        }
    }
}

TEST(KitDriver, RefusesBeforeAnyRecordAndWithoutMemory) {
    const Keys keys;
    const ostrel_kit_call encrypt{OSTREL_KIT_ENCRYPT, keys.tokens, nullptr, nullptr};
    const std::string in = "a\nb\n";
    std::string buffer;
    char* out = nullptr;
    // Starts away from 0, so that the first check below shows the driver cleared it.
    std::size_t length = 7;
    // The records call's own checks, on an empty input too.
    for (const std::string& input : {in, std::string()}) {
        EXPECT_EQ(ostrel_kit_run_records(&encrypt, input.data(), input.size(), 'a', 0, 4,
                                         allocateString, &buffer, &out, &length, nullptr),
                  OSTREL_E_BAD_DELIMITER);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(ostrel_kit_run_records(&encrypt, input.data(), input.size(), '\n', 64u, 4,
                                         allocateString, &buffer, &out, &length, nullptr),
                  OSTREL_E_BAD_FLAGS);
    }
    EXPECT_EQ(ostrel_kit_run_records(&encrypt, in.data(), in.size(), '\n', 0, 4, allocateNothing,
                                     nullptr, &out, &length, nullptr),
              OSTREL_E_NO_MEMORY);
    EXPECT_EQ(ostrel_kit_run_records(nullptr, in.data(), in.size(), '\n', 0, 4, allocateString,
                                     &buffer, &out, &length, nullptr),
              OSTREL_E_NULL_ARGUMENT);
}

TEST(Kit, HelpersAskOneByteForNothingAndWipe) {
    EXPECT_EQ(ostrel_kit_capacity(0), 1u);
    EXPECT_EQ(ostrel_kit_capacity(33), 33u);
    EXPECT_GE(ostrel_kit_usable_cpus(), 1u);
    // sizeof counts the terminator, so seven bytes are wiped and compared.
    char secret[] = "secret";
    ostrel_kit_wipe(secret, sizeof secret);
    EXPECT_EQ(std::string(secret, sizeof secret), std::string(sizeof secret, '\0'));
    ostrel_kit_wipe(nullptr, 0);

    const Keys keys;
    const ostrel_kit_call encrypt{OSTREL_KIT_ENCRYPT, keys.tokens, nullptr, nullptr};
    char token[OSTREL_TOKEN_CAPACITY(5)];
    std::size_t length = 0;
    EXPECT_EQ(ostrel_kit_capacity_of(&encrypt, 5), sizeof token);
    EXPECT_EQ(ostrel_kit_run(&encrypt, "hello", 5, token, sizeof token, &length, nullptr),
              OSTREL_OK);
    // Five bytes fill one 8-byte block, written as 16 hex digits.
    EXPECT_EQ(length, 16u);
    // A keyring's call tells the key's place.
    const ostrel_kit_call ringDecrypt{OSTREL_KIT_RING_DECRYPT, nullptr, nullptr, keys.ring};
    char text[OSTREL_TEXT_CAPACITY(sizeof token - 1)];
    // Starts at a value that is no place in a ring of two, so the 1 below must have been written.
    std::size_t index = 7;
    // length goes in by value as the token's 16 and comes back through the pointer as the text's
    // 5.
    EXPECT_EQ(ostrel_kit_run(&ringDecrypt, token, length, text, sizeof text, &length, &index),
              OSTREL_OK);
    EXPECT_EQ(std::string(text, length), "hello");
    EXPECT_EQ(index, 1u);  // keys.tokens is the ring's second key
}

}  // namespace
}  // namespace ostrel::test
