// SPDX-License-Identifier: MIT
// What attributing the tokens of a run to the keys of a ring found: the
// records for each key, then those no key or several read and those that are
// no token; and the lines that census and rekey --mixed report them in.
#ifndef OSTREL_TOOLS_CENSUS_H
#define OSTREL_TOOLS_CENSUS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace ostrel::tool {

// The counts of a ring of `keys` keys: one for each key in ring order, then
// ambiguous (under several keys), none (under no key) and malformed (no
// token at all), as the core's records calls fill them.
class KeyCounts {
public:
    explicit KeyCounts(std::size_t keys = 0) : counts_(keys + 3, 0) {}

    std::size_t keys() const { return counts_.size() - 3; }
    // The place of a token's result: its key's index when attributed (as
    // the records calls count, whatever else befell it), else ambiguous,
    // none or malformed by its status.
    std::size_t placeOf(Status status, std::size_t key) const;
    void count(Status status, std::size_t key) { ++counts_[placeOf(status, key)]; }
    void countMalformed() { ++counts_[keys() + 2]; }
    void add(const KeyCounts& other);
    void clear();

    unsigned long long underKey(std::size_t key) const { return counts_[key]; }
    unsigned long long ambiguous() const { return counts_[keys()]; }
    unsigned long long none() const { return counts_[keys() + 1]; }
    unsigned long long malformed() const { return counts_[keys() + 2]; }
    unsigned long long total() const;
    bool allAttributed() const { return ambiguous() + none() + malformed() == 0; }

    // The array a records call fills: count + 3 sizes.
    std::size_t* data() { return counts_.data(); }

private:
    std::vector<std::size_t> counts_;
};

// The words census writes for a token attributed to no key.
inline constexpr char kAmbiguousWord[] = "ambiguous";
inline constexpr char kNoneWord[] = "none";
inline constexpr char kMalformedWord[] = "malformed";

// `value` with tab, newline and backslash written \t, \n and \\, so that it
// fits in one field of a tab-separated line.
std::string escapedField(std::string_view value);

// One key of a ring as census reports it.
struct CensusKey {
    std::string keyCheck;  // six hex digits
    std::string givenAs;   // "--key-file old.key"
};

// census's report: "KCV<TAB>count<TAB>how the key was given" for each key in
// ring order, then "ambiguous<TAB>N", "none<TAB>N", "malformed<TAB>N" and
// "total<TAB>N", each line ended by a newline.
std::string censusReport(const std::vector<CensusKey>& keys, const KeyCounts& counts);

// rekey --mixed's summary, the new key first in the ring: "N records: N
// rekeyed, N already under the new key, N under no key, N ambiguous, N
// malformed".
std::string mixedRekeySummary(unsigned long long records, const KeyCounts& counts);

}  // namespace ostrel::tool

#endif
