// SPDX-License-Identifier: MIT
#include "tools/census.h"

namespace ostrel::tool {

// A valid key index wins whatever the status. The three places after the keys take the rest: with
// 2 keys, ambiguous is 2, under no key 3 and any other status 4.
std::size_t KeyCounts::placeOf(Status status, std::size_t key) const {
    if (key < keys()) {
        return key;
    }
    switch (status) {
        case Status::kAmbiguous:
            return keys();
        case Status::kUnderNoKey:
            return keys() + 1;
        default:
            return keys() + 2;
    }
}

void KeyCounts::add(const KeyCounts& other) {
    // Stops at the shorter list, so places that only one side has are left out.
    for (std::size_t i = 0; i < counts_.size() && i < other.counts_.size(); ++i) {
        counts_[i] += other.counts_[i];
    }
}

void KeyCounts::clear() {
    // Zeroes the counts but keeps their number, so placeOf() still fits.
    counts_.assign(counts_.size(), 0);
}

unsigned long long KeyCounts::total() const {
    unsigned long long sum = 0;
    for (const std::size_t count : counts_) {
        sum += count;
    }
    return sum;
}

std::string escapedField(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            // The backslash is escaped too, so that a tab and a typed backslash with a "t" stay
            // apart in the report.
            case '\\':
                escaped += "\\\\";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string line(const std::string& word, unsigned long long count) {
    return word + "\t" + std::to_string(count) + "\n";
}

}  // namespace

std::string censusReport(const std::vector<CensusKey>& keys, const KeyCounts& counts) {
    std::string report;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Only givenAs is escaped: a tab or newline in it would otherwise break the row.
        report += keys[i].keyCheck + "\t" + std::to_string(counts.underKey(i)) + "\t" +
                  escapedField(keys[i].givenAs) + "\n";
    }
    report += line(kAmbiguousWord, counts.ambiguous());
    report += line(kNoneWord, counts.none());
    report += line(kMalformedWord, counts.malformed());
    report += line("total", counts.total());
    return report;
}

std::string mixedRekeySummary(unsigned long long records, const KeyCounts& counts) {
    unsigned long long rekeyed = 0;
    // Starts at 1 because key 0 is the new key. Counts of 5, 3 and 2 give 5 rekeyed and 5 already
    // under it.
    for (std::size_t i = 1; i < counts.keys(); ++i) {
        rekeyed += counts.underKey(i);
    }
    return std::to_string(records) + " records: " + std::to_string(rekeyed) + " rekeyed, " +
           std::to_string(counts.underKey(0)) + " already under the new key, " +
           std::to_string(counts.none()) + " under no key, " + std::to_string(counts.ambiguous()) +
           " ambiguous, " + std::to_string(counts.malformed()) + " malformed";
}

}  // namespace ostrel::tool
