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

#include "core/find_byte.h"
#include "core/hex.h"
#include "core/keyring.h"
#include "core/record_cursor.h"
#include "util/wipe.h"

namespace ostrel {
namespace {

// A run: at most this many records, and no more once its input reaches
// kRunInputBytes, so that its blocks stay in the cache between passes and
// its notes fit on the stack.
constexpr std::size_t kRunRecords = 128;
constexpr std::size_t kRunInputBytes = std::size_t{16} << 10;

constexpr std::size_t kTooMuch = std::numeric_limits<std::size_t>::max();

// A record's room in the output, from its length alone: its result and the
// delimiter, or the delimiter alone when its length already fails; the
// record itself and the delimiter when a failing one is kept as it came.
std::size_t roomOf(RecordTurn turn, Strictness strictness, bool keepInput,
                   std::size_t length) noexcept {
    if (keepInput && turn != RecordTurn::kEncrypt) {
        return length + 1;
    }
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
    while (cursor.next(offset, length) &&
           addWithin(room, roomOf(turn, strictness, input.keepInput, length))) {
    }
    return room;
}

struct Slot {
    std::size_t offset;      // in the input
    std::size_t length;      // of the record
    std::size_t blockBytes;  // its blocks in the output; 0 once it failed
    Status status;
    std::size_t key;        // the ring's key it is attributed to, or kNoKey
    std::size_t heldBytes;  // its place among the decoded blocks, failed or not
};

// What a keyring's records call counts: the records attributed to each of
// its `keys` keys, then those under several, under none, and malformed.
struct Tally {
    std::size_t* sizes;  // keys + 3 of them, or null
    std::size_t keys;

    void count(const Slot& slot) const noexcept {
        if (sizes == nullptr) {
            return;
        }
        if (slot.key != kNoKey) {
            ++sizes[slot.key];
        } else if (slot.status == Status::kAmbiguous) {
            ++sizes[keys];
        } else if (slot.status == Status::kUnderNoKey) {
            ++sizes[keys + 1];
        } else {
            ++sizes[keys + 2];
        }
    }
};

// One run of records and where its output goes: from `start`, within `room`
// bytes of the output.
struct Run {
    Run(const RecordsInput& in, char* output, FailureSink& sink, const Tally& counts) noexcept
        : input(in), out(output), failures(sink), tally(counts) {}

    const RecordsInput& input;
    char* out;
    FailureSink& failures;
    const Tally& tally;
    Slot slots[kRunRecords];
    std::size_t count = 0;
    std::size_t firstIndex = 0;  // of its first record in the whole input
    std::size_t start = 0;
    std::size_t room = 0;
    std::size_t written = 0;   // once it is done
    std::size_t failedAt = 0;  // the failing record when the run stops

    const char* record(const Slot& slot) const noexcept { return input.bytes + slot.offset; }

    // Whether a record is written as it came instead of its result.
    bool keptAsInput(const Slot& slot) const noexcept {
        return input.keepInput && slot.status != Status::kOk;
    }

    // Notes a failing record; false when the call is to stop at it.
    bool fail(std::size_t i, Status status) noexcept {
        slots[i].status = status;
        slots[i].blockBytes = 0;
        failures.failed(firstIndex + i, slots[i].offset, status);
        failedAt = i;
        return input.keepGoing;
    }
};

// The bytes a record's output takes before its delimiter when it is its
// blocks' token, or the record as it came.
std::size_t spreadBytes(const Run& run, const Slot& slot) noexcept {
    return run.keptAsInput(slot) ? slot.length : 2 * slot.blockBytes;
}

// Spreads the `packed` bytes of encrypted blocks at the run's start into the
// records' tokens, each followed by the delimiter, from the last record back;
// a failed record gets the delimiter alone, or follows it when kept as it
// came (the blocks still to spread lie before it). Returns the bytes written.
std::size_t spreadTokens(Run& run, std::size_t packed) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < run.count; ++i) {
        total += spreadBytes(run, run.slots[i]) + 1;
    }
    char* const out = run.out + run.start;
    std::size_t blocksEnd = packed;
    std::size_t recordEnd = total;
    for (std::size_t i = run.count; i-- > 0;) {
        const Slot& slot = run.slots[i];
        out[recordEnd - 1] = run.input.delimiter;
        recordEnd -= spreadBytes(run, slot) + 1;
        if (run.keptAsInput(slot)) {
            std::memcpy(out + recordEnd, run.record(slot), slot.length);
            continue;
        }
        blocksEnd -= slot.blockBytes;
        hexEncodeInto(asBlockBytes(out) + blocksEnd, slot.blockBytes, out + recordEnd);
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

// Decodes the run's tokens into blocks from `base` on, and hands each
// record's blocks to open(slot, blocks), which returns its status; returns
// the end of the blocks. A record whose length passes keeps its place among
// them when it fails, wiped: so each record's blocks lie where the run's
// room left them, and a failing record kept as it came, which needs its
// whole room, cannot reach the blocks after it. When the call is to stop at
// a token that fails, the run ends at it: the records before it are
// finished first, and may fail before it.
template <typename Open>
std::size_t decodeTokens(Run& run, Strictness strictness, std::size_t base, Open open) noexcept {
    std::uint8_t* const out = asBlockBytes(run.out);
    std::size_t end = base;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        slot.heldBytes =
            tokenLengthStatus(slot.length, strictness) == Status::kOk ? slot.length / 2 : 0;
        slot.status = decodeCheckedToken(run.record(slot), slot.length, strictness, out + end,
                                         &slot.blockBytes);
        if (slot.status == Status::kOk) {
            slot.status = open(slot, out + end);
        }
        if (slot.status != Status::kOk) {
            slot.blockBytes = 0;
            secureWipe(out + end, slot.heldBytes);
        }
        end += slot.heldBytes;
        if (slot.status != Status::kOk && !run.input.keepGoing) {
            run.count = i + 1;
            break;
        }
    }
    return end;
}

// Decodes the run's tokens and decrypts them in one pass; returns the end of
// the blocks.
std::size_t openTokens(Run& run, const RecordKey& key, std::size_t base) noexcept {
    const std::size_t end = decodeTokens(run, key.strictness, base,
                                         [](const Slot&, std::uint8_t*) { return Status::kOk; });
    if (end > base) {
        key.cipher.decrypt(asBlockBytes(run.out) + base, end - base);
    }
    return end;
}

// Decodes the run's tokens and attributes each, its blocks decrypted in
// place under its key; the blocks of one that fails are wiped.
std::size_t attributeTokens(Run& run, const Keyring& ring, std::size_t base) noexcept {
    const std::size_t end = decodeTokens(run, Strictness::kStrict, base,
                                         [](const Slot&, std::uint8_t*) { return Status::kOk; });
    HeldBlocks held[kRunRecords];
    for (std::size_t i = 0; i < run.count; ++i) {
        const Slot& slot = run.slots[i];
        held[i] = HeldBlocks{slot.heldBytes, slot.status == Status::kOk, {}};
    }
    std::uint8_t* const blocks = asBlockBytes(run.out) + base;
    ring.attributeEach(blocks, held, run.count);
    std::size_t at = 0;
    for (std::size_t i = 0; i < run.count; at += run.slots[i++].heldBytes) {
        Slot& slot = run.slots[i];
        if (!held[i].wanted) {
            continue;
        }
        slot.key = held[i].found.index;
        if (held[i].found.status != Status::kOk) {
            slot.status = held[i].found.status;
            slot.blockBytes = 0;
            secureWipe(blocks + at, slot.heldBytes);
            if (!run.input.keepGoing) {
                run.count = i + 1;
                break;
            }
        }
    }
    return end;
}

Status encryptRun(Run& run, const RecordKey& key) noexcept {
    std::uint8_t* const out = asBlockBytes(run.out) + run.start;
    std::size_t packed = 0;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        slot.status = padCheckedText(run.record(slot), slot.length, key.strictness, key.texts,
                                     out + packed, &slot.blockBytes);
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
// returns the record's status; then counts the record and calls done(slot)
// for it, failed or not. A failing record's blocks are wiped. Returns kOk,
// or the status the call stops at.
template <typename Take, typename Done>
Status takeTexts(Run& run, std::size_t base, const RecordKey& key, Take take, Done done) noexcept {
    std::uint8_t* blocks = asBlockBytes(run.out) + base;
    for (std::size_t i = 0; i < run.count; ++i) {
        Slot& slot = run.slots[i];
        if (slot.status == Status::kOk) {
            const std::size_t blockBytes = slot.blockBytes;  // take() may change it
            std::size_t textBytes = 0;
            Status status = measureText(blocks, blockBytes, key.strictness, key.texts, &textBytes);
            if (status == Status::kOk) {
                status = take(slot, reinterpret_cast<const char*>(blocks), textBytes);
            }
            if (status != Status::kOk) {
                secureWipe(blocks, blockBytes);
                slot.status = status;
            }
        }
        blocks += slot.heldBytes;
        run.tally.count(slot);
        if (slot.status != Status::kOk && !run.fail(i, slot.status)) {
            return slot.status;
        }
        done(slot);
    }
    return Status::kOk;
}

// Moves a decrypted text, at the start of its blocks, to `to`, at or before
// it, a word at a time: the last word brings bytes after the text, at most
// to its blocks' end, into room that is free. In place of a memmove call a
// record: ostrel_decrypt_records over 48-digit tokens took 44.9 ns a record
// this way against 46.3.
void moveDown(char* to, const char* text, std::size_t textBytes) noexcept {
    for (std::size_t at = 0; at < textBytes; at += kBlockBytes) {
        std::uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        std::memcpy(to + at, &word, sizeof word);
    }
}

// The texts of a run whose tokens are decrypted in the blocks from `base`
// to `end`, moved to the front.
Status takeDecrypted(Run& run, const RecordKey& key, std::size_t base, std::size_t end) noexcept {
    const char delimiter = run.input.delimiter;
    std::size_t put = run.start;
    const Status status = takeTexts(
        run, base, key,
        [&](const Slot&, const char* text, std::size_t textBytes) {
            if (findByte(text, textBytes, delimiter) != nullptr) {
                return Status::kTextDelimiter;  // it would read as two records
            }
            moveDown(run.out + put, text, textBytes);
            put += textBytes;
            return Status::kOk;
        },
        [&](const Slot& slot) {
            // A record kept as it came fits its room, which ends before the
            // blocks of the records after it.
            if (run.keptAsInput(slot)) {
                std::memcpy(run.out + put, run.record(slot), slot.length);
                put += slot.length;
            }
            run.out[put++] = delimiter;
        });
    if (status != Status::kOk) {
        return status;
    }
    if (end > put) {
        secureWipe(run.out + put, end - put);  // what is left of the texts
    }
    run.written = put - run.start;
    return Status::kOk;
}

Status decryptRun(Run& run, const RecordKey& key) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kDecrypt, key.strictness);
    return takeDecrypted(run, key, base, openTokens(run, key, base));
}

Status ringDecryptRun(Run& run, const Keyring& ring) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kDecrypt, Strictness::kStrict);
    return takeDecrypted(run, ring.primary().key(), base, attributeTokens(run, ring, base));
}

// The texts of a run whose tokens are decrypted in the blocks from `base`
// to `end` under `from`'s rules, sealed under `to`.
Status sealDecrypted(Run& run, const RecordKey& from, const RecordKey& to, std::size_t base,
                     std::size_t end) noexcept {
    std::uint8_t* const front = asBlockBytes(run.out) + run.start;
    std::size_t packed = 0;  // the new blocks, from the run's start
    const Status status = takeTexts(
        run, base, from,
        [&](Slot& slot, const char* text, std::size_t textBytes) {
            const Status checked = padCheckedText(text, textBytes, to.strictness, to.texts,
                                                  front + packed, &slot.blockBytes);
            if (checked == Status::kOk) {
                packed += slot.blockBytes;
            }
            return checked;
        },
        [](const Slot&) {});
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

Status rekeyRun(Run& run, const RecordKey& from, const RecordKey& to) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kRekey, from.strictness);
    return sealDecrypted(run, from, to, base, openTokens(run, from, base));
}

// A token attributed to the primary is sealed again under it, which gives
// back its own digits.
Status ringRekeyRun(Run& run, const Keyring& ring) noexcept {
    const std::size_t base = packedAtEnd(run, RecordTurn::kRekey, Strictness::kStrict);
    const RecordKey primary = ring.primary().key();
    return sealDecrypted(run, primary, primary, base, attributeTokens(run, ring, base));
}

std::size_t boundOf(RecordTurn turn, const RecordsInput& input) noexcept {
    if (turn == RecordTurn::kEncrypt) {
        return encryptRecordsBound(input.length);
    }
    return turn == RecordTurn::kDecrypt && !input.keepInput ? decryptRecordsBound(input.length)
                                                            : rekeyRecordsBound(input.length);
}

// The checks before any record, then the records run by run. `turnRun`
// turns one run and returns kOk, or the status the call stops at.
// expect(blockBytes) tells every cipher the call uses what is coming: a
// run's blocks alone never reach the size that builds a table.
template <typename Expect, typename TurnRun>
Status turnRecords(RecordTurn turn, Strictness strictness, Expect expect, Status inputNull,
                   const RecordsInput& input, const RecordsOutput& output, FailureSink& failures,
                   const Tally& tally, TurnRun turnRun) noexcept {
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
    const std::size_t bound = boundOf(turn, input);
    if (bound == 0 || output.capacity < bound) {
        const std::size_t room = measure(turn, strictness, input);
        if (room == kTooMuch || room > output.capacity) {
            *output.length = room;
            return Status::kTooSmall;
        }
    }
    expect(turn == RecordTurn::kEncrypt ? input.length : input.length / 2);

    RecordCursor cursor(input);
    Run run(input, output.bytes, failures, tally);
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
            const std::size_t room = roomOf(turn, strictness, input.keepInput, length);
            if (room > output.capacity - run.start - run.room) {
                changed = true;  // the records measured took less
                break;
            }
            run.slots[run.count++] = Slot{offset, length, 0, Status::kOk, kNoKey, 0};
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

namespace {

constexpr Tally kNoTally{nullptr, 0};

// A keyring's ciphers, all told what is coming.
auto expectRing(const Keyring& ring) noexcept {
    return [&ring](std::size_t blockBytes) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            ring.key(i).cipher().expect(blockBytes);
        }
    };
}

}  // namespace

Status encryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept {
    return turnRecords(
        RecordTurn::kEncrypt, key.strictness,
        [&](std::size_t blockBytes) { key.cipher.expect(blockBytes); }, Status::kTextNull, input,
        output, failures, kNoTally, [&](Run& run) { return encryptRun(run, key); });
}

Status decryptRecords(const RecordKey& key, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures) noexcept {
    return turnRecords(
        RecordTurn::kDecrypt, key.strictness,
        [&](std::size_t blockBytes) { key.cipher.expect(blockBytes); }, Status::kTokenNull, input,
        output, failures, kNoTally, [&](Run& run) { return decryptRun(run, key); });
}

Status rekeyRecords(const RecordKey& from, const RecordKey& to, const RecordsInput& input,
                    const RecordsOutput& output, FailureSink& failures) noexcept {
    return turnRecords(
        RecordTurn::kRekey, from.strictness,
        [&](std::size_t blockBytes) {
            from.cipher.expect(blockBytes);
            to.cipher.expect(blockBytes);
        },
        Status::kTokenNull, input, output, failures, kNoTally,
        [&](Run& run) { return rekeyRun(run, from, to); });
}

Status decryptRecords(const Keyring& ring, const RecordsInput& input, const RecordsOutput& output,
                      FailureSink& failures, std::size_t* sizes) noexcept {
    const Tally tally{sizes, ring.size()};
    return turnRecords(RecordTurn::kDecrypt, Strictness::kStrict, expectRing(ring),
                       Status::kTokenNull, input, output, failures, tally,
                       [&](Run& run) { return ringDecryptRun(run, ring); });
}

Status rekeyRecords(const Keyring& ring, const RecordsInput& input, const RecordsOutput& output,
                    FailureSink& failures, std::size_t* sizes) noexcept {
    const Tally tally{sizes, ring.size()};
    return turnRecords(RecordTurn::kRekey, Strictness::kStrict, expectRing(ring),
                       Status::kTokenNull, input, output, failures, tally,
                       [&](Run& run) { return ringRekeyRun(run, ring); });
}

}  // namespace ostrel
