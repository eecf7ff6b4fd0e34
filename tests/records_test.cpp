// The tool's record reader: pieces that end at separators, the last unended
// record, and records longer than it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/records.h"

namespace ostrel::tool {
namespace {

using Pieces = std::vector<std::vector<std::string>>;

// The records of each piece read from `input`; a cut record gets a "cut:"
// prefix.
Pieces piecesOf(const std::string& input, char separator, std::size_t maxLength,
                std::size_t pieceBytes) {
    std::FILE* stream = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), stream);
    std::fflush(stream);
    std::rewind(stream);
    RecordReader reader(fileno(stream), separator, maxLength, pieceBytes);
    Pieces pieces;
    ByteBuffer piece;
    std::vector<std::string_view> records;
    for (bool cut = false; reader.read(piece, cut);) {
        splitRecords(piece.data(), piece.size(), separator, records);
        pieces.emplace_back();
        for (std::string_view record : records) {
            pieces.back().push_back((cut ? "cut:" : "") + std::string(record));
        }
    }
    std::fclose(stream);
    return pieces;
}

std::vector<std::string> recordsOf(const Pieces& pieces) {
    std::vector<std::string> all;
    for (const auto& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

TEST(RecordReader, SplitsAtTheSeparator) {
    EXPECT_EQ(piecesOf("a\nbb\r\n\nccc", '\n', 100, 1024), (Pieces{{"a", "bb\r", ""}, {"ccc"}}));
    EXPECT_EQ(piecesOf(std::string("x\ny\0z\0", 6), '\0', 100, 1024), (Pieces{{"x\ny", "z"}}));
    EXPECT_EQ(piecesOf("\n", '\n', 100, 1024), (Pieces{{""}}));
    EXPECT_EQ(piecesOf("", '\n', 100, 1024), Pieces{});
}

TEST(RecordReader, PiecesHoldOnlyWholeRecordsWhateverTheirSize) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        expected.push_back(std::string(static_cast<std::size_t>(i % 23), 'a' + i % 26));
        input += expected.back() + "\n";
    }
    for (std::size_t pieceBytes : {1, 2, 7, 64, 1000, 100000}) {
        const Pieces pieces = piecesOf(input, '\n', 100, pieceBytes);
        EXPECT_EQ(recordsOf(pieces), expected) << pieceBytes;
        EXPECT_EQ(pieces.size() > 1, pieceBytes < input.size()) << pieceBytes;
    }
}

TEST(RecordReader, CutsALongRecordOneBytePastTheLimit) {
    // Longer than a piece too, so the rest is passed over across reads.
    const std::string longRecord(200000, 'q');
    const std::string input = "abcdefgh\nxy\n" + longRecord + "\nend";
    EXPECT_EQ(recordsOf(piecesOf(input, '\n', 4, 3)),
              (std::vector<std::string>{"cut:abcde", "xy", "cut:qqqqq", "end"}));
    // A long record that comes whole within one read is left whole: memory is
    // bounded by the read either way, and the record is refused by its length.
    EXPECT_EQ(recordsOf(piecesOf(input, '\n', 4, 4096)),
              (std::vector<std::string>{"abcdefgh", "xy", "cut:qqqqq", "end"}));
    EXPECT_EQ(recordsOf(piecesOf("abcd\nabcde", '\n', 4, 2)),
              (std::vector<std::string>{"abcd", "cut:abcde"}));
}

}  // namespace
}  // namespace ostrel::tool
