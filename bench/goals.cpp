// SPDX-License-Identifier: MIT
#include "goals.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <unistd.h>

#include "ostrel/blowfish.h"
#include "ostrel/tokens.h"

namespace ostrel::bench {
namespace {

// Registers benchmarks that put Ostrel's calls beside the same work written on OpenSSL, count the
// engine's core cycles per block, and time the command-line tool with one job. registerGoals runs
// none of them: the callbacks run later, so they hold copies of their inputs or read statics. The
// glue callbacks first make a token with Ostrel and afterwards compare the glue's output with it,
// so a difference in format ends in an error instead of a figure. The tool's input files are made
// when its benchmarks first run, and removeGoalFiles deletes them once the runs are over.
constexpr std::size_t kBlockBytes = 8;

std::int64_t perIteration(const benchmark::State& state, std::size_t count) {
    return state.iterations() * static_cast<std::int64_t>(count);
}

// The padded length of a text, as the token format pads it.
std::size_t paddedBytes(std::size_t textBytes) {
    // Rounds up to whole blocks: 17 gives (17 + 7) / 8 * 8 = 24 and 20 also gives 24, while 16
    // stays 16.
    return (textBytes + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
}

// What a user writes on OpenSSL's EVP interface for the same tokens: a
// bf-ecb context keyed once with the key material, padding and hex by hand.
class EvpGlue {
public:
    // The cipher is chosen first, the length is then set on it, and only the next init takes the
    // key, which would otherwise be read at Blowfish's default of 16 bytes. The key goes in as a
    // bare pointer, so keyText must hold at least 20 bytes.
    explicit EvpGlue(const std::string& keyText) : context_(EVP_CIPHER_CTX_new()) {
        // Blowfish is in OpenSSL 3's legacy provider; naming one provider
        // unloads the implicit default, so both are named.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        const auto* key = reinterpret_cast<const unsigned char*>(keyText.data());
        if (context_ == nullptr ||
            EVP_EncryptInit_ex(context_, EVP_bf_ecb(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_key_length(context_, kKeyBytes) != 1 ||
            EVP_EncryptInit_ex(context_, nullptr, nullptr, key, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(context_, 0) != 1) {
            // The destructor does not run for a constructor that throws, so the context is
            // released here; freeing a null one does nothing.
            EVP_CIPHER_CTX_free(context_);
            throw std::runtime_error("OpenSSL has no bf-ecb here");
        }
    }
    ~EvpGlue() { EVP_CIPHER_CTX_free(context_); }
    EvpGlue(const EvpGlue&) = delete;
    EvpGlue& operator=(const EvpGlue&) = delete;

    // Pads `count` texts of `textBytes` bytes each, `stride` bytes apart, into
    // one buffer, encrypts it in one call and writes each token followed by
    // `delimiter` (none for a single text). Returns the characters written.
    std::size_t encrypt(const char* texts, std::size_t textBytes, std::size_t stride,
                        std::size_t count, char delimiter, char* out) {
        const std::size_t padded = paddedBytes(textBytes);
        // The buffer is a member so that its storage is reused: after the first call of a given
        // size, resize allocates nothing inside a timed loop.
        blocks_.resize(padded * count);
        // The pad value is also the number of pad bytes: a 17-byte text gets seven bytes of 7, a
        // 20-byte one four bytes of 4.
        const auto pad = static_cast<std::uint8_t>(padded - textBytes);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* block = blocks_.data() + i * padded;
            std::memcpy(block, texts + i * stride, textBytes);
            std::memset(block + textBytes, pad, pad);
        }
        int written = 0;
        // Encrypts in place. Padding is off and the total is a multiple of 8, so no final call is
        // needed, and ECB carries nothing from one call to the next, so the context can be used
        // again without a new init.
        EVP_EncryptUpdate(context_, blocks_.data(), &written, blocks_.data(),
                          static_cast<int>(blocks_.size()));
        static const char kDigits[] = "0123456789abcdef";
        // With a delimiter, out needs count * (2 * padded + 1) characters, which is 49 for each
        // 20-byte record. No terminating NUL is written.
        char* at = out;
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t b = 0; b < padded; ++b) {
                const std::uint8_t byte = blocks_[i * padded + b];
                *at++ = kDigits[byte >> 4];
                *at++ = kDigits[byte & 0x0F];
            }
            if (delimiter != '\0') {
                *at++ = delimiter;
            }
        }
        return static_cast<std::size_t>(at - out);
    }

private:
    static constexpr int kKeyBytes = 20;
    EVP_CIPHER_CTX* context_;
    std::vector<std::uint8_t> blocks_;
};

// The seed fixes the text from run to run. random() % 94 is 0 to 93, so the characters lie between
// '!' and '~', with no space, newline or NUL among them.
std::string randomText(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string text(size, ' ');
    for (char& c : text) {
        c = static_cast<char>('!' + random() % 94);
    }
    return text;
}

// These 17 bytes pad to 24, so the token has 48 hex digits: the 48 in the decrypt benchmark's
// name, and within the callers' 64-byte buffers.
const std::string& shortText() {
    static const std::string text = randomText(17, 13);
    return text;
}

// The caller owns the handle and must give it to ostrel_tokens_free.
ostrel_tokens* handleFor(const std::string& keyText) {
    ostrel_tokens* tokens = nullptr;
    if (ostrel_tokens_new(&tokens, keyText.data(), keyText.size(), 0) != OSTREL_OK) {
        throw std::runtime_error("no handle");
    }
    return tokens;
}

std::string ostrelToken(const ostrel_tokens* tokens, const std::string& text) {
    std::string token(ostrel_token_capacity(text.size()), '\0');
    std::size_t length = 0;
    if (ostrel_encrypt(tokens, text.data(), text.size(), token.data(), token.size(), &length) !=
        OSTREL_OK) {
        throw std::runtime_error("ostrel_encrypt failed");
    }
    token.resize(length);
    return token;
}

// ostrel_decrypt of a 17-byte text's token, beside
// keyed_once_encrypt/17/ostrel_encrypt.
void registerSingleCalls(const std::string& keyText) {
    benchmark::RegisterBenchmark(
        "keyed_once_decrypt/48/ostrel_decrypt", [keyText](benchmark::State& state) {
            const std::string& text = shortText();
            ostrel_tokens* tokens = handleFor(keyText);
            const std::string token = ostrelToken(tokens, text);
            char back[64];
            std::size_t length = 0;
            for (auto _ : state) {
                benchmark::DoNotOptimize(
                    ostrel_decrypt(tokens, token.data(), token.size(), back, sizeof back, &length));
                benchmark::DoNotOptimize(back);
            }
            ostrel_tokens_free(tokens);
            // Checked once after the loop, so the comparison is not timed; it sees what the last
            // iteration left.
            if (std::string(back, length) != text) {
                state.SkipWithError("the text did not come back");
            }
            state.SetItemsProcessed(state.iterations());
        });
}

// The glue's encryption of the same text, keyed once.
void registerGlueSingle(const std::string& keyText) {
    benchmark::RegisterBenchmark(
        "keyed_once_encrypt/17/OpenSSL_glue", [keyText](benchmark::State& state) {
            const std::string& text = shortText();
            ostrel_tokens* tokens = handleFor(keyText);
            const std::string expected = ostrelToken(tokens, text);
            ostrel_tokens_free(tokens);
            // The glue is keyed with the first 20 bytes alone, while Ostrel's handle took the
            // whole key text; the comparison below holds only if both come to the same key.
            EvpGlue glue(keyText.substr(0, 20));
            char token[64];
            std::size_t length = 0;
            for (auto _ : state) {
                length = glue.encrypt(text.data(), text.size(), 0, 1, '\0', token);
                benchmark::DoNotOptimize(token);
            }
            if (std::string(token, length) != expected) {
                state.SkipWithError("the glue's token differs from Ostrel's");
            }
            state.SetItemsProcessed(state.iterations());
        });
}

// The glue batched over the records that records_encrypt/1000000/Ostrel
// takes: every text padded into one buffer, one EVP call, then hex.
void registerGlueBatch(const std::string& keyText, const RecordTexts& records) {
    benchmark::RegisterBenchmark(
        "records_encrypt/1000000/OpenSSL_glue_batched",
        [keyText, records](benchmark::State& state) {
            const std::string& texts = records.texts();
            ostrel_tokens* tokens = handleFor(keyText);
            const std::string first = ostrelToken(tokens, texts.substr(0, records.recordBytes));
            ostrel_tokens_free(tokens);
            EvpGlue glue(keyText.substr(0, 20));
            std::string out(ostrel_encrypt_records_bound(texts.size()), '\0');
            for (auto _ : state) {
                // The stride is one more than the record, which steps over the '\n' after each
                // text: the record at index 2 starts at byte 42.
                glue.encrypt(texts.data(), records.recordBytes, records.recordBytes + 1,
                             records.count, '\n', out.data());
                benchmark::DoNotOptimize(out.data());
            }
            if (out.compare(0, first.size(), first) != 0) {
                state.SkipWithError("the glue's token differs from Ostrel's");
            }
            state.SetItemsProcessed(perIteration(state, records.count));
        })
        ->Unit(benchmark::kMillisecond);
}

#if defined(__x86_64__) || defined(__i386__)
// The core's clock, measured: a chain of dependent additions takes one core
// cycle each, timed by the time-stamp counter, which counts at a fixed rate
// whatever the core's clock, and by the steady clock. The best of three, as
// anything else that runs only slows the chain.
struct CoreClock {
    // Core cycles in one tick of the counter: 80,000,000 additions that take 60,000,000 ticks give
    // 1.33.
    double cyclesPerTick;
    double gigahertz;
};

// Measured on the first call and then kept. The engine benchmarks ask for it after their timed
// loop, so the measurement is not part of their figures.
const CoreClock& coreClock() {
    static const CoreClock clock = [] {
        CoreClock best{0, 0};
        for (int run = 0; run < 3; ++run) {
            constexpr long kLoops = 10000000;  // of 8 additions each
            unsigned long chain = 0;
            const auto started = std::chrono::steady_clock::now();
            const unsigned long long start = __rdtsc();
            for (long i = 0; i < kLoops; ++i) {
                // The volatile asm with a read-write operand keeps every addition in the program,
                // where a plain loop could be folded into one sum. Each addition needs the result
                // before it, so the core cannot overlap them.
                asm volatile(
                    "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                    "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                    : "+r"(chain));
            }
            const auto ticks = static_cast<double>(__rdtsc() - start);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (8.0 * kLoops / ticks > best.cyclesPerTick) {
                best = {8.0 * kLoops / ticks, 8.0 * kLoops / seconds / 1e9};
            }
        }
        return best;
    }();
    return clock;
}

// The engine's ECB over 1 MiB, each call timed by the time-stamp counter:
// the median call's core cycles per block, as a counter.
void registerEngineCycles(const std::string& keyText) {
    for (const bool encrypting : {true, false}) {
        benchmark::RegisterBenchmark(
            encrypting ? "goal_cycles/ECB_encrypt_1048576/Ostrel"
                       : "goal_cycles/ECB_decrypt_1048576/Ostrel",
            [keyText, encrypting](benchmark::State& state) {
                const auto* key = reinterpret_cast<const std::uint8_t*>(keyText.data());
                const CBlowfishEngine engine(key, 20, CipherBlock{0, 0});
                std::vector<std::uint8_t> buffer(std::size_t{1} << 20, 0x5A);
                std::vector<unsigned long long> ticks;
                for (auto _ : state) {
                    const unsigned long long start = __rdtsc();
                    encrypting ? engine.encryptBuffer(buffer.data(), buffer.size(), ECB)
                               : engine.decryptBuffer(buffer.data(), buffer.size(), ECB);
                    // The counter is read before push_back does its work, so growing the vector is
                    // not in the ticks it stores.
                    ticks.push_back(__rdtsc() - start);
                    benchmark::DoNotOptimize(buffer.data());
                }
                // The median is moved less than a mean by a few interrupted calls. Only the middle
                // element has to be in its place, so a full sort is not needed.
                const auto middle = ticks.begin() + static_cast<std::ptrdiff_t>(ticks.size() / 2);
                std::nth_element(ticks.begin(), middle, ticks.end());
                const double blocks = static_cast<double>(buffer.size() / kBlockBytes);
                // The buffer holds 131,072 blocks, so a median of 1,310,720 ticks at 1.5 cycles a
                // tick is 15 cycles per block.
                state.counters["cycles_per_block"] =
                    static_cast<double>(*middle) * coreClock().cyclesPerTick / blocks;
                state.counters["core_GHz"] = coreClock().gigahertz;
                state.SetBytesProcessed(perIteration(state, buffer.size()));
            });
    }
}
#else
void registerEngineCycles(const std::string&) {}
#endif

// Where a file of the benchmark's own goes: TMPDIR, named for this process.
std::string scratchPath(const char* name) {
    // The process id keeps two runs at once from writing to the same files. removeGoalFiles builds
    // the same names again, which works only within the same process.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/ostrel-bench-" + std::to_string(::getpid()) + "-" +
           name;
}

// The tool on one core over 4 M lines of 20 digits, encrypting them and
// decrypting their tokens, as processes writing to /dev/null.
void registerToolOnOneCore(const std::string& keyText, const std::string& tool) {
    constexpr std::size_t kLines = 4000000;
    static const std::string lines = scratchPath("lines.txt");
    static const std::string tokens = scratchPath("tokens.txt");
    const std::string prefix = "OSTREL_KEY='" + keyText + "' '" + tool + "' ";
    static bool made = false;
    const auto make = [prefix] {
        if (made) {
            return true;
        }
        made = true;
        std::ofstream out(lines, std::ios::binary);
        std::mt19937_64 random(20);
        char line[32];
        for (std::size_t i = 0; i < kLines; ++i) {
            // The remainder is below 10^19, so it has at most 19 digits and is padded with zeros
            // to 20. With the newline and the NUL that is 22 of the 32 bytes.
            std::snprintf(line, sizeof line, "%020llu\n",
                          static_cast<unsigned long long>(random() % 10000000000000000000ull));
            out << line;
        }
        // Closed before the tool starts, so that no lines are still in the stream's buffer when it
        // reads the file.
        out.close();
        return std::system((prefix + "encrypt < '" + lines + "' > '" + tokens + "'").c_str()) == 0;
    };
    for (const bool encrypting : {true, false}) {
        // The work is done in a child process, whose processor time is not this process's own, so
        // the benchmark goes by real time.
        benchmark::RegisterBenchmark(
            encrypting ? "goal_tool/encrypt_j1_4M/Ostrel" : "goal_tool/decrypt_j1_4M/Ostrel",
            [prefix, encrypting, make](benchmark::State& state) {
                if (!make()) {
                    state.SkipWithError("the tool failed to make the tokens");
                    return;
                }
                const std::string command = prefix + (encrypting ? "encrypt" : "decrypt") +
                                            " -j 1 < '" + (encrypting ? lines : tokens) +
                                            "' > /dev/null";
                for (auto _ : state) {
                    if (std::system(command.c_str()) != 0) {
                        state.SkipWithError("the tool failed");
                        break;
                    }
                }
                state.SetItemsProcessed(perIteration(state, kLines));
            })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

void registerGoals(const std::string& keyText, const std::string& tool,
                   const RecordTexts& records) {
    registerEngineCycles(keyText);
    registerSingleCalls(keyText);
    try {
        // A glue is made and dropped at once to learn whether bf-ecb can be had. If the
        // constructor throws, neither glue benchmark is registered, and the tool's benchmarks
        // below still are.
        EvpGlue probe(keyText.substr(0, 20));
        registerGlueSingle(keyText);
        registerGlueBatch(keyText, records);
    } catch (const std::exception& missing) {
        // A peer's absence is no benchmark's error: the figures are left out.
        std::fprintf(stderr, "ostrel-bench: %s (its legacy provider): no glue figures\n",
                     missing.what());
    }
    registerToolOnOneCore(keyText, tool);
}

// The results are ignored, as the files do not exist when the tool's benchmarks were filtered out.
// Call it after the runs, since the callbacks make the files only once.
void removeGoalFiles() {
    std::remove(scratchPath("lines.txt").c_str());
    std::remove(scratchPath("tokens.txt").c_str());
}

}  // namespace ostrel::bench
