// SPDX-License-Identifier: MIT
#include "tools/records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/files.h"

namespace ostrel::tool {
namespace {

// The end of the last record in [bytes, bytes + size), or null.
const char* lastSeparator(const char* bytes, std::size_t size, char separator) {
    const auto found = std::find(std::make_reverse_iterator(bytes + size),
                                 std::make_reverse_iterator(bytes), separator);
    return found.base() == bytes ? nullptr : found.base() - 1;
}

// The separators among `size` bytes. On x86-64 counted in SSE2, sixteen
// bytes at a time into byte counters summed every 255 rounds: std::count,
// which the compiler widened to 64 bits a byte, took a tenth of
// `decrypt -j 1`'s time over 49-byte lines on a Zen 5 core, this 1%.
std::size_t countSeparators(const char* bytes, std::size_t size, char separator) {
    std::size_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    constexpr std::size_t kSpan = 16, kRounds = 255;
    const __m128i wanted = _mm_set1_epi8(separator);
    while (size - at >= kSpan) {
        const std::size_t rounds = std::min(kRounds, (size - at) / kSpan);
        __m128i counts = _mm_setzero_si128();
        for (std::size_t i = 0; i < rounds; ++i, at += kSpan) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(chunk, wanted));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());  // two halves' sums
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    return count + static_cast<std::size_t>(std::count(bytes + at, bytes + size, separator));
}

// The bytes up to and with the `records`-th separator, or 0 when there are
// fewer. Counted a chunk at a time, so that finding the place costs little
// beside reading the bytes.
std::size_t afterRecords(const char* bytes, std::size_t size, char separator, std::size_t records) {
    constexpr std::size_t kChunk = 4096;
    std::size_t seen = 0;
    for (std::size_t at = 0; at < size; at += kChunk) {
        const char* chunk = bytes + at;
        const std::size_t length = std::min(kChunk, size - at);
        const std::size_t here = countSeparators(chunk, length, separator);
        if (seen + here >= records) {
            const char* end = chunk + length;
            for (std::size_t left = records - seen;; --left) {
                chunk = static_cast<const char*>(
                            std::memchr(chunk, separator, static_cast<std::size_t>(end - chunk))) +
                        1;
                if (left == 1) {
                    return static_cast<std::size_t>(chunk - bytes);
                }
            }
        }
        seen += here;
    }
    return 0;
}

}  // namespace

RecordReader::RecordReader(int descriptor, char separator, std::size_t maxLength,
                           std::size_t pieceBytes, Overlong overlong, std::size_t maxRecords)
    : descriptor_(descriptor),
      separator_(separator),
      maxLength_(maxLength),
      pieceBytes_(pieceBytes),
      maxRecords_(maxRecords),
      overlong_(overlong) {}

// Ends the piece after its first `kept` bytes; the rest starts the next one.
void RecordReader::keepFirst(ByteBuffer& piece, std::size_t kept) {
    carry_.append(piece.data() + kept, piece.size() - kept);
    piece.resize(kept);
}

bool RecordReader::read(ByteBuffer& piece, Piece& kind) {
    const bool got = readPiece(piece, kind);
    if (got && crlf_) {
        dropCarriageReturns(piece, kind);
    }
    return got;
}

// Closes up each CR that ends a record in place. A piece of records ends at
// a separator or at the input's end; the parts of a record passed through
// lose a CR at the record's end alone.
void RecordReader::dropCarriageReturns(ByteBuffer& piece, Piece kind) const {
    if (kind == Piece::kPassingStart || kind == Piece::kPassingPart) {
        return;
    }
    char* const begin = piece.data();
    char* const end = begin + piece.size();
    char* to = begin;
    for (char* from = begin; from < end; ++from) {
        const bool last = from + 1 == end;
        const bool endsRecord = last ? kind == Piece::kPassingEnd || ended_ : from[1] == separator_;
        if (*from == '\r' && endsRecord) {
            continue;
        }
        *to++ = *from;
    }
    const std::size_t kept = static_cast<std::size_t>(to - begin);
    std::fill(to, end, '\0');  // the piece's bytes may be texts
    piece.resize(kept);
}

bool RecordReader::readPiece(ByteBuffer& piece, Piece& kind) {
    kind = Piece::kRecords;
    // The carried bytes start the piece where they are: the piece's memory
    // is the carry's next, for the next piece's carried bytes.
    piece.clear();
    piece.swap(carry_);
    if (passing_) {
        return passOn(piece, kind);
    }
    if (const std::size_t full =
            afterRecords(piece.data(), piece.size(), separator_, maxRecords_)) {
        keepFirst(piece, full);  // what was carried holds a piece's worth of records
        return true;
    }
    while (!ended_) {
        const std::size_t before = piece.size();
        // No piece holds more than the longest record, a read and the
        // separator a cut record ends with: in 32 bits, growing past that
        // took room that the longest records need.
        piece.reserve(before + pieceBytes_, maxLength_ + pieceBytes_ + 1);
        char* fresh = piece.data() + before;
        const long got = readSome(descriptor_, fresh, pieceBytes_);
        if (got < 0) {
            readError_ = errno;
            ended_ = true;
            dropUnendedRecord(piece);
            break;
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
            const std::size_t whole = static_cast<std::size_t>(end + 1 - piece.data());
            const std::size_t full = afterRecords(piece.data(), whole, separator_, maxRecords_);
            keepFirst(piece, full != 0 ? full : whole);
            return true;
        }
        if (piece.size() > maxLength_) {
            if (overlong_ == Overlong::kPassThrough) {
                passing_ = true;
                kind = Piece::kPassingStart;
                return true;
            }
            piece.resize(maxLength_ + 1);
            piece.append(&separator_, 1);
            skipping_ = true;
            kind = Piece::kCutRecord;
            return true;
        }
    }
    if (piece.size() > 0) {
        return true;
    }
    throwReadError();
    return false;
}

// After a read error: the records read in full before it stay in the piece,
// to go out before the error is told; the bytes of the one it cut short are
// dropped (wiped with the piece, as every byte it used).
void RecordReader::dropUnendedRecord(ByteBuffer& piece) {
    const char* end = lastSeparator(piece.data(), piece.size(), separator_);
    piece.resize(end != nullptr ? static_cast<std::size_t>(end + 1 - piece.data()) : 0);
}

void RecordReader::throwReadError() {
    if (readError_ != 0) {
        const int error = readError_;
        readError_ = 0;
        throw systemError("cannot read input", error);
    }
}

// The next part of a record passed through: what one read gives, up to the
// record's end (its separator left out), which is kept for the next piece.
bool RecordReader::passOn(ByteBuffer& piece, Piece& kind) {
    if (piece.size() == 0 && !ended_) {
        piece.reserve(pieceBytes_);
        const long got = readSome(descriptor_, piece.data(), pieceBytes_);
        if (got < 0) {
            ended_ = true;
            passing_ = false;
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
        const char* found = static_cast<const char*>(
            std::memchr(at, separator, static_cast<std::size_t>(end - at)));
        const char* recordEnd = found != nullptr ? found : end;
        records.emplace_back(at, static_cast<std::size_t>(recordEnd - at));
        at = recordEnd + 1;
    }
}

}  // namespace ostrel::tool
