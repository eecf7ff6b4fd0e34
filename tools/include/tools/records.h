// SPDX-License-Identifier: MIT
// Cutting a stream into pieces of whole records, and pieces into records.
#ifndef OSTREL_TOOLS_RECORDS_H
#define OSTREL_TOOLS_RECORDS_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/buffer.h"

namespace ostrel::tool {

// What a piece of input holds.
enum class Piece {
    kRecords,       // whole records
    kCutRecord,     // one record cut at maxLength + 1 bytes, the rest passed over
    kPassingStart,  // the first bytes of a record too long to hold, where it fails
    kPassingPart,   // ... more of them, to pass through as they are
    kPassingEnd,    // ... and the last of them, without the separator
};

// True for the parts of a record too long to hold.
constexpr bool isPassing(Piece piece) {
    return piece == Piece::kPassingStart || piece == Piece::kPassingPart ||
           piece == Piece::kPassingEnd;
}

// What becomes of a record longer than the reader holds.
enum class Overlong {
    kCut,          // cut to maxLength + 1 bytes, which is enough to refuse it
    kPassThrough,  // passed on in pieces as it is read, never held whole
};

// The most records a piece of input holds.
inline constexpr std::size_t kMaxPieceRecords = 8192;

// Reads a descriptor in pieces that end at a record separator (or at the end
// of input), so that each piece can be turned on its own. The separator is
// not part of a record; a last record without one still counts.
//
// A record that grows past `maxLength` bytes over several reads is cut or
// passed through as `overlong` says: memory stays bounded whatever the
// input. (A record that comes whole within one read stays whole; it is as
// long as the read at most.)
class RecordReader {
public:
    // A piece holds about `pieceBytes` bytes (more for a long record) and at
    // most `maxRecords` records, so that what turning it costs beside its
    // bytes stays bounded too.
    RecordReader(int descriptor, char separator, std::size_t maxLength, std::size_t pieceBytes,
                 Overlong overlong = Overlong::kCut, std::size_t maxRecords = kMaxPieceRecords);

    // With CR LF line ends, a CR just before a record's separator, or at the
    // end of the input's last record, is no part of the record: read() drops
    // it from the pieces it gives.
    void dropCarriageReturns() { crlf_ = true; }

    // Fills `piece` with the next records, or the next part of a record passed
    // through, and says which in `kind`. Returns false, with `piece` empty, at
    // the end of input.
    //
    // Throws FatalError "cannot read input: ..." on a read error, once every
    // record read in full before it has come in a piece; the part of a
    // record read before the error is dropped.
    bool read(ByteBuffer& piece, Piece& kind);

private:
    bool readPiece(ByteBuffer& piece, Piece& kind);
    void dropCarriageReturns(ByteBuffer& piece, Piece kind) const;
    void keepFirst(ByteBuffer& piece, std::size_t kept);
    std::size_t skipRestOfRecord(char* bytes, std::size_t count);
    bool passOn(ByteBuffer& piece, Piece& kind);
    void dropUnendedRecord(ByteBuffer& piece);
    void throwReadError();

    int descriptor_;
    char separator_;
    std::size_t maxLength_;
    std::size_t pieceBytes_;
    std::size_t maxRecords_;
    Overlong overlong_;
    ByteBuffer carry_;       // the start of the record after the last piece
    bool skipping_ = false;  // passing over the rest of a cut record
    bool passing_ = false;   // passing on the rest of a record too long to hold
    bool ended_ = false;
    bool crlf_ = false;
    int readError_ = 0;  // the errno of a read error, told once the records before it are out
};

// The records of a piece, as views into it.
void splitRecords(const char* bytes, std::size_t size, char separator,
                  std::vector<std::string_view>& records);

}  // namespace ostrel::tool

#endif
