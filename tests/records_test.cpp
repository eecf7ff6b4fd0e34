// The tool's record reader: delimiters, the last unended record, batches,
// and records longer than it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/records.h"

namespace ostrel::tool {
namespace {

std::vector<std::vector<std::string>> batchesOf(const std::string& input, char delimiter,
                                                std::size_t maxLength, std::size_t maxRecords) {
    std::FILE* stream = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), stream);
    std::rewind(stream);
    RecordReader reader(stream, delimiter, maxLength);
    std::vector<std::vector<std::string>> batches;
    std::vector<Record> batch;
    for (reader.readBatch(batch, maxRecords, 1 << 20); !batch.empty();
         reader.readBatch(batch, maxRecords, 1 << 20)) {
        batches.emplace_back();
        for (const Record& record : batch) {
            batches.back().push_back(record.bytes);
        }
    }
    std::fclose(stream);
    return batches;
}

using Batches = std::vector<std::vector<std::string>>;

TEST(RecordReader, SplitsAtTheDelimiterInBatches) {
    EXPECT_EQ(batchesOf("a\nbb\r\n\nccc", '\n', 100, 10), (Batches{{"a", "bb\r", "", "ccc"}}));
    EXPECT_EQ(batchesOf("a\nb\nc\n", '\n', 100, 2), (Batches{{"a", "b"}, {"c"}}));
    EXPECT_EQ(batchesOf(std::string("x\ny\0z", 5), '\0', 100, 10), (Batches{{"x\ny", "z"}}));
    EXPECT_EQ(batchesOf("", '\n', 100, 10), Batches{});
}

TEST(RecordReader, KeepsOnlyTheStartOfALongRecord) {
    // Longer than a read chunk too, so the rest is passed over across reads.
    const std::string longRecord(200000, 'q');
    EXPECT_EQ(batchesOf("abcdefgh\nxy\n" + longRecord + "\nend", '\n', 4, 10),
              (Batches{{"abcd", "xy", "qqqq", "end"}}));
}

}  // namespace
}  // namespace ostrel::tool
