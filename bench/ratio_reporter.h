// SPDX-License-Identifier: MIT
// Console output plus, at the end, each peer's speed beside Ostrel's.
#ifndef OSTREL_BENCH_RATIO_REPORTER_H
#define OSTREL_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace ostrel::bench {

// Benchmarks are named CASE/IMPLEMENTATION (Google Benchmark may append
// /threads:N and /real_time). For every case with an Ostrel run, prints how
// many times faster Ostrel is than each other implementation; for every case
// with a COstrel run, how many times faster each other way is than COstrel;
// and for the threaded case how close T threads come to T times one thread.
// Then the bulk object's figures against its goals: over 1 MiB beside
// libgcrypt's CBC decryption and OpenSSL's ECB, at 64 B and 4 KiB beside the
// engine, a batch of records' blocks with and without the table, and the
// time the table takes to build and to wipe. Last, each speed goal's figure
// (goals.h) as a ratio, with its goal and whether this run met it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    void reportBulkGoals(std::ostream& out) const;
    void reportSpeedGoals(std::ostream& out) const;
    double speed(const std::string& caseName, const std::string& impl) const;

    std::map<std::string, std::map<std::string, double>> speeds_;  // case -> impl -> speed
    std::map<int, double> threadSpeeds_;                           // threads -> items/s
    std::map<std::string, double> microseconds_;                   // timed case -> time
    std::map<std::string, double> cyclesPerBlock_;                 // case -> core cycles
    double coreGhz_ = 0;                                           // the measured clock
};

}  // namespace ostrel::bench

#endif
