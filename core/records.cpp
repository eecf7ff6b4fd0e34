// SPDX-License-Identifier: MIT
// The records calls. A run of records at a time is laid out in the caller's
// output buffer so that its blocks lie side by side for one pass of the
// cipher and every move goes towards the start without overwriting what is
// still to be read:
//
// - encrypt: padded texts packed from the run's start, encrypted, then spread
//   into tokens from the last record back (a token never starts before its
//   blocks, and hexEncodeInto encodes from the last byte, so in place);
// - decrypt: tokens decoded into blocks packed at the run's end (a record's
//   room is its blocks and one byte, so the blocks start at least one byte a
//   record after where the texts go), decrypted, and the texts moved to the
//   front in order;
// - rekey: as decrypt, then the texts padded again and packed from the run's
//   start, encrypted under the new key, and spread as encrypt does.
//
// Whatever a run leaves past its output, such as copies of texts, is wiped.
//
// The input may change while the call runs (another thread's, or a file's
// mapping). The records are measured from one reading of it and turned from
// another, so each run's room is checked against what is left of the
// capacity before it is written; and each record is read once, into its
// blocks in the output, where its checks, padding and cipher find it.
#include "core/records.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "core/hex.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

// A run: at most this many records, and no more once its input reaches
// kRunInputBytes, so that its blocks stay in the cache between passes and
// its notes fit on the stack.
constexpr std::size_t kRunRecords = 128;
constexpr std::size_t kRunInputBytes = std::size_t{16} << 10;

constexpr std::size_t kTooMuch = std::numeric_limits<std::size_t>::max();

// The records of the input in order: where each starts and how long it is.
class RecordCursor {
public:
    explicit RecordCursor(const RecordsInput& input) noexcept : input_(input) {}

    bool next(std::size_t& offset, std::size_t& length) noexcept {
        if (at_ >= input_.length) {
            return false;
        }
        const char* start = input_.bytes + at_;
        const void* found = std::memchr(start, input_.delimiter, input_.length - at_);
        const std::size_t end =
            found != nullptr
                ? static_cast<std::size_t>(static_cast<const char*>(found) - input_.bytes)
                : input_.length;
        offset = at_;
        length = end - at_;
        at_ = end + 1;
        return true;
    }

private:
    const RecordsInput& input_;
    std::size_t at_ = 0;
};

// A record's room in the output, from its length alone: its result and the
// delimiter, or the delimiter alone when its length already fails.
std::size_t roomOf(RecordTurn turn, Strictness strictness, std::size_t length) noexcept {
    if (turn == RecordTurn::kEncrypt) {
        const std::size_t room = tokenCapacity(length);
        return room == 0 ? 1 : room;
    }
    if (tokenLengthStatus(length, strictness) != Status::kOk) {
        return 1;
    }
    return turn == RecordTurn::kDecrypt ? length / 2 + 1 : length + 1;
}

// The blocks a record whose length passes brings to the cipher.
std::size_t blocksOf(RecordTurn turn, Strictness strictness, std::size_t length) noexcept {
    if (turn == RecordTurn::kEncrypt) {
        return textLengthStatus(length, strictness) == Status::kOk ? blockBytesOf(length) : 0;
    }
    return tokenLengthStatus(length, strictness) == Status::kOk ? length / 2 : 0;
}

bool addWithin(std::size_t& sum, std::size_t more) noexcept {
    if (more > kTooMuch - sum) {
        sum = kTooMuch;
        return false;
    }
    sum += more;
    return true;
}

// The room the records need, kTooMuch when it does not fit a size_t.
std::size_t measure(RecordTurn turn, Strictness strictness, const RecordsInput& input) noexcept {
    std::size_t room = 0;
    RecordCursor cursor(input);
    std::size_t offset = 0;
    std::size_t length = 0;
    while (cursor.next(offset, length) && addWithin(room, roomOf(turn, strictness, length))) {
    }
    return room;
}

struct Slot {
    std::size_t offset;      // in the input
    std::size_t length;      // of the record
    std::size_t blockBytes;  // its blocks in the output; 0 once it failed
    Status status;
};

// One run of records and where its output goes: from `start`, within `room`
// bytes of the output.
struct Run {
    Run(const RecordsInput& in, char* output, FailureSink& sink) noexcept
        : input(in), out(output), failures(sink) {}

    const RecordsInput& input;
    char* out;
    FailureSink& failures;
    Slot slots[kRunRecords];
    std::size_t count = 0;
    std::size_t firstIndex = 0;  // of its first record in the whole input
    std::size_t start = 0;
    std::size_t room = 0;
    std::size_t written = 0;   // once it is done
    std::size_t failedAt = 0;  // the failing record when the run stops

    const char* record(const Slot& slot) const noexcept { return input.bytes + slot.offset; }

    // Notes a failing record; false when the call is to stop at it.
    bool fail(std::size_t i, Status status) noexcept {
        slots[i].status = status;
        slots[i].blockBytes = 0;
        failures.failed(firstIndex + i, slots[i].offset, status);
        failedAt = i;
        return input.keepGoing;
    }
};

// Spreads the `packed` bytes of encrypted blocks at the run's start into the
// records' tokens, each followed by the delimiter, from the last record back;
// a failed record gets the delimiter alone. Returns the bytes written.
std::size_t spreadTokens(Run& run, std::size_t packed) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < run.count; ++i) {
        total += 2 * run.slots[i].blockBytes + 1;
    }
    char* const out = run.out + run.start;
    std::size_t blocksEnd = packed;
    std::size_t recordEnd = total;
    for (std::size_t i = run.count; i-- > 0;) {
        const std::size_t blockBytes = run.slots[i].blockBytes;
        out[recordEnd - 1] = run.input.delimiter;
        recordEnd -= 2 * blockBytes + 1;
        blocksEnd -= blockBytes;
        hexEncodeInto(asBlockBytes(out) + blocksEnd, blockBytes, out + recordEnd);
    }
    return total;
}

// The room a run's blocks are packed at the end of, for decrypt and rekey.
std::size_t packedAtEnd(const Run& run, RecordTurn turn, Strictness strictness) noexcept {
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < run.count; ++i) {
        blocks += blocksOf(turn, strictness, run.slots[i].length);
    }
    return run.start + run.room - blocks;
}

// Decodes the run's tokens into blocks from `base` on and decrypts them;
// returns the end of the blocks. When the call is to stop at a token that
// fails, the run ends at it: the records before it are finished first, and
// may fail before it.
std::size_t openTokens(Run& run, const RecordKey& key, std::size_t base) noexcept {
    std::uint8_t* const out = asBlockBytes(run.out);
    std::size_t end = base;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        slot.status = decodeCheckedToken(run.record(slot), slot.length, key.strictness, out + end,
                                         &slot.blockBytes);
        if (slot.status != Status::kOk) {
            slot.blockBytes = 0;
            if (!run.input.keepGoing) {
                run.count = i + 1;
                break;
            }
            continue;
        }
        end += slot.blockBytes;
    }
    if (end > base) {
        key.cipher.decrypt(out + base, end - base);
    }
    return end;
}

Status encryptRun(Run& run, const RecordKey& key) noexcept {
    std::uint8_t* const out = asBlockBytes(run.out) + run.start;
    std::size_t packed = 0;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        slot.status = padCheckedText(run.record(slot), slot.length, key.strictness, out + packed,
                                     &slot.blockBytes);
        if (slot.status != Status::kOk) {
            if (!run.fail(i, slot.status)) {
                return slot.status;
            }
            continue;
        }
        packed += slot.blockBytes;
    }
    if (packed > 0) {
        key.cipher.encrypt(out, packed);
    }
    run.written = spreadTokens(run, packed);
    return Status::kOk;
}

// Finds each record's text in the run's decrypted blocks, packed from
// `base`, in order, and hands it to take(slot, text, textBytes), which
// returns the record's status; then calls done() for the record, failed or
// not. A failing record's blocks are wiped. Returns kOk, or the status the
// call stops at.
template <typename Take, typename Done>
Status takeTexts(Run& run, std::size_t base, Strictness strictness, Take take, Done done) noexcept {
    std::uint8_t* blocks = asBlockBytes(run.out) + base;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        if (slot.status == Status::kOk) {
            const std::size_t blockBytes = slot.blockBytes;  // take() may change it
            std::size_t textBytes = 0;
            Status status = measureText(blocks, blockBytes, strictness, &textBytes);
            if (status == Status::kOk) {
                status = take(slot, reinterpret_cast<const char*>(blocks), textBytes);
            }
            if (status != Status::kOk) {
                secureWipe(blocks, blockBytes);
                slot.status = status;
            }
            blocks += blockBytes;
        }
        if (slot.status != Status::kOk && !run.fail(i, slot.status)) {
            return slot.status;
        }
        done();
    }
    return Status::kOk;
}

Status decryptRun(Run& run, const RecordKey& key) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kDecrypt, key.strictness);
    const std::size_t end = openTokens(run, key, base);
    const char delimiter = run.input.delimiter;
    std::size_t put = run.start;
    const Status status = takeTexts(
        run, base, key.strictness,
        [&](const Slot&, const char* text, std::size_t textBytes) {
            if (std::memchr(text, delimiter, textBytes) != nullptr) {
                return Status::kTextDelimiter;  // it would read as two records
            }
            std::memmove(run.out + put, text, textBytes);
            put += textBytes;
            return Status::kOk;
        },
        [&] { run.out[put++] = delimiter; });
    if (status != Status::kOk) {
        return status;
    }
    if (end > put) {
        secureWipe(run.out + put, end - put);  // what is left of the texts
    }
    run.written = put - run.start;
    return Status::kOk;
}

Status rekeyRun(Run& run, const RecordKey& from, const RecordKey& to) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kRekey, from.strictness);
    const std::size_t end = openTokens(run, from, base);
    std::uint8_t* const front = asBlockBytes(run.out) + run.start;
    std::size_t packed = 0;  // the new blocks, from the run's start
    const Status status = takeTexts(
        run, base, from.strictness,
        [&](Slot& slot, const char* text, std::size_t textBytes) {
            const Status checked =
                padCheckedText(text, textBytes, to.strictness, front + packed, &slot.blockBytes);
            if (checked == Status::kOk) {
                packed += slot.blockBytes;
            }
            return checked;
        },
        [] {});
    if (status != Status::kOk) {
        return status;
    }
    if (end > run.start + packed) {
        secureWipe(front + packed, end - run.start - packed);  // the texts moved away
    }
    if (packed > 0) {
        to.cipher.encrypt(front, packed);
    }
    run.written = spreadTokens(run, packed);
    return Status::kOk;
}

std::size_t boundOf(RecordTurn turn, std::size_t inputLength) noexcept {
    return turn == RecordTurn::kEncrypt   ? encryptRecordsBound(inputLength)
           : turn == RecordTurn::kDecrypt ? decryptRecordsBound(inputLength)
                                          : rekeyRecordsBound(inputLength);
}

// The checks before any record, then the records run by run. `turnRun`
// turns one run and returns kOk, or the status the call stops at. `newKey`
// is rekeying's second cipher (null otherwise), which is told what is coming
// as the first is: a run's blocks alone never reach the size that builds a
// table.
template <typename TurnRun>
Status turnRecords(RecordTurn turn, Strictness strictness, const EcbCipher& cipher,
                   const EcbCipher* newKey, Status inputNull, const RecordsInput& input,
                   const RecordsOutput& output, FailureSink& failures, TurnRun turnRun) noexcept {
    *output.length = 0;
    *output.records = 0;
    if (output.bytes == nullptr && output.capacity > 0) {
        return Status::kNullArgument;
    }
    if (input.bytes == nullptr && input.length > 0) {
        return inputNull;
    }
    if (isHexDigit(input.delimiter)) {
        return Status::kBadDelimiter;
    }
    if (overlap(input.bytes, input.length, output.bytes, output.capacity)) {
        return Status::kOverlap;
    }
    // A capacity of the bound or more needs no look at the records first.
    const std::size_t bound = boundOf(turn, input.length);
    if (bound == 0 || output.capacity < bound) {
        const std::size_t room = measure(turn, strictness, input);
        if (room == kTooMuch || room > output.capacity) {
            *output.length = room;
            return Status::kTooSmall;
        }
    }
    const std::size_t blockBytes = turn == RecordTurn::kEncrypt ? input.length : input.length / 2;
    cipher.expect(blockBytes);
    if (newKey != nullptr) {
        newKey->expect(blockBytes);
    }

    RecordCursor cursor(input);
    Run run(input, output.bytes, failures);
    std::size_t offset = 0;
    std::size_t length = 0;
    for (;;) {
        run.firstIndex += run.count;  // the run before
        run.start += run.written;
        run.count = 0;
        run.room = 0;
        run.written = 0;
        std::size_t inputBytes = 0;
        bool changed = false;
        while (run.count < kRunRecords && inputBytes < kRunInputBytes &&
               cursor.next(offset, length)) {
            const std::size_t room = roomOf(turn, strictness, length);
            if (room > output.capacity - run.start - run.room) {
                changed = true;  // the records measured took less
                break;
            }
            run.slots[run.count++] = Slot{offset, length, 0, Status::kOk};
            run.room += room;
            inputBytes += length + 1;
        }
        if (changed) {
            secureWipe(output.bytes, run.start);
            *output.records = run.firstIndex;
            return Status::kInputChanged;
        }
        if (run.count == 0) {
            break;
        }
        const Status status = turnRun(run);
        if (status != Status::kOk) {
            secureWipe(output.bytes, run.start + run.room);
            *output.records = run.firstIndex + run.failedAt + 1;
            return status;
        }
    }
    *output.length = run.start;
    *output.records = run.firstIndex;
    return Status::kOk;
}

}  // namespace

std::size_t recordsCapacity(RecordTurn turn, Strictness strictness,
                            const RecordsInput& input) noexcept {
    return measure(turn, strictness, input);
}

// A text of one byte and its delimiter make the most room for their input,
// a 16-digit token and a delimiter: 17 bytes for 2. A last text of one byte
// without a delimiter makes 17 for 1; with an even input, the byte left over
// is at best an empty record, 1 for 1.
std::size_t encryptRecordsBound(std::size_t inputLength) noexcept {
    const std::size_t pairs = inputLength / 2 + inputLength % 2;
    if (inputLength == 0 || pairs >= kTooMuch / 17) {
        return 0;
    }
    return 17 * pairs + (inputLength % 2 == 0 ? 1 : 0);
}

// Every record's room is at most its bytes and its delimiter's (t / 2 + 1 for
// t characters), and for a last record without a delimiter at most its bytes.
std::size_t decryptRecordsBound(std::size_t inputLength) noexcept {
    return inputLength;
}

// Every record's room is its bytes and its delimiter's: one more than the
// input when the last has none.
std::size_t rekeyRecordsBound(std::size_t inputLength) noexcept {
    return inputLength == 0 || inputLength == kTooMuch ? 0 : inputLength + 1;
}

Status encryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept {
    return turnRecords(RecordTurn::kEncrypt, key.strictness, key.cipher, nullptr, Status::kTextNull,
                       input, output, failures, [&](Run& run) { return encryptRun(run, key); });
}

Status decryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept {
    return turnRecords(RecordTurn::kDecrypt, key.strictness, key.cipher, nullptr,
                       Status::kTokenNull, input, output, failures,
                       [&](Run& run) { return decryptRun(run, key); });
}

Status rekeyRecords(const RecordKey& from, const RecordKey& to, const RecordsInput& input,
                    const RecordsOutput& output, FailureSink& failures) noexcept {
    return turnRecords(RecordTurn::kRekey, from.strictness, from.cipher, &to.cipher,
                       Status::kTokenNull, input, output, failures,
                       [&](Run& run) { return rekeyRun(run, from, to); });
}

}  // namespace ostrel
