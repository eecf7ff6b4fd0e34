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
#include "tools/buffer.h"
#include "tools/options.h"
#include "tools/records.h"

namespace ostrel::tool {

// How records are cut: at the separator, and with --field at the delimiter.
struct RecordLayout {
    char separator = '\n';
    std::size_t field = 0;  // 0 turns the whole record
    char delimiter = '\t';
};

// Why a record failed, beside the core's token statuses (core/status.h).
enum RecordStatus : int {
    kTextHoldsSeparator = 100,  // a decrypted text would break the output's records
    kTextHoldsDelimiter,        // ... or its fields
    kFieldMissing,              // the record has fewer fields than --field names
    kRecordTooLong,             // in field mode, a record too long to hold
};

struct Failure {
    std::size_t record;  // from 0, within its batch
    int status;
};

// Where one record's field stands and what became of it; internal to the
// turner, kept in the batch so that its storage is reused.
struct FieldSlot {
    std::size_t begin;  // the field, within its record
    std::size_t size;
    std::size_t blockBegin;  // its block data, within Batch::blocks
    std::size_t blockBytes;
    std::size_t resultBytes;  // a decrypted text's length
    int status;
};

// One batch of records and the buffers it is turned in. Reused from batch to
// batch, so turning allocates nothing once the buffers have grown.
struct Batch {
    std::vector<std::string_view> records;
    // A part of a record passed through has one "record", its bytes, which
    // counts as a record only at the record's end.
    Piece piece = Piece::kRecords;

    ByteBuffer output;  // one output record per record, each ended by the separator
    std::vector<Failure> failures;

    ByteBuffer blocks;  // every record's block data, for one pass of the engine
    std::vector<FieldSlot> slots;

    // The records of the input this batch ends.
    std::size_t recordsEnded() const { return piece == Piece::kPassingPart ? 0 : records.size(); }
};

// Turns batches by the core's strict rules, the blocks of all a batch's
// records through one call of the cipher. One turner serves every thread at
// once: its keyed tokens are immutable.
class RecordTurner {
public:
    // `newKey` is rekey's; the other commands take none.
    RecordTurner(Command command, const RecordLayout& layout, const KeyMaterial& key,
                 const KeyMaterial* newKey);

    // The longest record held whole, and what becomes of a longer one: whole
    // records are cut at one byte more, which is enough to refuse them; in
    // field mode, where the limits are the field's, a record may hold up to
    // kOtherFieldBytes beside the longest field, and a longer one passes
    // through as it is, failing with "Record is too long".
    static constexpr std::size_t kOtherFieldBytes = std::size_t{64} << 20;
    std::size_t maxRecordLength() const;
    Overlong overlong() const {
        return layout_.field == 0 ? Overlong::kCut : Overlong::kPassThrough;
    }

    // What turning a batch of `records` records in `inputBytes` bytes may
    // hold beside its input: output, blocks and the records' bookkeeping.
    std::size_t workBytesBound(std::size_t inputBytes, std::size_t records) const;

    // Turns a batch. Decrypted texts are wiped from its blocks once they are
    // in its output; rekey leaves none there.
    void turn(Batch& batch) const;

    // Where texts pass through besides the blocks, to be wiped once done
    // with: the records read (encrypt) or the output written (decrypt).
    bool readsTexts() const { return command_ == Command::kEncrypt; }
    bool writesTexts() const { return command_ == Command::kDecrypt; }

    char separator() const { return layout_.separator; }

    // The message of a failure's status.
    std::string message(int status) const;

private:
    void passThrough(Batch& batch) const;
    void locateFields(Batch& batch) const;
    void loadTexts(Batch& batch) const;
    void loadTokens(Batch& batch) const;
    void findTexts(Batch& batch) const;
    void padTextsAgain(Batch& batch) const;
    void writeOutput(Batch& batch, bool asTokens) const;

    Command command_;
    RecordLayout layout_;
    KeyedTokens tokens_;
    std::optional<KeyedTokens> newTokens_;
};

}  // namespace ostrel::tool

#endif
