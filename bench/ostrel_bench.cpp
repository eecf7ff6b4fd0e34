// SPDX-License-Identifier: MIT
// ostrel-bench: Ostrel's engine, service, codec and tool beside OpenSSL,
// libgcrypt and Nettle, measured in one run on the same buffers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "core/keyed.h"
#include "core/record_cursor.h"
#include "core/token.h"
#include "goals.h"
#include "hex_codec.h"
#include "implementations.h"
#include "ostrel/blowfish.h"
#include "ostrel/ostrel.h"
#include "ostrel/tokens.h"
#include "ostrel/tokens.hpp"
#include "peers/token.h"
#include "ratio_reporter.h"
#include "util/memory.h"

namespace ostrel::bench {
namespace {

// Measures Ostrel at each level, from key schedule and block modes through tokens, hex and record
// calls to the tool, next to other libraries or to a slower way of doing the same. main calls the
// register functions in turn, lets Google Benchmark read its flags, runs what was selected through
// RatioReporter and then removes the goal files. Callbacks run long after registration, so what
// they use is captured by value or lives in a static. Inputs come from fixed seeds, and the large
// ones are built once and shared.
const char kKeyText[] = "BenchmarkKeyTextOfThirtyTwoChars";

// The same seed and size give the same bytes, so each implementation works on equal data. random()
// % 255 + 1 lies between 1 and 255.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random() % 255 + 1);  // no zero: usable as text
    }
    return bytes;
}

std::string randomText(std::size_t size, std::uint32_t seed) {
    const auto bytes = randomBytes(size, seed);
    return peers::roundTrippable({bytes.begin(), bytes.end()});
}

// Google Benchmark's count for `count` items or bytes on every iteration.
std::int64_t perIteration(const benchmark::State& state, std::size_t count) {
    // The cast keeps the product signed, as the library's counters are: 3 iterations over
    // 1,048,576 bytes are 3,145,728.
    return state.iterations() * static_cast<std::int64_t>(count);
}

// The first 20 of the key text's 32 characters. The engines and the OpenSSL peers take these
// bytes, while the token calls take the whole text.
const std::vector<std::uint8_t>& key20() {
    static const std::vector<std::uint8_t> key(kKeyText, kKeyText + 20);
    return key;
}

void registerKeySchedules() {
    // The callback holds impl by reference, which stays valid because implementations() returns a
    // static vector.
    for (const Implementation& impl : implementations()) {
        benchmark::RegisterBenchmark(("key_schedule/" + impl.name).c_str(),
                                     [&impl](benchmark::State& state) {
                                         for (auto _ : state) {
                                             impl.keySchedule(key20());
                                         }
                                         state.SetItemsProcessed(state.iterations());
                                     });
    }
}

// The bulk object's table alone, built from an engine keyed beforehand; its
// wiping and release at the end of its life are timed apart.
void registerBulkTable() {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    benchmark::RegisterBenchmark(
        "bulk_table/build/OstrelBulk",
        [seconds](benchmark::State& state) {
            // Keyed before the loop, so the key schedule is not in the table's figure.
            const CBlowfishEngine engine(key20().data(), key20().size(), CipherBlock{0, 0});
            for (auto _ : state) {
                const auto start = Clock::now();
                auto bulk = std::make_unique<CBlowfishBulk>(engine);
                const auto built = Clock::now();
                // Lets the finished table count as used, so that the compiler cannot drop the
                // building of it.
                benchmark::DoNotOptimize(bulk.get());
                bulk.reset();
                // Only the span from start to built is reported. The reset above lies outside it,
                // and manual timing ignores whatever else an iteration does.
                state.SetIterationTime(seconds(built - start));
            }
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        "bulk_table/wipe/OstrelBulk",
        [seconds](benchmark::State& state) {
            const CBlowfishEngine engine(key20().data(), key20().size(), CipherBlock{0, 0});
            for (auto _ : state) {
                auto bulk = std::make_unique<CBlowfishBulk>(engine);
                benchmark::DoNotOptimize(bulk.get());
                // The clock starts after the table is built, so this figure holds the destructor
                // and the release of the memory alone.
                const auto start = Clock::now();
                bulk.reset();
                state.SetIterationTime(seconds(Clock::now() - start));
            }
        })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

void registerModes() {
    for (const Mode mode : peers::kModes) {
        for (const Direction direction : {Direction::kEncrypt, Direction::kDecrypt}) {
            // Each size is a multiple of the 8-byte block, so no mode meets a partial block.
            for (std::size_t size : {64u, 4096u, 1u << 20}) {
                for (const Implementation& impl : implementations()) {
                    // An implementation compared in ECB alone would throw on being made for
                    // another mode.
                    if (impl.ecbOnly && mode != Mode::kEcb) {
                        continue;
                    }
                    const std::string name =
                        std::string(peers::nameOf(mode)) +
                        (direction == Direction::kEncrypt ? "_encrypt/" : "_decrypt/") +
                        std::to_string(size) + "/" + impl.name;
                    // mode, direction and size are loop variables and are copied; impl refers to
                    // an element of the static table and outlives the loop.
                    benchmark::RegisterBenchmark(
                        name.c_str(), [&impl, mode, direction, size](benchmark::State& state) {
                            const std::uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                            auto cipher = impl.make(mode, key20(), iv);
                            auto buffer = randomBytes(size, 7);
                            for (auto _ : state) {
                                // Works in place, so each iteration takes the last one's output as
                                // its input. Decryption can run on random bytes because the raw
                                // modes check no padding.
                                cipher->crypt(direction, buffer.data(), buffer.size());
                                benchmark::DoNotOptimize(buffer.data());
                            }
                            state.SetBytesProcessed(perIteration(state, size));
                        });
                }
            }
        }
    }
}

// The key variable is set here, during registration, when no benchmark thread is running yet;
// COstrel is given no key in the code below. Each size gets an encrypting and a decrypting pair,
// Ostrel beside OpenSSL.
void registerService() {
    ::setenv("OSTREL_KEY", kKeyText, 1);
    for (std::size_t size : {17u, 1024u, 1u << 20}) {
        const std::string suffix = "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("encrypt" + suffix + "/Ostrel").c_str(),
                                     [size](benchmark::State& state) {
                                         const std::string text = randomText(size, 3);
                                         COstrel service;
                                         for (auto _ : state) {
                                             // The token is released within the timed iteration,
                                             // so allocation and release are both part of the
                                             // cost, as they are for the strings on the OpenSSL
                                             // side.
                                             service.freeMemory(service.encrypt(text.c_str()));
                                         }
                                         state.SetBytesProcessed(perIteration(state, size));
                                     });
        benchmark::RegisterBenchmark(("encrypt" + suffix + "/OpenSSL").c_str(),
                                     [size](benchmark::State& state) {
                                         const std::string text = randomText(size, 3);
                                         for (auto _ : state) {
                                             // The peer gets the raw key on every call and so has
                                             // to key itself each time, which makes it a fair
                                             // match for COstrel.
                                             auto token = peers::opensslToken(key20().data(), text);
                                             benchmark::DoNotOptimize(token.data());
                                         }
                                         state.SetBytesProcessed(perIteration(state, size));
                                     });
        benchmark::RegisterBenchmark(("decrypt" + suffix + "/Ostrel").c_str(),
                                     [size](benchmark::State& state) {
                                         COstrel service;
                                         // The token is made once before the loop, and each
                                         // iteration decrypts that same one. It belongs to this
                                         // callback until freeMemory below.
                                         char* token = service.encrypt(randomText(size, 3).c_str());
                                         for (auto _ : state) {
                                             service.freeMemory(service.decrypt(token));
                                         }
                                         service.freeMemory(token);
                                         state.SetBytesProcessed(perIteration(state, size));
                                     });
        benchmark::RegisterBenchmark(
            ("decrypt" + suffix + "/OpenSSL").c_str(), [size](benchmark::State& state) {
                const std::string token = peers::opensslToken(key20().data(), randomText(size, 3));
                for (auto _ : state) {
                    auto text = peers::opensslText(key20().data(), token);
                    benchmark::DoNotOptimize(text.data());
                }
                state.SetBytesProcessed(perIteration(state, size));
            });
    }
}

// A 17-byte text, three blocks, through the C interface's handle keyed once,
// its C++ face, and COstrel, which keys an engine on every call.
void registerKeyedOnce() {
    // Static, so that the callbacks can use it without a capture after this function has returned.
    static const std::string text = randomText(17, 13);
    benchmark::RegisterBenchmark("keyed_once_encrypt/17/COstrel", [](benchmark::State& state) {
        COstrel service;
        for (auto _ : state) {
            service.freeMemory(service.encrypt(text.c_str()));
        }
        state.SetItemsProcessed(state.iterations());
    });
    benchmark::RegisterBenchmark(
        "keyed_once_encrypt/17/ostrel_encrypt", [](benchmark::State& state) {
            ostrel_tokens* tokens = nullptr;
            // sizeof counts the terminating NUL, so 33 - 1 passes the 32 characters of the key
            // text.
            if (ostrel_tokens_new(&tokens, kKeyText, sizeof kKeyText - 1, 0) != OSTREL_OK) {
                state.SkipWithError("no handle");
                return;
            }
            // 17 bytes pad to 24 and give 48 hex digits, which fit.
            char token[64];
            std::size_t length = 0;
            for (auto _ : state) {
                benchmark::DoNotOptimize(
                    ostrel_encrypt(tokens, text.data(), text.size(), token, sizeof token, &length));
                benchmark::DoNotOptimize(token);
            }
            ostrel_tokens_free(tokens);
            state.SetItemsProcessed(state.iterations());
        });
    benchmark::RegisterBenchmark("keyed_once_encrypt/17/TokenCipher", [](benchmark::State& state) {
        const TokenCipher cipher(kKeyText);
        for (auto _ : state) {
            // The returned string is built and destroyed in each iteration, a cost that the C call
            // above, writing into a fixed array, does not have.
            benchmark::DoNotOptimize(cipher.encrypt(text));
        }
        state.SetItemsProcessed(state.iterations());
    });
}

void registerCodec() {
    constexpr std::int32_t kSize = 1 << 20;
    benchmark::RegisterBenchmark("hex_encode/1048576/Ostrel", [](benchmark::State& state) {
        const auto bytes = randomBytes(kSize, 5);
        for (auto _ : state) {
            // The encoder allocates its result, so the release is timed along with it.
            releaseString(hexEncode(bytes.data(), 0, kSize));
        }
        state.SetBytesProcessed(state.iterations() * kSize);
    });
    benchmark::RegisterBenchmark("hex_decode/1048576/Ostrel", [](benchmark::State& state) {
        const auto bytes = randomBytes(kSize, 5);
        // The digits are made once and owned by this object, and out is allocated before the loop,
        // so only the decoding is timed.
        ZeroedChars text(hexEncode(bytes.data(), 0, kSize));
        std::vector<std::uint8_t> out(kSize);
        for (auto _ : state) {
            benchmark::DoNotOptimize(hexDecode(text.get(), out.data(), 0, 0, kSize));
        }
        state.SetBytesProcessed(state.iterations() * kSize);
    });
}

void registerThreads() {
    // The pointer is kept so that thread counts can be added below. With several threads each one
    // runs the whole callback, so each has its own text and its own COstrel.
    auto* threaded =
        benchmark::RegisterBenchmark("encrypt_threads/1024/Ostrel", [](benchmark::State& state) {
            const std::string text = randomText(1024, 9);
            COstrel service;
            for (auto _ : state) {
                service.freeMemory(service.encrypt(text.c_str()));
            }
            state.SetItemsProcessed(state.iterations());
        });
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    for (int threads : {1, 2, 4, 8}) {
        // Only counts below the number of cores are added here, and the core count itself comes
        // last, so none appears twice: 6 cores give 1, 2, 4 and 6, and 8 cores give 1, 2, 4 and 8.
        if (threads < cores) {
            threaded->Threads(threads);
        }
    }
    // hardware_concurrency may return 0 when the number is unknown, and one thread is used then.
    // Real time is needed for the rate to show what all the threads achieve together.
    threaded->Threads(cores > 0 ? cores : 1)->UseRealTime();
}

// Records for the bulk comparison: short texts, as tokenized in bulk.
constexpr int kBulkRecords = 200000;

// The first call writes the file and later calls only return its path. The stream is destroyed as
// the lambda returns, so the lines are on file before any reader opens it.
const std::string& bulkInputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string file = std::string(dir ? dir : "/tmp") + "/ostrel-bench-records.txt";
        std::ofstream out(file, std::ios::binary);
        std::mt19937 random(11);
        for (int i = 0; i < kBulkRecords; ++i) {
            out << "customer-" << random() << "@example.org\n";
        }
        return file;
    }();
    return path;
}

// The cipher pass of a batch of records, as the tool makes it: the padded
// blocks of every record in one buffer, through one ECB call, under a keyed
// handle (whose table the pass builds) and under the engine alone.
void registerRecordsPass() {
    // Filled when registration reaches this line and not in a benchmark, so the reading and
    // padding are never timed.
    static const std::vector<std::uint8_t> blocks = [] {
        std::ifstream in(bulkInputPath());
        std::vector<std::uint8_t> all;
        for (std::string line; std::getline(in, line);) {
            // The old end is noted before resize, because the new record's blocks start there and
            // the storage may move. blockBytesOf gives the padded size by which the vector grows.
            const std::size_t at = all.size();
            all.resize(at + blockBytesOf(line.size()));
            padText(line.data(), line.size(), all.data() + at);
        }
        return all;
    }();
    static KeyMaterial key;
    key.take(kKeyText, sizeof kKeyText - 1, KeyRules::kStrict);
    // makeCipher returns an owning pointer to anything with a cipher() method, which lets one body
    // time both the keyed handle and the bare engine.
    auto pass = [](const char* name, auto makeCipher) {
        benchmark::RegisterBenchmark(name, [makeCipher](benchmark::State& state) {
            // A copy for each run, since the pass encrypts in place and the shared blocks must
            // stay as they were for the next benchmark.
            std::vector<std::uint8_t> buffer = blocks;
            // The holder stays in scope until after the loop, so the cipher taken from it is never
            // used once its owner is gone.
            auto holder = makeCipher();
            const EcbCipher cipher = holder->cipher();
            for (auto _ : state) {
                cipher.encrypt(buffer.data(), buffer.size());
                benchmark::DoNotOptimize(buffer.data());
            }
            state.SetItemsProcessed(state.iterations() * kBulkRecords);
        });
    };
    struct EngineAlone {
        // Has the same cipher() method as KeyedTokens but goes straight to the engine, so the gap
        // between the two figures is what the table brings.
        CBlowfishEngine engine = tokenEngine(key);
        EcbCipher cipher() const { return EcbCipher(engine); }
    };
    pass("records_pass/200000/Ostrel",
         [] { return std::make_unique<KeyedTokens>(key, Strictness::kStrict); });
    pass("records_pass/200000/Ostrel_without_table",
         [] { return std::make_unique<EngineAlone>(); });
}

// A million records of 20 bytes, newline-delimited: what the records calls
// are measured on, beside a loop of single calls over the same records.
constexpr std::size_t kRecords = 1000000;
// 20 bytes pad to 24, so a token has 48 digits. With their newlines the texts come to 21,000,000
// bytes and the tokens to 49,000,000.
constexpr std::size_t kRecordBytes = 20;

struct RecordSet {
    std::string texts;   // the records, each followed by '\n'
    std::string tokens;  // their tokens, likewise
};

// Built on the first call, at the cost of a million single encryptions, and returned as it is from
// then on. registerRecordParts calls it while registering, so it is ready before any timed loop.
const RecordSet& recordSet() {
    static const RecordSet set = [] {
        RecordSet made;
        std::mt19937 random(23);
        const TokenCipher cipher(kKeyText);
        for (std::size_t i = 0; i < kRecords; ++i) {
            std::string text(kRecordBytes, ' ');
            for (char& c : text) {
                // The characters run from '!' to '~', so a text never contains the '\n' that ends
                // it and each record can be found by its delimiter.
                c = static_cast<char>(' ' + 1 + random() % 94);
            }
            made.texts += text + '\n';
            made.tokens += cipher.encrypt(text) + '\n';
        }
        return made;
    }();
    return set;
}

// Each call takes the whole set, so a run's items are its records.
void recordsBenchmark(const char* name, bool decrypting, bool loop) {
    benchmark::RegisterBenchmark(name, [decrypting, loop](benchmark::State& state) {
        const std::string& in = decrypting ? recordSet().tokens : recordSet().texts;
        ostrel_tokens* tokens = nullptr;
        if (ostrel_tokens_new(&tokens, kKeyText, sizeof kKeyText - 1, 0) != OSTREL_OK) {
            state.SkipWithError("no handle");
            return;
        }
        // Sized once, outside the loop, by the library's own bound for the input. The single-call
        // loop writes into the same buffer, so both ways have the same room.
        std::string out(decrypting ? ostrel_decrypt_records_bound(in.size())
                                   : ostrel_encrypt_records_bound(in.size()),
                        '\0');
        for (auto _ : state) {
            std::size_t length = 0;
            if (!loop) {
                // The first field carries the struct's own size.
                ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
                const int status =
                    decrypting ? ostrel_decrypt_records(tokens, in.data(), in.size(), '\n', 0,
                                                        out.data(), out.size(), &length, &result)
                               : ostrel_encrypt_records(tokens, in.data(), in.size(), '\n', 0,
                                                        out.data(), out.size(), &length, &result);
                if (status != OSTREL_OK) {
                    state.SkipWithError("the records call failed");
                    break;
                }
            } else {
                // What a caller without the records calls writes: find each
                // record, turn it with the single call, add the delimiter.
                for (std::size_t at = 0; at < in.size();) {
                    const char* record = in.data() + at;
                    // Never null here, as each record of the set ends with '\n', the last one
                    // included.
                    const auto* end =
                        static_cast<const char*>(std::memchr(record, '\n', in.size() - at));
                    const std::size_t size = static_cast<std::size_t>(end - record);
                    std::size_t written = 0;
                    const int status =
                        decrypting ? ostrel_decrypt(tokens, record, size, out.data() + length,
                                                    ostrel_text_capacity(size), &written)
                                   : ostrel_encrypt(tokens, record, size, out.data() + length,
                                                    ostrel_token_capacity(size), &written);
                    if (status != OSTREL_OK) {
                        state.SkipWithError("a single call failed");
                        break;
                    }
                    // length is the running end of the output: the next record is written straight
                    // after this one's delimiter.
                    length += written;
                    out[length++] = '\n';
                    // Steps over the record and its newline: 21 bytes for a text, 49 for a token.
                    at += size + 1;
                }
            }
            benchmark::DoNotOptimize(out.data());
        }
        ostrel_tokens_free(tokens);
        state.SetItemsProcessed(perIteration(state, kRecords));
    })->Unit(benchmark::kMillisecond);
}

// Where a record's time goes in ostrel_encrypt_records, each part over the
// whole set alone: finding the records, checking and padding the texts, the
// cipher over their blocks (the handle's table built), the hex encoding.
void registerRecordParts() {
    // Static and filled at registration, so the cipher and hex parts can start from finished
    // blocks without timing the padding.
    static const std::vector<std::uint8_t> blocks = [] {
        const std::string& texts = recordSet().texts;
        std::vector<std::uint8_t> all(kRecords * blockBytesOf(kRecordBytes));
        for (std::size_t i = 0; i < kRecords; ++i) {
            // Texts lie 21 bytes apart, newline included, and their padded blocks 24 bytes apart
            // with nothing between them.
            padText(texts.data() + i * (kRecordBytes + 1), kRecordBytes,
                    all.data() + i * blockBytesOf(kRecordBytes));
        }
        return all;
    }();
    // Each part runs over the whole million records in one iteration, so the parts' figures can be
    // set against each other and against the full call.
    auto part = [](const char* name, auto work) {
        benchmark::RegisterBenchmark(name, [work](benchmark::State& state) {
            for (auto _ : state) {
                work();
            }
            state.SetItemsProcessed(perIteration(state, kRecords));
        })->Unit(benchmark::kMillisecond);
    };
    part("records_part/find/Ostrel", [] {
        const std::string& in = recordSet().texts;
        const RecordsInput input{in.data(), in.size(), '\n', false};
        RecordCursor cursor(input);
        std::size_t found = 0;
        for (std::size_t offset = 0, length = 0; cursor.next(offset, length);) {
            // Summing the lengths, 20,000,000 in all, gives the search a result that is used, so
            // it cannot be optimised away.
            found += length;
        }
        benchmark::DoNotOptimize(found);
    });
    part("records_part/check_and_pad/Ostrel", [] {
        // Static, so the memory is allocated on the first call alone and later iterations time
        // just the checks and the padding.
        static std::vector<std::uint8_t> out(blocks.size());
        const std::string& in = recordSet().texts;
        std::size_t at = 0;
        for (std::size_t i = 0; i < kRecords; ++i) {
            std::size_t padded = 0;
            if (padCheckedText(in.data() + i * (kRecordBytes + 1), kRecordBytes,
                               Strictness::kStrict, TextClass::kAny, out.data() + at,
                               &padded) == Status::kOk) {
                // The output position moves only for a text that passed the checks, so a refused
                // one would leave no gap.
                at += padded;
            }
        }
        benchmark::DoNotOptimize(out.data());
    });
    part("records_part/cipher/Ostrel", [] {
        // The handle is keyed on the first call and kept, so the later iterations time the cipher
        // and not the keying.
        static KeyedTokens keyed(KeyMaterial(kKeyText, sizeof kKeyText - 1), Strictness::kStrict);
        // A copy of its own, since the cipher writes over it; the hex part still reads the
        // untouched blocks.
        static std::vector<std::uint8_t> buffer = blocks;
        keyed.cipher().encrypt(buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    });
    part("records_part/hex/Ostrel", [] {
        // Two digits for each byte: 24,000,000 bytes of blocks give 48,000,000 characters.
        static std::vector<char> digits(2 * blocks.size());
        hexEncodeInto(blocks.data(), blocks.size(), digits.data());
        benchmark::DoNotOptimize(digits.data());
    });
}

// The first flag picks decryption and the second the loop of single calls, so each records call is
// followed by its counterpart over the same input.
void registerRecords() {
    recordsBenchmark("records_encrypt/1000000/Ostrel", false, false);
    recordsBenchmark("records_encrypt/1000000/ostrel_encrypt_loop", false, true);
    recordsBenchmark("records_decrypt/1000000/Ostrel", true, false);
    recordsBenchmark("records_decrypt/1000000/ostrel_decrypt_loop", true, true);
    registerRecordParts();
}

// The record set's texts as tokens under two keys mixed at random, the
// second key's half as a migration left them, and the same under the first
// key alone, as a second run finds them.
const char kOldKeyText[] = "OldKeyTextOfTheBenchmark-0000-ABC";

// Both strings hold the same texts in the same order, and since a token's length does not depend
// on its key, they are equally long.
struct MixedTokens {
    std::string mixed;
    std::string primary;
};

const MixedTokens& mixedTokens() {
    static const MixedTokens set = [] {
        MixedTokens made;
        std::mt19937 random(29);
        const TokenCipher primary(kKeyText);
        const TokenCipher old(kOldKeyText);
        const std::string& texts = recordSet().texts;
        for (std::size_t i = 0; i < kRecords; ++i) {
            const std::string_view text(texts.data() + i * (kRecordBytes + 1), kRecordBytes);
            // An even draw takes the first key and an odd one the second. The seed is fixed, so
            // the mix is the same on every run.
            made.mixed += (random() % 2 == 0 ? primary : old).encrypt(text) + '\n';
            made.primary += primary.encrypt(text) + '\n';
        }
        return made;
    }();
    return set;
}

using RingRecordsCall = int (*)(const ostrel_keyring*, const char*, size_t, char, unsigned, char*,
                                size_t, size_t*, ostrel_records_result*, size_t*);

// A keyring records call over a million 20-byte records, under a ring of
// two printable handles, beside the plain records call of the same turn
// (records_decrypt/1000000/Ostrel, records_rekey/1000000/Ostrel).
void keyringRecordsBenchmark(const char* name, RingRecordsCall call, bool allPrimary) {
    benchmark::RegisterBenchmark(name, [call, allPrimary](benchmark::State& state) {
        // Fetched before the loop, so that building the tokens on first use is not timed.
        const std::string& in = allPrimary ? mixedTokens().primary : mixedTokens().mixed;
        // Null from the start, because the condition below stops at the first failure and the
        // frees that follow still run over both.
        ostrel_tokens* handles[2] = {nullptr, nullptr};
        ostrel_keyring* ring = nullptr;
        if (ostrel_tokens_new(&handles[0], kKeyText, sizeof kKeyText - 1, OSTREL_TEXTS_PRINTABLE) !=
                OSTREL_OK ||
            ostrel_tokens_new(&handles[1], kOldKeyText, sizeof kOldKeyText - 1,
                              OSTREL_TEXTS_PRINTABLE) != OSTREL_OK ||
            ostrel_keyring_new(&ring, handles, 2, 0) != OSTREL_OK) {
            // An error reported before the loop gives it no iterations, so control passes on to
            // the frees and nothing leaks.
            state.SkipWithError("no ring");
        }
        // Released as soon as the ring exists; the loop then uses the ring alone, so the ring has
        // to keep what it needs of them.
        ostrel_tokens_free(handles[0]);
        ostrel_tokens_free(handles[1]);
        // One bound serves both kinds of call that come through here, rekeying and decrypting.
        std::string out(ostrel_rekey_records_bound(in.size()), '\0');
        std::size_t sizes[5];
        for (auto _ : state) {
            std::size_t length = 0;
            ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
            if (call(ring, in.data(), in.size(), '\n', OSTREL_KEEP_GOING | OSTREL_KEEP_INPUT,
                     out.data(), out.size(), &length, &result, sizes) != OSTREL_OK) {
                state.SkipWithError("the records call failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        ostrel_keyring_free(ring);
        state.SetItemsProcessed(perIteration(state, kRecords));
    })->Unit(benchmark::kMillisecond);
}

void registerKeyringRecords() {
    benchmark::RegisterBenchmark("records_rekey/1000000/Ostrel", [](benchmark::State& state) {
        // All tokens are under the first key, which is what from is keyed with. This is the plain
        // call that the keyring's rekeying is set beside.
        const std::string& in = mixedTokens().primary;
        ostrel_tokens* from = nullptr;
        ostrel_tokens* to = nullptr;
        if (ostrel_tokens_new(&from, kKeyText, sizeof kKeyText - 1, 0) != OSTREL_OK ||
            ostrel_tokens_new(&to, kOldKeyText, sizeof kOldKeyText - 1, 0) != OSTREL_OK) {
            state.SkipWithError("no handles");
        }
        std::string out(ostrel_rekey_records_bound(in.size()), '\0');
        for (auto _ : state) {
            std::size_t length = 0;
            ostrel_records_result result{sizeof result, nullptr, 0, 0, 0};
            if (ostrel_rekey_records(from, to, in.data(), in.size(), '\n', 0, out.data(),
                                     out.size(), &length, &result) != OSTREL_OK) {
                state.SkipWithError("the records call failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
        ostrel_tokens_free(from);
        ostrel_tokens_free(to);
        state.SetItemsProcessed(perIteration(state, kRecords));
    })->Unit(benchmark::kMillisecond);
    // False takes the tokens under mixed keys, and true those already under the first key, where a
    // second run has nothing left to convert.
    keyringRecordsBenchmark("records_rekey/1000000/keyring_mixed", ostrel_keyring_rekey_records,
                            false);
    keyringRecordsBenchmark("records_rekey/1000000/keyring_second_run",
                            ostrel_keyring_rekey_records, true);
    keyringRecordsBenchmark("records_decrypt/1000000/keyring_mixed", ostrel_keyring_decrypt_records,
                            false);
}

void registerTool() {
    benchmark::RegisterBenchmark(
        "tool_bulk/records/Ostrel",
        [](benchmark::State& state) {
            // The key is set for this one command, the input comes from the shared records file,
            // and the output is thrown away, so no disk writing is timed.
            const std::string command = std::string("OSTREL_KEY=") + kKeyText + " '" + OSTREL_TOOL +
                                        "' encrypt < '" + bulkInputPath() + "' > /dev/null";
            for (auto _ : state) {
                if (std::system(command.c_str()) != 0) {
                    state.SkipWithError("the tool failed");
                    break;
                }
            }
            state.SetItemsProcessed(state.iterations() * kBulkRecords);
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("tool_bulk/records/COstrel_per_record",
                                 [](benchmark::State& state) {
                                     std::ifstream in(bulkInputPath());
                                     std::vector<std::string> records;
                                     // Stops at 2000 records to keep an iteration short. The size
                                     // is tested before getline, so no line is read and then
                                     // dropped.
                                     for (std::string line;
                                          records.size() < 2000 && std::getline(in, line);) {
                                         records.push_back(line);
                                     }
                                     COstrel service;
                                     for (auto _ : state) {
                                         for (const std::string& record : records) {
                                             service.freeMemory(service.encrypt(record.c_str()));
                                         }
                                     }
                                     // Counts the records really loaded, so the rate per record
                                     // can be compared with the tool's over all 200,000.
                                     state.SetItemsProcessed(perIteration(state, records.size()));
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace ostrel::bench

// Registration comes first because the flags read by Initialize select among the benchmarks
// already registered.
int main(int argc, char** argv) {
    using namespace ostrel::bench;
    registerKeySchedules();
    registerBulkTable();
    registerModes();
    registerService();
    registerKeyedOnce();
    registerCodec();
    registerThreads();
    registerRecordsPass();
    registerRecords();
    registerKeyringRecords();
    registerTool();
    // A lambda without captures converts to the plain function pointer that RecordTexts holds, so
    // the set itself is not passed but only the way to get it.
    registerGoals(
        kKeyText, OSTREL_TOOL,
        {[]() -> const std::string& { return recordSet().texts; }, kRecords, kRecordBytes});
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv. Whatever is left is reported as an error,
    // and the program ends before a benchmark has run or a goal file exists.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Comes after the runs, as the tool's benchmarks read these files until the last one has
    // finished.
    removeGoalFiles();
    return 0;
}
