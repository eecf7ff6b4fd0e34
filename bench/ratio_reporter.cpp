// SPDX-License-Identifier: MIT
#include "ratio_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <regex>

namespace ostrel::bench {
namespace {

// Turns a run into a figure where higher means faster, so that two runs of a case can be divided
// directly. Bytes per second win over items per second when a run has both. Without either counter
// it falls back to the inverse of the time per iteration, which is in the run's own time unit, so
// such runs compare fairly only if they share that unit.
double speedOf(const benchmark::BenchmarkReporter::Run& run) {
    for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        const auto found = run.counters.find(counter);
        if (found != run.counters.end()) {
            return found->second.value;
        }
    }
    return 1.0 / run.GetAdjustedRealTime();
}

// The adjusted time is in the run's own unit, and the multiplier is how many of those units make a
// second. A run of 2.5 ms gives 2.5 * 1e6 / 1e3 = 2500 us.
double microsecondsOf(const benchmark::BenchmarkReporter::Run& run) {
    return run.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// The bulk object's goals.
constexpr double kOverGcryptCbc = 1.25;   // 1 MiB, beside libgcrypt's CBC decryption
constexpr double kOverOpensslEcb = 3.0;   // 1 MiB, beside OpenSSL's faster ECB direction
constexpr double kOfEngine = 0.97;        // 64 B and 4 KiB, beside the engine
constexpr double kOverSingleCalls = 1.2;  // a records call, beside a loop of single calls

// The speed goals, each of one run on one core.
constexpr double kEcbOverBotan = 1.8;          // 1 MiB, each way
constexpr double kEcbOverGcryptCbc = 1.6;      // 1 MiB, beside libgcrypt's CBC decryption
// This goal and the next two are ceilings, for which reportSpeedGoals passes atLeast as false; the
// other speed goals are floors.
constexpr double kMostCyclesPerBlock = 32;     // the engine's ECB, by the core's clock
constexpr double kDecryptOfEncrypt = 1.15;     // ostrel_decrypt's time, 48 digits / 17 bytes
constexpr double kToolDecryptOfEncrypt = 1.2;  // the tool's time, decrypt -j 1 / encrypt -j 1
constexpr double kOverGlue = 2.8;              // ostrel_encrypt, beside OpenSSL's EVP glue
constexpr double kRecordsOverGlue = 4.0;       // ostrel_encrypt_records, beside it batched

}  // namespace

// Prints the runs as usual, then files their figures by case for Finalize to compare. A later run
// with the same key overwrites an earlier one, so a median reported after its repetitions replaces
// them.
void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    // Splits a name into case, implementation, timing suffix and thread count:
    // "ECB_encrypt/1048576/OpenSSL/real_time" gives "ECB_encrypt/1048576" and "OpenSSL". The first
    // group must stay lazy; a greedy one would swallow the implementation and leave "real_time" in
    // its place.
    static const std::regex name(R"(^(.*?)/([^/]+?)(/real_time|/manual_time)?(/threads:(\d+))?$)");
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
            // The suffix has to go before matching, or the median would be filed under an
            // implementation such as "Ostrel_median", which no lookup asks for.
            full.erase(full.size() - std::string("_median").size());
        }
        if (!std::regex_match(full, parts, name)) {
            continue;
        }
        // A run that sets cycles_per_block must set core_GHz too, because at() throws when the
        // counter is absent. The key leaves out the implementation, so one case can hold one cycle
        // figure. The run's speed is still filed below.
        const auto cycles = run.counters.find("cycles_per_block");
        if (cycles != run.counters.end()) {
            cyclesPerBlock_[parts[1]] = cycles->second.value;
            coreGhz_ = run.counters.at("core_GHz").value;
        }
        // Threaded runs are filed by thread count alone, without their case name, so two threaded
        // cases would overwrite each other's figures.
        if (parts[5].matched) {
            threadSpeeds_[std::stoi(parts[5])] = speedOf(run);
        } else if (parts[3] == "/manual_time") {
            // Manually timed runs keep a duration, not a speed, and so stay out of the ratio
            // tables.
            microseconds_[parts[1]] = microsecondsOf(run);
        } else {
            speeds_[parts[1]][parts[2]] = speedOf(run);
        }
    }
}

// Works from what ReportRuns has gathered, so it must come after the last run. Sections whose
// figures were not measured are left out, which lets a filtered benchmark run still print the
// rest.
void RatioReporter::Finalize() {
    std::ostream& out = GetOutputStream();
    out << "\nOstrel's speed as a multiple of each peer's (higher is better for Ostrel):\n";
    char line[160];
    for (const auto& [caseName, byImpl] : speeds_) {
        const auto ours = byImpl.find("Ostrel");
        // A ratio needs Ostrel's own figure and at least one other implementation in the same
        // case.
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
    // The single-thread run is the base for this table. With 1.0 GB/s on one thread and 3.6 GB/s
    // on four, the line shows 3.6 / (4 * 1.0) = 0.90; perfect scaling would be 1.00.
    const auto single = threadSpeeds_.find(1);
    if (single != threadSpeeds_.end()) {
        out << "\nencrypt on T threads, as a fraction of T times one thread's throughput:\n";
        for (const auto& [threads, speed] : threadSpeeds_) {
            std::snprintf(line, sizeof line, "  %3d threads  %.2f\n", threads,
                          speed / (threads * single->second));
            out << line;
        }
    }
    reportBulkGoals(out);
    reportSpeedGoals(out);
    out.flush();
}

// Returns 0 for a case or implementation that was not measured. The callers rely on that: they
// test for 0 before dividing or printing.
double RatioReporter::speed(const std::string& caseName, const std::string& impl) const {
    const auto byImpl = speeds_.find(caseName);
    if (byImpl == speeds_.end()) {
        return 0;
    }
    const auto found = byImpl->second.find(impl);
    return found == byImpl->second.end() ? 0 : found->second;
}

// Takes case and implementation names as literal strings, which must match the registered
// benchmark names exactly; a renamed benchmark makes its lines disappear without an error.
void RatioReporter::reportBulkGoals(std::ostream& out) const {
    const char* const kBulk = "OstrelBulk";
    const char* const kParallel[] = {"ECB_encrypt", "ECB_decrypt", "CBC_decrypt", "CFB_decrypt"};
    char line[200];
    // Compares the unrounded ratio, so a ratio of 1.249 against a goal of 1.25 prints as "1.25x
    // NOT MET".
    auto verdict = [](double ratio, double goal) { return ratio >= goal ? "met" : "NOT MET"; };

    const double gcryptCbc = speed("CBC_decrypt/1048576", "libgcrypt");
    // If just one ECB direction was run, the other counts as 0 and the maximum picks the measured
    // one.
    const double opensslEcb =
        std::max(speed("ECB_encrypt/1048576", "OpenSSL"), speed("ECB_decrypt/1048576", "OpenSSL"));
    bool header = false;
    for (const char* mode : kParallel) {
        const double ours = speed(std::string(mode) + "/1048576", kBulk);
        if (ours == 0 || gcryptCbc == 0 || opensslEcb == 0) {
            continue;
        }
        // The heading waits for the first line that has figures, so it never stands above an empty
        // table.
        if (!header) {
            std::snprintf(line, sizeof line,
                          "\nCBlowfishBulk over 1 MiB, as a multiple of libgcrypt's CBC decryption "
                          "(goal %.2fx) and of OpenSSL's faster ECB (goal %.2fx):\n",
                          kOverGcryptCbc, kOverOpensslEcb);
            out << line;
            header = true;
        }
        std::snprintf(line, sizeof line, "  %-12s  %.2fx %-7s  %.2fx %s\n", mode, ours / gcryptCbc,
                      verdict(ours / gcryptCbc, kOverGcryptCbc), ours / opensslEcb,
                      verdict(ours / opensslEcb, kOverOpensslEcb));
        out << line;
    }

    header = false;
    for (const char* mode : {"ECB_encrypt", "ECB_decrypt", "CBC_encrypt", "CBC_decrypt",
                             "CFB_encrypt", "CFB_decrypt"}) {
        for (const char* size : {"64", "4096"}) {
            const std::string caseName = std::string(mode) + "/" + size;
            const double ours = speed(caseName, kBulk), engine = speed(caseName, "Ostrel");
            if (ours == 0 || engine == 0) {
                continue;
            }
            if (!header) {
                std::snprintf(line, sizeof line,
                              "\nCBlowfishBulk on short buffers, as a multiple of CBlowfishEngine "
                              "(goal %.2fx or more):\n",
                              kOfEngine);
                out << line;
                header = true;
            }
            // Three decimals keep a near miss visible: 0.968 would round to 0.97 and look equal to
            // the goal.
            std::snprintf(line, sizeof line, "  %-18s  %.3fx %s\n", caseName.c_str(), ours / engine,
                          verdict(ours / engine, kOfEngine));
            out << line;
        }
    }

    for (const char* turn : {"encrypt", "decrypt"}) {
        const std::string caseName = std::string("records_") + turn + "/1000000";
        // The division by 1e6 below gives millions of records only if these cases report items per
        // second and no bytes per second, since speedOf prefers bytes.
        const double ours = speed(caseName, "Ostrel");
        const double loop = speed(caseName, std::string("ostrel_") + turn + "_loop");
        if (ours != 0 && loop != 0) {
            std::snprintf(line, sizeof line,
                          "\nostrel_%s_records, a million 20-byte records: %.1f M records/s, "
                          "%.2fx a loop of ostrel_%s (goal %.2fx): %s\n",
                          turn, ours / 1e6, ours / loop, turn, kOverSingleCalls,
                          verdict(ours / loop, kOverSingleCalls));
            out << line;
        }
    }
    header = false;
    for (const char* part : {"find", "check_and_pad", "cipher", "hex"}) {
        const double perSecond = speed(std::string("records_part/") + part, "Ostrel");
        if (perSecond == 0) {
            continue;
        }
        if (!header) {
            out << "Where a record's time goes, each part alone over the million:\n";
            header = true;
        }
        // Inverts records per second into time per record: 40 million a second is 1e9 / 40e6 = 25
        // ns.
        std::snprintf(line, sizeof line, "  %-14.14s %6.1f ns a record\n", part, 1e9 / perSecond);
        out << line;
    }

    const double withTable = speed("records_pass/200000", "Ostrel");
    const double withoutTable = speed("records_pass/200000", "Ostrel_without_table");
    if (withTable != 0 && withoutTable != 0) {
        std::snprintf(line, sizeof line,
                      "\nThe tool's cipher pass, 200,000 records' blocks in one call: %.1f M "
                      "records/s with the table, %.1f M without (%.2fx)\n",
                      withTable / 1e6, withoutTable / 1e6, withTable / withoutTable);
        out << line;
    }

    const auto build = microseconds_.find("bulk_table/build");
    const auto wipe = microseconds_.find("bulk_table/wipe");
    if (build != microseconds_.end() && wipe != microseconds_.end()) {
        std::snprintf(line, sizeof line,
                      "\nCBlowfishBulk's table: built in %.1f us, wiped and released in %.1f us\n",
                      build->second, wipe->second);
        out << line;
    }
}

void RatioReporter::reportSpeedGoals(std::ostream& out) const {
    char line[200];
    bool header = false;
    // One line: what, the figure, the goal as "at least" or "at most".
    auto report = [&](const std::string& what, double figure, double goal, bool atLeast,
                      const char* unit) {
        // Zero marks a figure that was not measured, and it must be dropped here: against an "at
        // most" goal it would otherwise count as met.
        if (figure == 0 || !std::isfinite(figure)) {
            return;
        }
        if (!header) {
            out << "\nThe speed goals, this run:\n";
            header = true;
        }
        const bool met = atLeast ? figure >= goal : figure <= goal;
        std::snprintf(line, sizeof line, "  %-58s %7.2f%s  goal %s %.2f%s  %s\n", what.c_str(),
                      figure, unit, atLeast ? ">=" : "<=", goal, unit, met ? "met" : "NOT MET");
        out << line;
    };
    // Gives 0 when either speed is missing, which report then skips.
    const auto ratio = [](double a, double b) { return b == 0 ? 0 : a / b; };

    const double gcryptCbc = speed("CBC_decrypt/1048576", "libgcrypt");
    for (const char* turn : {"encrypt", "decrypt"}) {
        const std::string ecb = std::string("ECB_") + turn + "/1048576";
        const double ours = speed(ecb, "Ostrel");
        report(std::string("ECB ") + turn + " 1 MiB, engine / Botan",
               ratio(ours, speed(ecb, "Botan")), kEcbOverBotan, true, "x");
        report(std::string("ECB ") + turn + " 1 MiB, engine / libgcrypt's CBC decryption",
               ratio(ours, gcryptCbc), kEcbOverGcryptCbc, true, "x");
        const auto cycles =
            cyclesPerBlock_.find(std::string("goal_cycles/ECB_") + turn + "_1048576");
        if (cycles != cyclesPerBlock_.end()) {
            std::snprintf(line, sizeof line,
                          "ECB %s 1 MiB, engine, core cycles a block at %.2f GHz", turn, coreGhz_);
            // The buffer becomes a std::string argument before report writes its own text into the
            // same buffer. Were the parameter a plain char pointer, snprintf would read and
            // overwrite one buffer at once.
            report(line, cycles->second, kMostCyclesPerBlock, false, "");
        }
    }
    const double encrypt17 = speed("keyed_once_encrypt/17", "ostrel_encrypt");
    // Time is the inverse of speed, so decrypt's time over encrypt's is encrypt's speed over
    // decrypt's. At 10 M calls/s encrypting and 9 M decrypting the figure is 1.11, within 1.15.
    // Both speeds must count calls, as 17 and 48 bytes would skew a byte rate.
    report("ostrel_decrypt 48 digits / ostrel_encrypt 17 bytes, time",
           ratio(encrypt17, speed("keyed_once_decrypt/48", "ostrel_decrypt")), kDecryptOfEncrypt,
           false, "x");
    // Inverted in the same way as above, with encrypt's speed on top to give a ratio of times.
    report("ostrel decrypt -j 1 / encrypt -j 1, 4 M lines, time",
           ratio(speed("goal_tool/encrypt_j1_4M", "Ostrel"),
                 speed("goal_tool/decrypt_j1_4M", "Ostrel")),
           kToolDecryptOfEncrypt, false, "x");
    report("ostrel_encrypt 17 bytes / OpenSSL EVP glue keyed once",
           ratio(encrypt17, speed("keyed_once_encrypt/17", "OpenSSL_glue")), kOverGlue, true, "x");
    const double records = speed("records_encrypt/1000000", "Ostrel");
    report("ostrel_encrypt_records 20 bytes / the glue batched",
           ratio(records, speed("records_encrypt/1000000", "OpenSSL_glue_batched")),
           kRecordsOverGlue, true, "x");
    if (records != 0) {
        std::snprintf(line, sizeof line, "  (ostrel_encrypt_records: %.1f ns a record)\n",
                      1e9 / records);
        out << line;
    }
}

}  // namespace ostrel::bench
