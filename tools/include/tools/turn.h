// SPDX-License-Identifier: MIT
// Turning a batch of records: texts into tokens, tokens into texts, or tokens
// under one key into tokens under another, the whole record or one field.
#ifndef OSTREL_TOOLS_TURN_H
#define OSTREL_TOOLS_TURN_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/key.h"
#include "core/keyed.h"
#include "core/keyring.h"
#include "core/records.h"
#include "tools/buffer.h"
#include "tools/census.h"
#include "tools/options.h"
#include "tools/records.h"

namespace ostrel::tool {

// How records are cut: at the separator, and with --field at the delimiter.
struct RecordLayout {
    char separator = '\n';
    std::size_t field = 0;  // 0 turns the whole record
    char delimiter = '\t';
    bool crlf = false;  // records end with CR LF: the output's separators get their CR
};

// No record of the batch, where a record's place is asked.
inline constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

// Why a record failed in field mode, beside the core's statuses
// (core/status.h): the field refusals, which are the tool's own.
enum FieldStatus : int {
    kTextHoldsDelimiter = 100,  // a decrypted text would break the record's fields
    kFieldMissing,              // the record has fewer fields than --field names
    kRecordTooLong,             // a record too long to hold
    kRecordHoldsSeparator,      // an argument holding the separator, which no field may hold
};

struct Failure {
    std::size_t record;  // from 0, within its batch
    int status;
};

// Where one record's field stands; internal to the turner, kept in the batch
// so that its storage is reused.
struct FieldSlot {
    std::size_t begin;  // the field, within its record
    std::size_t size;
    int status;  // OK (to be turned), passing through, or a field refusal
};

// One batch of records and the buffers it is turned in. Reused from batch to
// batch, so turning allocates nothing once the buffers have grown.
struct Batch {
    // The records. A piece of whole records read from a stream, to be turned
    // in one records call, has one "record", the piece itself (`joined`); so
    // has a part of a record passed through, which counts as a record only at
    // the record's end.
    std::vector<std::string_view> records;
    bool joined = false;
    Piece piece = Piece::kRecords;
    std::size_t recordCount = 0;  // set by turning

    ByteBuffer output;  // one output record per record, each ended by the separator
    std::vector<Failure> failures;
    // Without --crlf, the first record whose last byte is a CR, which CR LF
    // line ends leave: a text's, or a failing token's; else kNoRecord.
    std::size_t carriageReturn = kNoRecord;
    KeyCounts counts;  // a ring's run: what attributing the batch's tokens found

    // Field mode: the fields to turn, each ended by the separator, and their
    // results, in a records call of their own.
    ByteBuffer fields;
    ByteBuffer turned;
    std::vector<FieldSlot> slots;

    // The records of the input this batch ends.
    std::size_t recordsEnded() const {
        return piece == Piece::kPassingStart || piece == Piece::kPassingPart ? 0 : recordCount;
    }
};

// Turns batches by the core's strict rules through its records calls, which
// write the batch rules once for every interface (core/records.h). Field
// mode splits the fields itself and turns them in one records call a batch.
// One turner serves every thread at once: its keyed tokens are immutable.
//
// A ring's run attributes each token to the one key of the ring it reads
// under, by the core's rule (core/keyring.h), and counts what it found:
// decrypt decrypts it under that key, rekey (--mixed) makes it the ring's
// primary's token, writing a failing token as it is, and census writes
// nothing but, for each token, a line of its key's check value or of what
// it is (ambiguous, none, malformed) when asked to.
class RecordTurner {
public:
    // `newKey` is rekey's; the other commands take none. The texts are of
    // the class `texts`.
    RecordTurner(Command command, const RecordLayout& layout, TextClass texts,
                 const KeyMaterial& key, const KeyMaterial* newKey);
    // A ring's run: decrypt, rekey or census; `perRecord`: census's lines.
    RecordTurner(Command command, const RecordLayout& layout, Keyring ring, bool perRecord);

    // The longest record held whole, and what becomes of a longer one: whole
    // records are cut at one byte more, which is enough to refuse them; in
    // field mode, where the limits are the field's, a record may hold up to
    // kOtherFieldBytes beside the longest field, and a longer one passes
    // through as it is, failing with "Record is too long".
    static constexpr std::size_t kOtherFieldBytes = std::size_t{64} << 20;
    std::size_t maxRecordLength() const;
    Overlong overlong() const {
        return layout_.field == 0 && !keepsInput() ? Overlong::kCut : Overlong::kPassThrough;
    }
    // True when a piece is cut into records before it is turned: in field
    // mode, which splits fields; whole records go to the records call joined.
    bool splitsPieces() const { return layout_.field != 0; }

    // What turning a batch of `records` records in `inputBytes` bytes may
    // hold beside its input: the output and the records' bookkeeping.
    std::size_t workBytesBound(std::size_t inputBytes, std::size_t records) const;

    // Turns a batch. Texts are wiped from the batch's buffers but the
    // output once done with; the caller wipes the input and the output.
    void turn(Batch& batch) const;

    // Where texts pass through besides the turner's buffers, to be wiped once
    // done with: the records read (encrypt) or the output written (decrypt).
    bool readsTexts() const { return command_ == Command::kEncrypt; }
    bool writesTexts() const { return command_ == Command::kDecrypt; }

    char separator() const { return layout_.separator; }

    // census: it writes no record for a token, but counts it.
    bool counts() const { return command_ == Command::kCensus; }
    // A ring's run; the keys it has.
    bool attributes() const { return ring_.has_value(); }
    std::size_t ringSize() const { return ring_ ? ring_->size() : 0; }
    // True when a failing record is written as it is, not empty: rekey's
    // with a ring, which must never turn a token into nothing.
    bool keepsInput() const { return ring_ && command_ == Command::kRekey; }

    // The message of a failure's status.
    std::string message(int status) const;

private:
    std::size_t capacityFor(const RecordsInput& input) const;
    Status callRecords(const RecordsInput& input, const RecordsOutput& out, FailureSink& sink,
                       KeyCounts& counts) const;
    void passThrough(Batch& batch) const;
    void noteLineEnds(Batch& batch) const;
    std::size_t turnJoined(std::string_view records, ByteBuffer& output, std::size_t firstRecord,
                           std::vector<Failure>& failures, KeyCounts& counts) const;
    void turnArguments(Batch& batch) const;
    void turnSingle(std::string_view record, ByteBuffer& output, std::size_t index,
                    std::vector<Failure>& failures) const;
    void turnFields(Batch& batch) const;
    void locateFields(Batch& batch) const;
    void writeFields(Batch& batch) const;
    bool turnsAlone(const FieldSlot& slot) const;
    RecordsInput fieldOf(std::string_view record, const FieldSlot& slot) const;
    void writeFieldTurnedAlone(std::string_view record, FieldSlot& slot, ByteBuffer& output,
                               KeyCounts& counts) const;
    std::size_t checkedCapacityFor(const RecordsInput& input) const;
    std::size_t turnInto(const RecordsInput& input, char* output, std::size_t capacity,
                         std::size_t firstRecord, std::vector<Failure>& failures, KeyCounts& counts,
                         std::size_t& count) const;
    void writeCensusFields(Batch& batch) const;
    std::size_t censusRecords(std::string_view records, ByteBuffer& output, std::size_t firstRecord,
                              std::vector<Failure>& failures, KeyCounts& counts) const;
    void turnInRing(std::string_view token, ByteBuffer& output, std::size_t index,
                    std::vector<Failure>& failures, KeyCounts& counts) const;
    void appendCensusLine(ByteBuffer& output, std::size_t place) const;

    Command command_;
    RecordLayout layout_;
    KeyedTokens tokens_;
    std::optional<KeyedTokens> newTokens_;
    std::optional<Keyring> ring_;
    bool perRecord_ = false;
    std::vector<std::string> ringChecks_;  // the ring's keys' check values, for census's lines
};

}  // namespace ostrel::tool

#endif
