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
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::map<std::string, std::map<std::string, double>> speeds_;  // case -> impl -> speed
    std::map<int, double> threadSpeeds_;                           // threads -> items/s
};

}  // namespace ostrel::bench

#endif
