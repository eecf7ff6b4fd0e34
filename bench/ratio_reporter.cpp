#include "ratio_reporter.h"

#include <cstdio>
#include <ostream>
#include <regex>

namespace ostrel::bench {
namespace {

double speedOf(const benchmark::BenchmarkReporter::Run& run) {
    for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        const auto found = run.counters.find(counter);
        if (found != run.counters.end()) {
            return found->second.value;
        }
    }
    return 1.0 / run.GetAdjustedRealTime();
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    static const std::regex name(R"(^(.*?)/([^/]+?)(/real_time)?(/threads:(\d+))?$)");
    for (const Run& run : runs) {
        // With repetitions, the median stands for the case; its name carries
        // a _median suffix and its figures are the median's.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
            continue;
        }
        std::smatch parts;
        std::string full = run.benchmark_name();
        if (median) {
            full.erase(full.size() - std::string("_median").size());
        }
        if (!std::regex_match(full, parts, name)) {
            continue;
        }
        if (parts[5].matched) {
            threadSpeeds_[std::stoi(parts[5])] = speedOf(run);
        } else {
            speeds_[parts[1]][parts[2]] = speedOf(run);
        }
    }
}

void RatioReporter::Finalize() {
    std::ostream& out = GetOutputStream();
    out << "\nOstrel's speed as a multiple of each peer's (higher is better for Ostrel):\n";
    char line[160];
    for (const auto& [caseName, byImpl] : speeds_) {
        const auto ours = byImpl.find("Ostrel");
        if (ours == byImpl.end() || byImpl.size() < 2) {
            continue;
        }
        std::snprintf(line, sizeof line, "  %-28s", caseName.c_str());
        out << line;
        for (const auto& [impl, speed] : byImpl) {
            if (impl != "Ostrel") {
                std::snprintf(line, sizeof line, "  %s %.2fx", impl.c_str(), ours->second / speed);
                out << line;
            }
        }
        out << "\n";
    }
    for (const auto& [caseName, byImpl] : speeds_) {
        const auto costrel = byImpl.find("COstrel");
        if (costrel == byImpl.end()) {
            continue;
        }
        out << "\n" << caseName << ", as a multiple of COstrel::encrypt's speed:\n";
        for (const auto& [impl, speed] : byImpl) {
            if (impl != "COstrel") {
                std::snprintf(line, sizeof line, "  %-20s %.0fx\n", impl.c_str(),
                              speed / costrel->second);
                out << line;
            }
        }
    }
    const auto single = threadSpeeds_.find(1);
    if (single != threadSpeeds_.end()) {
        out << "\nencrypt on T threads, as a fraction of T times one thread's throughput:\n";
        for (const auto& [threads, speed] : threadSpeeds_) {
            std::snprintf(line, sizeof line, "  %3d threads  %.2f\n", threads,
                          speed / (threads * single->second));
            out << line;
        }
    }
    out.flush();
}

}  // namespace ostrel::bench
