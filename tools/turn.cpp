// SPDX-License-Identifier: MIT
#include "tools/turn.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/records.h"
#include "core/status.h"
#include "core/token.h"
#include "kit/kit.h"
#include "tools/files.h"

namespace ostrel::tool {
namespace {

constexpr int kPassThrough = -1;  // COPY's NULL, "\\N": left as it is
constexpr char kNullField[] = "\\N";

// The longest line census writes for a token: "ambiguous", "malformed".
constexpr std::size_t kCensusLineBytes = sizeof kMalformedWord;

// Hears of a records call's failing records and keeps them as the batch's,
// numbered from `first`.
class FailureList final : public FailureSink {
public:
    FailureList(std::vector<Failure>& failures, std::size_t first)
        : failures_(failures), first_(first) {}

    void failed(std::size_t index, std::size_t, Status status) noexcept override {
        try {
            failures_.push_back(Failure{first_ + index, static_cast<int>(status)});
        } catch (...) {
            lost_ = true;
        }
    }

    // Throws std::bad_alloc when a failure could not be kept.
    void check() const {
        if (lost_) {
            throw std::bad_alloc();
        }
    }

private:
    std::vector<Failure>& failures_;
    std::size_t first_;
    bool lost_ = false;
};

// Census counts what decrypting under the ring attributes.
RecordTurn turnOf(Command command) {
    return command == Command::kEncrypt                                  ? RecordTurn::kEncrypt
           : command == Command::kDecrypt || command == Command::kCensus ? RecordTurn::kDecrypt
                                                                         : RecordTurn::kRekey;
}

// Hears of no failure: census counts them instead.
class NoFailures final : public FailureSink {
public:
    void failed(std::size_t, std::size_t, Status) noexcept override {}
};

RecordKey keyOf(const KeyedTokens& tokens) {
    return tokens.key();
}

}  // namespace

RecordTurner::RecordTurner(Command command, const RecordLayout& layout, TextClass texts,
                           const KeyMaterial& key, const KeyMaterial* newKey)
    : command_(command), layout_(layout), tokens_(key, Strictness::kStrict, texts) {
    if (newKey != nullptr) {
        newTokens_.emplace(*newKey, Strictness::kStrict, texts);
    }
}

RecordTurner::RecordTurner(Command command, const RecordLayout& layout, Keyring ring,
                           bool perRecord)
    : command_(command),
      layout_(layout),
      tokens_(ring.primary()),
      ring_(std::move(ring)),
      perRecord_(perRecord) {
    for (std::size_t i = 0; i < ring_->size(); ++i) {
        char value[kKeyCheckCapacity];
        std::size_t length = 0;
        throwUnlessOk(ring_->key(i).keyCheck(value, sizeof value, &length));
        ringChecks_.emplace_back(value, length);
    }
}

std::size_t RecordTurner::maxRecordLength() const {
    const std::size_t longest = command_ == Command::kEncrypt ? kMaxTextBytes : kMaxTokenChars;
    return layout_.field == 0 ? longest : longest + kOtherFieldBytes;
}

std::size_t RecordTurner::workBytesBound(std::size_t inputBytes, std::size_t records) const {
    // What the records calls need at most for this many records: encrypting
    // pads each text by up to a block, doubles it in hex and adds the
    // delimiter; decrypting and rekeying never lengthen a token; census
    // writes a short line a record at most.
    const std::size_t output =
        command_ == Command::kEncrypt  ? 2 * (inputBytes + (kBlockBytes - 1) * records) + records
        : command_ == Command::kCensus ? std::max(kCensusLineBytes * records, inputBytes + records)
                                       : inputBytes + records;
    std::size_t bytes = output + records * sizeof(Failure);
    if (layout_.field != 0) {
        // The fields gathered, their results, and where each record's stands.
        bytes += inputBytes + output + records * (sizeof(std::string_view) + sizeof(FieldSlot));
    }
    return bytes;
}

std::string RecordTurner::message(int status) const {
    switch (status) {
        case kTextHoldsDelimiter:
            return "Text holds the field delimiter";
        case kFieldMissing:
            return "Record has fewer than " + std::to_string(layout_.field) + " fields";
        case kRecordTooLong:
            return "Record is too long";
        case kRecordHoldsSeparator:
            return "Record holds the record delimiter";
        default:
            return statusMessage(status);
    }
}

void RecordTurner::turn(Batch& batch) const {
    batch.failures.clear();
    if (batch.counts.keys() != ringSize()) {
        batch.counts = KeyCounts(ringSize());
    } else {
        batch.counts.clear();
    }
    if (isPassing(batch.piece)) {
        passThrough(batch);
    } else if (layout_.field != 0) {
        turnFields(batch);
    } else if (batch.joined) {
        batch.recordCount =
            turnJoined(batch.records.front(), batch.output, 0, batch.failures, batch.counts);
    } else {
        turnArguments(batch);
    }
    noteLineEnds(batch);
}

namespace {

// The first of the records whose last byte is a CR, from the batch's
// records; kNoRecord when none is. A piece's records end with the
// separator but maybe the last.
std::size_t firstEndingInCr(const Batch& batch, char separator) {
    if (!batch.joined) {
        for (std::size_t i = 0; i < batch.records.size(); ++i) {
            if (!batch.records[i].empty() && batch.records[i].back() == '\r') {
                return i;
            }
        }
        return kNoRecord;
    }
    const std::string_view records = batch.records.front();
    for (std::size_t at = records.find('\r'); at != std::string_view::npos;
         at = records.find('\r', at + 1)) {
        if (at + 1 == records.size() || records[at + 1] == separator) {
            return static_cast<std::size_t>(std::count(
                records.begin(), records.begin() + static_cast<std::ptrdiff_t>(at), separator));
        }
    }
    return kNoRecord;
}

// Adds the CR of CR LF line ends before each separator of the output, which
// no output record holds otherwise.
void addCarriageReturns(ByteBuffer& output, char separator) {
    const auto separators = static_cast<std::size_t>(
        std::count(output.data(), output.data() + output.size(), separator));
    if (separators == 0) {
        return;
    }
    const std::size_t size = output.size();
    output.reserve(size + separators);
    output.resize(size + separators);
    char* to = output.data() + size + separators;
    for (const char* from = output.data() + size; from > output.data();) {
        const char byte = *--from;
        *--to = byte;
        if (byte == separator) {
            *--to = '\r';
        }
    }
}

}  // namespace

// With --crlf, the output's line ends; without, where CR LF line ends may
// have been read as part of the records, for the writer's warning or hint:
// encrypt's texts, or the failing tokens that end in a CR.
void RecordTurner::noteLineEnds(Batch& batch) const {
    batch.carriageReturn = kNoRecord;
    if (batch.piece == Piece::kPassingStart || batch.piece == Piece::kPassingPart) {
        return;  // the record goes on, and so does its output
    }
    if (layout_.crlf) {
        addCarriageReturns(batch.output, layout_.separator);
    } else if (layout_.field == 0 && (command_ == Command::kEncrypt || !batch.failures.empty() ||
                                      (counts() && batch.counts.malformed() > 0))) {
        // Whole records only: in field mode, a CR LF line end's CR is the
        // last field's, which passes through unless it is the one turned.
        batch.carriageReturn = firstEndingInCr(batch, layout_.separator);
    }
}

// Census writes no record, and counts a record too long to hold as no token.
void RecordTurner::passThrough(Batch& batch) const {
    const std::string_view bytes = batch.records.front();
    const bool census = command_ == Command::kCensus;
    batch.output.clear();
    if (!census) {
        batch.output.append(bytes.data(), bytes.size());
    }
    batch.recordCount = 1;
    // It fails at its first part, so that --max-failures stops the run before
    // any of it goes out.
    if (batch.piece == Piece::kPassingStart) {
        batch.counts.countMalformed();
        if (census) {
            if (perRecord_) {
                appendCensusLine(batch.output, batch.counts.keys() + 2);
            }
            return;
        }
        batch.failures.push_back(Failure{0, kRecordTooLong});
    }
    if (batch.piece == Piece::kPassingEnd && !census) {
        batch.output.append(&layout_.separator, 1);
    }
}

// The output a records call needs, by the kit's rule: a piece of the usual
// size gets the bound from its length alone, a long one the capacity its
// records need.
std::size_t RecordTurner::capacityFor(const RecordsInput& input) const {
    if (input.length <= OSTREL_KIT_BOUND_UP_TO) {
        const RecordTurn turn = turnOf(command_);
        return turn == RecordTurn::kEncrypt   ? encryptRecordsBound(input.length)
               : turn == RecordTurn::kDecrypt ? decryptRecordsBound(input.length)
                                              : rekeyRecordsBound(input.length);
    }
    return recordsCapacity(turnOf(command_), tokens_.strictness(), input);
}

// One records call over `records`, each ended by the separator (the last one
// may lack it), into `output`, which it replaces; returns how many there were.
std::size_t RecordTurner::turnJoined(std::string_view records, ByteBuffer& output,
                                     std::size_t firstRecord, std::vector<Failure>& failures,
                                     KeyCounts& counts) const {
    if (ring_ && command_ == Command::kCensus && perRecord_) {
        return censusRecords(records, output, firstRecord, failures, counts);
    }
    const RecordsInput input{records.data(), records.size(), layout_.separator, true, keepsInput()};
    const std::size_t capacity = checkedCapacityFor(input);
    output.clear();
    output.reserve(capacity);
    std::size_t count = 0;
    output.resize(turnInto(input, output.data(), capacity, firstRecord, failures, counts, count));
    if (command_ == Command::kCensus) {
        output.wipe();  // the counts are all it wants of the texts, which go at once
    }
    return count;
}

std::size_t RecordTurner::checkedCapacityFor(const RecordsInput& input) const {
    const std::size_t capacity = capacityFor(input);
    if (capacity == std::numeric_limits<std::size_t>::max()) {
        throw std::bad_alloc();  // more than a size_t counts: no piece is that large
    }
    return capacity;
}

// One records call over `input` into the `capacity` bytes at `output`;
// returns the bytes written and sets `count` to the records there were.
std::size_t RecordTurner::turnInto(const RecordsInput& input, char* output, std::size_t capacity,
                                   std::size_t firstRecord, std::vector<Failure>& failures,
                                   KeyCounts& counts, std::size_t& count) const {
    std::size_t length = 0;
    const RecordsOutput out{output, capacity, &length, &count};
    FailureList sink(failures, firstRecord);
    const Status status = callRecords(input, out, sink, counts);
    sink.check();
    if (status != Status::kOk) {
        throw FatalError(statusMessage(status));  // the call's own arguments; never a record's
    }
    return length;
}

// The core's records call of the run. Census's counts come from decrypting
// under the ring, whose records call attributes the tokens in batches.
Status RecordTurner::callRecords(const RecordsInput& input, const RecordsOutput& out,
                                 FailureSink& sink, KeyCounts& counts) const {
    if (command_ == Command::kCensus) {
        NoFailures none;
        return decryptRecords(*ring_, input, out, none, counts.data());
    }
    if (ring_) {
        return command_ == Command::kDecrypt
                   ? decryptRecords(*ring_, input, out, sink, counts.data())
                   : rekeyRecords(*ring_, input, out, sink, counts.data());
    }
    const RecordKey key = keyOf(tokens_);
    return command_ == Command::kEncrypt ? encryptRecords(key, input, out, sink)
           : command_ == Command::kDecrypt
               ? decryptRecords(key, input, out, sink)
               : rekeyRecords(key, keyOf(*newTokens_), input, out, sink);
}

// Records given as arguments, each on its own: one that holds the separator
// (or is empty) is no record of a records call, and goes through the single
// call, which no separator troubles (the token it makes has none, and a
// token holding one fails as not hex).
void RecordTurner::turnArguments(Batch& batch) const {
    batch.output.clear();
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const std::string_view record = batch.records[i];
        const bool single =
            record.empty() || std::memchr(record.data(), layout_.separator, record.size());
        if (ring_ && (single || command_ == Command::kCensus)) {
            turnInRing(record, batch.output, i, batch.failures, batch.counts);
            continue;
        }
        if (single) {
            turnSingle(record, batch.output, i, batch.failures);
            continue;
        }
        turnJoined(record, batch.turned, i, batch.failures, batch.counts);
        batch.output.append(batch.turned.data(), batch.turned.size());
        batch.turned.wipe();
    }
    batch.recordCount = batch.records.size();
}

void RecordTurner::turnSingle(std::string_view record, ByteBuffer& output, std::size_t index,
                              std::vector<Failure>& failures) const {
    const std::size_t needed = command_ == Command::kEncrypt   ? tokenCapacity(record.size())
                               : command_ == Command::kDecrypt ? textCapacity(record.size())
                                                               : rekeyCapacity(record.size());
    const std::size_t capacity = ostrel_kit_capacity(needed);  // 0: too long, refused
    const std::size_t before = output.size();
    output.reserve(before + capacity + 1);
    char* out = output.data() + before;
    std::size_t length = 0;
    const Status status =
        command_ == Command::kEncrypt
            ? tokens_.encrypt(record.data(), record.size(), out, capacity, &length)
        : command_ == Command::kDecrypt
            ? tokens_.decrypt(record.data(), record.size(), out, capacity, &length)
            : tokens_.rekey(*newTokens_, record.data(), record.size(), out, capacity, &length);
    if (status != Status::kOk) {
        failures.push_back(Failure{index, static_cast<int>(status)});
        length = 0;
    }
    output.resize(before + length);
    output.append(&layout_.separator, 1);
}

// Field mode: the fields to turn go through one records call, and each record
// is written again around its field's result.
void RecordTurner::turnFields(Batch& batch) const {
    locateFields(batch);
    batch.fields.clear();
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const FieldSlot& slot = batch.slots[i];
        if (slot.status == OSTREL_OK && !turnsAlone(slot)) {
            batch.fields.append(batch.records[i].data() + slot.begin, slot.size);
            batch.fields.append(&layout_.separator, 1);
        }
    }
    // The call's failures name fields by their order among those turned.
    turnJoined(std::string_view(batch.fields.data(), batch.fields.size()), batch.turned, 0,
               batch.failures, batch.counts);
    auto failure = batch.failures.begin();
    for (std::size_t i = 0, field = 0; i < batch.slots.size(); ++i) {
        if (batch.slots[i].status != OSTREL_OK || turnsAlone(batch.slots[i])) {
            continue;
        }
        if (failure != batch.failures.end() && failure->record == field) {
            batch.slots[i].status = failure->status;
            ++failure;
        }
        ++field;
    }
    batch.fields.wipe();
    if (command_ == Command::kCensus) {
        writeCensusFields(batch);
    } else {
        writeFields(batch);
    }
    batch.turned.wipe();
    batch.recordCount = batch.records.size();
}

// A field this long is turned in a call of its own, from its record straight
// into the output: gathered with the others, it and its result would be
// copied once more each: a 40 MiB field to encrypt peaked at 245 MiB
// gathered, and at 125 MiB alone. Shorter fields gain from sharing a call;
// census, which writes no records, gathers them all.
bool RecordTurner::turnsAlone(const FieldSlot& slot) const {
    constexpr std::size_t kAloneFrom = std::size_t{1} << 20;
    return slot.size >= kAloneFrom && command_ != Command::kCensus;
}

RecordsInput RecordTurner::fieldOf(std::string_view record, const FieldSlot& slot) const {
    return RecordsInput{record.data() + slot.begin, slot.size, layout_.separator, true,
                        keepsInput()};
}

// The record around its field's result, at the end of `output`, which has
// room for the field's capacity beside the record. Sets the slot's status
// when the field fails.
void RecordTurner::writeFieldTurnedAlone(std::string_view record, FieldSlot& slot,
                                         ByteBuffer& output, KeyCounts& counts) const {
    const RecordsInput field = fieldOf(record, slot);
    const std::size_t capacity = checkedCapacityFor(field);
    output.append(record.data(), slot.begin);
    const std::size_t at = output.size();
    std::vector<Failure> failures;
    std::size_t count = 0;
    // The result ends with the separator, which the rest of the record
    // overwrites.
    std::size_t length =
        turnInto(field, output.data() + at, capacity, 0, failures, counts, count) - 1;
    output.resize(at + length + 1);
    if (!failures.empty()) {
        slot.status = failures.front().status;
    } else if (command_ == Command::kDecrypt &&
               std::memchr(output.data() + at, layout_.delimiter, length) != nullptr) {
        slot.status = kTextHoldsDelimiter;
    }
    if (slot.status != OSTREL_OK && !keepsInput()) {
        length = 0;  // kept input: the field as it was
    }
    output.resize(at + length);
    const std::size_t after = slot.begin + slot.size;
    output.append(record.data() + after, record.size() - after);
}

void RecordTurner::locateFields(Batch& batch) const {
    batch.slots.resize(batch.records.size());
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const std::string_view record = batch.records[i];
        FieldSlot& slot = batch.slots[i];
        // Only an argument can hold it: its field would be two records of
        // the records call, and shift every result after it.
        if (std::memchr(record.data(), layout_.separator, record.size()) != nullptr) {
            slot = FieldSlot{record.size(), 0, kRecordHoldsSeparator};  // written as it is
            continue;
        }
        std::size_t begin = 0;
        std::size_t field = 1;
        for (; field < layout_.field; ++field) {
            const std::size_t at = record.find(layout_.delimiter, begin);
            if (at == std::string_view::npos) {
                break;
            }
            begin = at + 1;
        }
        if (field < layout_.field) {
            slot = FieldSlot{record.size(), 0, kFieldMissing};  // written as it is
            continue;
        }
        const std::size_t end = std::min(record.find(layout_.delimiter, begin), record.size());
        slot = FieldSlot{begin, end - begin, OSTREL_OK};
        if (record.substr(begin, slot.size) == "\\N") {
            slot.status = kPassThrough;
        }
    }
}

// Each record around its field's result: the record as it is when its field
// is missing or passes through, an empty field when it failed. A decrypted
// text holding the field delimiter would cut the record, and is refused.
void RecordTurner::writeFields(Batch& batch) const {
    std::size_t size = batch.turned.size();
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const FieldSlot& slot = batch.slots[i];
        size += batch.records[i].size() + 1;
        if (slot.status == OSTREL_OK && turnsAlone(slot)) {
            // Its result in place of the field: in 32 bits, room for both
            // would be more than the address space gives.
            size = size - slot.size + checkedCapacityFor(fieldOf(batch.records[i], slot));
        }
    }
    batch.output.clear();
    batch.output.reserve(size);
    batch.failures.clear();
    const char* result = batch.turned.data();
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        FieldSlot& slot = batch.slots[i];
        const std::string_view record = batch.records[i];
        if (slot.status == kPassThrough || slot.status == kFieldMissing ||
            slot.status == kRecordHoldsSeparator) {
            batch.output.append(record.data(), record.size());
        } else if (slot.status == OSTREL_OK && turnsAlone(slot)) {
            writeFieldTurnedAlone(record, slot, batch.output, batch.counts);
        } else {
            // A field turned, or failed in the call: its result ends with
            // the separator, and is empty when it failed.
            const char* end = static_cast<const char*>(std::memchr(
                result, layout_.separator,
                static_cast<std::size_t>(batch.turned.data() + batch.turned.size() - result)));
            const std::size_t length = static_cast<std::size_t>(end - result);
            if (slot.status == OSTREL_OK && command_ == Command::kDecrypt &&
                std::memchr(result, layout_.delimiter, length) != nullptr) {
                slot.status = kTextHoldsDelimiter;
            }
            batch.output.append(record.data(), slot.begin);
            if (slot.status == OSTREL_OK || keepsInput()) {
                batch.output.append(result, length);  // kept input: the field as it was
            }
            const std::size_t after = slot.begin + slot.size;
            batch.output.append(record.data() + after, record.size() - after);
            result = end + 1;
        }
        if (slot.status == kFieldMissing || slot.status == kRecordHoldsSeparator) {
            batch.counts.countMalformed();  // no token to attribute
        }
        if (slot.status != OSTREL_OK && slot.status != kPassThrough) {
            batch.failures.push_back(Failure{i, slot.status});
        }
        batch.output.append(&layout_.separator, 1);
    }
}

// Census in field mode: the line of each field turned, "\N" for a NULL, and
// a record short of the field is no token.
void RecordTurner::writeCensusFields(Batch& batch) const {
    batch.output.clear();
    const char* line = batch.turned.data();
    for (const FieldSlot& slot : batch.slots) {
        if (slot.status == OSTREL_OK) {
            if (perRecord_) {
                const char* end = static_cast<const char*>(std::memchr(
                    line, layout_.separator,
                    static_cast<std::size_t>(batch.turned.data() + batch.turned.size() - line)));
                batch.output.append(line, static_cast<std::size_t>(end + 1 - line));
                line = end + 1;
            }
        } else if (slot.status == kPassThrough) {
            if (perRecord_) {
                batch.output.append(kNullField, 2);
                batch.output.append(&layout_.separator, 1);
            }
        } else {
            batch.counts.countMalformed();
            if (perRecord_) {
                appendCensusLine(batch.output, batch.counts.keys() + 2);
            }
        }
    }
}

// census's records, each attributed on its own: no records call attributes
// alone, and census wants each record's key, not the counts only.
std::size_t RecordTurner::censusRecords(std::string_view records, ByteBuffer& output,
                                        std::size_t firstRecord, std::vector<Failure>& failures,
                                        KeyCounts& counts) const {
    output.clear();
    std::size_t count = 0;
    const char* end = records.data() + records.size();
    for (const char* at = records.data(); at < end; ++count) {
        const char* found = static_cast<const char*>(
            std::memchr(at, layout_.separator, static_cast<std::size_t>(end - at)));
        const char* recordEnd = found != nullptr ? found : end;
        turnInRing(std::string_view(at, static_cast<std::size_t>(recordEnd - at)), output,
                   firstRecord + count, failures, counts);
        at = recordEnd + 1;
    }
    return count;
}

// One token through the ring, its result and the separator appended to
// `output`: census's line (when asked for), the text, or the primary's token;
// the last two for a record argument that the records call cannot take (an
// empty one, or one holding the separator), which fails.
void RecordTurner::turnInRing(std::string_view token, ByteBuffer& output, std::size_t index,
                              std::vector<Failure>& failures, KeyCounts& counts) const {
    std::size_t key = kNoKey;
    Status status = Status::kOk;
    if (command_ == Command::kCensus) {
        status = checkToken(token.data(), token.size(), Strictness::kStrict);
        if (status == Status::kOk) {
            const Attribution found = ring_->attribute(token.data(), token.size());
            status = found.status;
            key = found.index;
        }
        counts.count(status, key);
        if (perRecord_) {
            appendCensusLine(output, counts.placeOf(status, key));
        }
        return;
    }
    const bool decrypting = command_ == Command::kDecrypt;
    const std::size_t needed =
        decrypting ? textCapacity(token.size()) : rekeyCapacity(token.size());
    const std::size_t capacity = ostrel_kit_capacity(needed);  // 0: too long, refused
    const std::size_t before = output.size();
    output.reserve(before + std::max(capacity, token.size()) + 1);
    char* out = output.data() + before;
    std::size_t length = 0;
    status = decrypting ? ring_->decrypt(token.data(), token.size(), out, capacity, &length, &key)
                        : ring_->rekey(token.data(), token.size(), out, capacity, &length, &key);
    counts.count(status, key);
    if (status != Status::kOk) {
        failures.push_back(Failure{index, static_cast<int>(status)});
        length = 0;
        if (keepsInput()) {
            std::memcpy(out, token.data(), token.size());
            length = token.size();
        }
    }
    output.resize(before + length);
    output.append(&layout_.separator, 1);
}

// census's line for a result's place in the counts: the key's check value,
// or what the token is.
void RecordTurner::appendCensusLine(ByteBuffer& output, std::size_t place) const {
    const std::size_t keys = ringChecks_.size();
    const std::string_view line = place < keys        ? std::string_view(ringChecks_[place])
                                  : place == keys     ? std::string_view(kAmbiguousWord)
                                  : place == keys + 1 ? std::string_view(kNoneWord)
                                                      : std::string_view(kMalformedWord);
    output.append(line.data(), line.size());
    output.append(&layout_.separator, 1);
}

}  // namespace ostrel::tool
