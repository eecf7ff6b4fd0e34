// SPDX-License-Identifier: MIT
// The tool's record reader: pieces that end at separators, the last unended
// record, and records longer than it keeps; and the texts that the reader's
// pieces and the turner's blocks must not keep once done with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/key.h"
#include "tools/records.h"
#include "tools/turn.h"

namespace ostrel::tool {
namespace {

using Pieces = std::vector<std::vector<std::string>>;

// A temporary file holding `input`, read from its start.
std::FILE* streamOf(const std::string& input) {
    std::FILE* stream = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), stream);
    std::fflush(stream);
    std::rewind(stream);
    return stream;
}

// The records of each piece read from `input`; a cut record gets a "cut:"
// prefix, a part of a record passed through "start:", "part:" or "end:".
Pieces piecesOf(const std::string& input, char separator, std::size_t maxLength,
                std::size_t pieceBytes, Overlong overlong = Overlong::kCut,
                std::size_t maxRecords = kMaxPieceRecords) {
    std::FILE* stream = streamOf(input);
    RecordReader reader(fileno(stream), separator, maxLength, pieceBytes, overlong, maxRecords);
    Pieces pieces;
    ByteBuffer piece;
    std::vector<std::string_view> records;
    for (Piece kind = Piece::kRecords; reader.read(piece, kind);) {
        const char* prefix = kind == Piece::kCutRecord      ? "cut:"
                             : kind == Piece::kPassingStart ? "start:"
                             : kind == Piece::kPassingPart  ? "part:"
                             : kind == Piece::kPassingEnd   ? "end:"
                                                            : "";
        if (isPassing(kind)) {
            records.assign(1, std::string_view(piece.data(), piece.size()));
        } else {
            splitRecords(piece.data(), piece.size(), separator, records);
        }
        pieces.emplace_back();
        for (std::string_view record : records) {
            pieces.back().push_back(prefix + std::string(record));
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
        expected.push_back(
            std::string(static_cast<std::size_t>(i % 23), static_cast<char>('a' + i % 26)));
        input += expected.back() + "\n";
    }
    for (const std::size_t pieceBytes : {1u, 2u, 7u, 64u, 1000u, 100000u}) {
        const Pieces pieces = piecesOf(input, '\n', 100, pieceBytes);
        EXPECT_EQ(recordsOf(pieces), expected) << pieceBytes;
        EXPECT_EQ(pieces.size() > 1, pieceBytes < input.size()) << pieceBytes;
    }
}

// What turning a piece costs beside its bytes grows with its records, so a
// piece holds a bounded number of them, however short.
TEST(RecordReader, PiecesHoldAtMostTheirShareOfRecords) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        expected.push_back(i % 3 == 0 ? "" : std::string(static_cast<std::size_t>(i % 7), 'r'));
        input += expected.back() + "\n";
    }
    input += "unended";
    expected.push_back("unended");
    EXPECT_EQ(piecesOf(input, '\n', 100, 100000, Overlong::kCut, 1).size(), expected.size());
    for (const std::size_t maxRecords : {std::size_t{1}, std::size_t{3}, std::size_t{1000},
                                         std::size_t{4999}, std::size_t{5001}}) {
        const Pieces pieces = piecesOf(input, '\n', 100, 100000, Overlong::kCut, maxRecords);
        EXPECT_EQ(recordsOf(pieces), expected) << maxRecords;
        for (const auto& piece : pieces) {
            EXPECT_LE(piece.size(), maxRecords);
        }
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

TEST(RecordReader, PassesARecordTooLongToHoldOnInPartsAsItIsRead) {
    const std::string longRecord = "0123456789abcdef";
    EXPECT_EQ(piecesOf("ab\n" + longRecord + "\ncd\n", '\n', 4, 3, Overlong::kPassThrough),
              (Pieces{{"ab"},
                      {"start:012345"},
                      {"part:678"},
                      {"part:9ab"},
                      {"part:cde"},
                      {"end:f"},
                      {"cd"}}));
    // The end of input ends the record too; records held whole stay whole.
    EXPECT_EQ(piecesOf("abcd\n" + longRecord, '\n', 4, 8, Overlong::kPassThrough),
              (Pieces{{"abcd"}, {"start:0123456789a"}, {"part:bcdef"}, {"end:"}}));
    EXPECT_EQ(piecesOf(longRecord + "\n", '\n', 4, 4096, Overlong::kPassThrough),
              (Pieces{{longRecord}}));
}

// Records may be texts: wiping a piece once done with it must reach every
// byte read into it, those of a record passed over included. The carried
// bytes start the next piece in the memory they were carried in, so a
// piece's memory may be another's: none holds three bytes of the input in
// a row once wiped.
TEST(RecordReader, WipingAPieceReachesEveryByteReadIntoIt) {
    // A record cut and passed over, then a short one that ends the input.
    const std::string input = "abcdefghijklmn\nop";
    std::FILE* stream = streamOf(input);
    RecordReader reader(fileno(stream), '\n', 4, 8);
    std::vector<ByteBuffer> pieces(8);
    for (ByteBuffer& piece : pieces) {
        Piece kind = Piece::kRecords;
        if (!reader.read(piece, kind)) {
            break;
        }
        piece.wipe();
        const std::string_view memory(piece.data(), piece.capacity());
        for (std::size_t i = 0; i + 3 <= input.size(); ++i) {
            EXPECT_EQ(memory.find(input.substr(i, 3)), std::string_view::npos)
                << "\"" << input.substr(i, 3) << "\" left in a piece's memory";
        }
    }
    std::fclose(stream);
}

// Turns `records`, given one by one as arguments are, or joined into one
// piece as a stream's are.
std::string turnAll(const RecordTurner& turner, const std::vector<std::string>& records,
                    Batch& batch, bool joined) {
    std::string piece;
    for (const std::string& record : records) {
        piece += record + "\n";
    }
    if (joined) {
        batch.records.assign(1, piece);
    } else {
        batch.records.assign(records.begin(), records.end());
    }
    batch.joined = joined;
    turner.turn(batch);
    EXPECT_TRUE(batch.failures.empty());
    EXPECT_EQ(batch.recordCount, records.size());
    return std::string(batch.output.data(), batch.output.size());
}

// Whether any of the texts' first bytes stand in the memory of `buffer`.
bool holdsAnyOf(const ByteBuffer& buffer, const std::vector<std::string>& texts) {
    const std::string_view memory(buffer.data(), buffer.capacity());
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return memory.find(text.substr(0, 6)) != std::string_view::npos;
    });
}

// Texts reach the output only where they are the output: decrypting in field
// mode, the fields' results are wiped once the records are written again;
// rekeying, no text is left anywhere.
TEST(RecordTurner, LeavesNoTextInItsBuffers) {
    const char kKeyText[] = "TurnerKeyTextOfThirtyTwoLetters!";
    const char kNewKeyText[] = "TurnerNewKeyTextOfThirtyTwoLetts";
    const KeyMaterial key(kKeyText, sizeof kKeyText - 1);
    const KeyMaterial newKey(kNewKeyText, sizeof kNewKeyText - 1);
    const RecordLayout layout;
    const RecordLayout fields{'\n', 2, '\t'};
    const std::vector<std::string> texts = {"first text", "abcdefgh", "seventeen bytes!!"};
    for (const bool joined : {false, true}) {
        Batch batch;
        const std::string tokens =
            turnAll(RecordTurner(Command::kEncrypt, layout, TextClass::kAny, key, nullptr), texts,
                    batch, joined);
        std::vector<std::string> tokenRecords, tokenFields;
        for (std::size_t at = 0, end; (end = tokens.find('\n', at)) != std::string::npos;
             at = end + 1) {
            tokenRecords.push_back(tokens.substr(at, end - at));
            tokenFields.push_back("id\t" + tokenRecords.back() + "\tmore");
        }
        ASSERT_EQ(tokenRecords.size(), texts.size());

        Batch decrypted;
        EXPECT_EQ(turnAll(RecordTurner(Command::kDecrypt, layout, TextClass::kAny, key, nullptr),
                          tokenRecords, decrypted, joined),
                  "first text\nabcdefgh\nseventeen bytes!!\n");
        Batch decryptedFields;
        EXPECT_EQ(turnAll(RecordTurner(Command::kDecrypt, fields, TextClass::kAny, key, nullptr),
                          tokenFields, decryptedFields, false),
                  "id\tfirst text\tmore\nid\tabcdefgh\tmore\nid\tseventeen bytes!!\tmore\n");
        EXPECT_FALSE(holdsAnyOf(decryptedFields.turned, texts));
        EXPECT_FALSE(holdsAnyOf(decryptedFields.fields, texts));

        Batch rekeyed;
        turnAll(RecordTurner(Command::kRekey, layout, TextClass::kAny, key, &newKey), tokenRecords,
                rekeyed, joined);
        EXPECT_FALSE(holdsAnyOf(rekeyed.output, texts)) << joined;
        EXPECT_FALSE(holdsAnyOf(rekeyed.turned, texts)) << joined;
    }
}

}  // namespace
}  // namespace ostrel::tool
