// SPDX-License-Identifier: MIT
#include "tools/records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "tools/files.h"

namespace ostrel::tool {
namespace {

// The end of the last record in [bytes, bytes + size), or null.
const char* lastSeparator(const char* bytes, std::size_t size, char separator) {
    const auto found = std::find(std::make_reverse_iterator(bytes + size),
                                 std::make_reverse_iterator(bytes), separator);
    return found.base() == bytes ? nullptr : found.base() - 1;
}

}  // namespace

RecordReader::RecordReader(int descriptor, char separator, std::size_t maxLength,
                           std::size_t pieceBytes, Overlong overlong)
    : descriptor_(descriptor),
      separator_(separator),
      maxLength_(maxLength),
      pieceBytes_(pieceBytes),
      overlong_(overlong) {}

bool RecordReader::read(ByteBuffer& piece, Piece& kind) {
    kind = Piece::kRecords;
    piece.clear();
    piece.append(carry_.data(), carry_.size());
    carry_.wipe();  // records may be texts: none is left behind
    if (passing_) {
        return passOn(piece, kind);
    }
    while (!ended_) {
        const std::size_t before = piece.size();
        piece.reserve(before + pieceBytes_);
        char* fresh = piece.data() + before;
        const long got = readSome(descriptor_, fresh, pieceBytes_);
        if (got < 0) {
            // Every record read in full has gone out in an earlier piece.
            ended_ = true;
            piece.wipe();
            throw systemError("cannot read input", errno);
        }
        // Every byte read counts as used, so that wiping the piece reaches
        // the bytes of a record passed over too.
        piece.resize(before + static_cast<std::size_t>(got));
        std::size_t count = static_cast<std::size_t>(got);
        ended_ = count == 0;
        if (skipping_) {
            count = skipRestOfRecord(fresh, count);
            piece.resize(before + count);
        }
        if (const char* end = lastSeparator(fresh, count, separator_)) {
            const std::size_t kept = static_cast<std::size_t>(end + 1 - piece.data());
            carry_.append(end + 1, piece.size() - kept);
            piece.resize(kept);
            return true;
        }
        if (piece.size() > maxLength_) {
            if (overlong_ == Overlong::kPassThrough) {
                passing_ = true;
                kind = Piece::kPassingPart;
                return true;
            }
            piece.resize(maxLength_ + 1);
            piece.append(&separator_, 1);
            skipping_ = true;
            kind = Piece::kCutRecord;
            return true;
        }
    }
    return piece.size() > 0;
}

// The next part of a record passed through: what one read gives, up to the
// record's end (its separator left out), which is kept for the next piece.
bool RecordReader::passOn(ByteBuffer& piece, Piece& kind) {
    if (piece.size() == 0 && !ended_) {
        piece.reserve(pieceBytes_);
        const long got = readSome(descriptor_, piece.data(), pieceBytes_);
        if (got < 0) {
            ended_ = true;
            throw systemError("cannot read input", errno);
        }
        piece.resize(static_cast<std::size_t>(got));
        ended_ = got == 0;
    }
    const char* end = static_cast<const char*>(std::memchr(piece.data(), separator_, piece.size()));
    kind = Piece::kPassingPart;
    if (end != nullptr) {
        const std::size_t kept = static_cast<std::size_t>(end - piece.data());
        carry_.append(end + 1, piece.size() - kept - 1);
        piece.resize(kept);
        kind = Piece::kPassingEnd;
        passing_ = false;
    } else if (ended_) {
        kind = Piece::kPassingEnd;
        passing_ = false;
    }
    return true;
}

// Drops the bytes up to the end of the cut record; returns how many remain,
// moved to the start.
std::size_t RecordReader::skipRestOfRecord(char* bytes, std::size_t count) {
    const char* end = static_cast<const char*>(std::memchr(bytes, separator_, count));
    if (end == nullptr) {
        return 0;
    }
    skipping_ = false;
    const std::size_t rest = count - static_cast<std::size_t>(end + 1 - bytes);
    std::memmove(bytes, end + 1, rest);
    return rest;
}

void splitRecords(const char* bytes, std::size_t size, char separator,
                  std::vector<std::string_view>& records) {
    records.clear();
    const char* end = bytes + size;
    for (const char* at = bytes; at < end;) {
        const char* found = static_cast<const char*>(std::memchr(at, separator, end - at));
        const char* recordEnd = found != nullptr ? found : end;
        records.emplace_back(at, static_cast<std::size_t>(recordEnd - at));
        at = recordEnd + 1;
    }
}

}  // namespace ostrel::tool
