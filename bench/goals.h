// SPDX-License-Identifier: MIT
// The benchmarks behind Ostrel's speed goals, each a pair whose ratio the
// reporter prints: the engine's cycles a block, by the time-stamp counter
// scaled by the core's measured clock; ostrel_decrypt beside ostrel_encrypt;
// both and the records call beside OpenSSL's EVP glue written by hand; the
// tool's decryption beside its encryption on one core.
#ifndef OSTREL_BENCH_GOALS_H
#define OSTREL_BENCH_GOALS_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

namespace ostrel::bench {

// `count` records of `recordBytes` bytes, each followed by '\n', as
// `texts` returns them (called only when a benchmark runs).
struct RecordTexts {
    const std::string& (*texts)();
    std::size_t count;
    std::size_t recordBytes;
};

// `keyText` is the handle's key text, whose first 20 bytes key the peers;
// `tool` the ostrel tool's path; `records` the records calls' own set.
void registerGoals(const std::string& keyText, const std::string& tool, const RecordTexts& records);

// Removes the tool's input files, made in TMPDIR when its benchmarks run.
void removeGoalFiles();

}  // namespace ostrel::bench

#endif
