// SPDX-License-Identifier: MIT
// Cutting a stream into pieces of whole records, and pieces into records.
#ifndef OSTREL_TOOLS_RECORDS_H
#define OSTREL_TOOLS_RECORDS_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/buffer.h"

namespace ostrel::tool {

// Reads a descriptor in pieces that end at a record separator (or at the end
// of input), so that each piece can be turned on its own. The separator is
// not part of a record; a last record without one still counts.
//
// A record that grows past `maxLength` bytes over several reads is cut at
// maxLength + 1 bytes, which is enough to refuse it, and the rest of it is
// passed over: memory stays bounded whatever the input. (A record that comes
// whole within one read stays whole; it is as long as the read at most.)
class RecordReader {
public:
    RecordReader(int descriptor, char separator, std::size_t maxLength, std::size_t pieceBytes);

    // Fills `piece` with the next whole records. Returns false, with `piece`
    // empty, at the end of input. `cutShort` tells that the piece is a single
    // record cut as above.
    //
    // Throws FatalError "cannot read input: ..." on a read error. Every record
    // read in full before it came in an earlier piece; the part of a record
    // read before the error is dropped.
    bool read(ByteBuffer& piece, bool& cutShort);

private:
    std::size_t skipRestOfRecord(char* bytes, std::size_t count);

    int descriptor_;
    char separator_;
    std::size_t maxLength_;
    std::size_t pieceBytes_;
    ByteBuffer carry_;       // the start of the record after the last piece
    bool skipping_ = false;  // passing over the rest of a cut record
    bool ended_ = false;
};

// The records of a piece, as views into it.
void splitRecords(const char* bytes, std::size_t size, char separator,
                  std::vector<std::string_view>& records);

}  // namespace ostrel::tool

#endif
