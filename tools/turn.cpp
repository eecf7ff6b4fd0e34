// SPDX-License-Identifier: MIT
#include "tools/turn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/hex.h"
#include "core/status.h"
#include "core/token.h"
#include "util/wipe.h"

namespace ostrel::tool {
namespace {

constexpr int kPassThrough = -1;  // COPY's NULL, "\\N": left as it is

int statusOf(Status status) {
    return static_cast<int>(status);
}

std::uint8_t* bytesOf(ByteBuffer& buffer) {
    return reinterpret_cast<std::uint8_t*>(buffer.data());
}

}  // namespace

RecordTurner::RecordTurner(Command command, const RecordLayout& layout, const KeyMaterial& key,
                           const KeyMaterial* newKey)
    : command_(command), layout_(layout), tokens_(key, Strictness::kStrict) {
    if (newKey != nullptr) {
        newTokens_.emplace(*newKey, Strictness::kStrict);
    }
}

std::size_t RecordTurner::maxRecordLength() const {
    const std::size_t longest = command_ == Command::kEncrypt ? kMaxTextBytes : kMaxTokenChars;
    return layout_.field == 0 ? longest : longest + kOtherFieldBytes;
}

std::size_t RecordTurner::workBytesBound(std::size_t inputBytes, std::size_t records) const {
    // Encrypting pads each text by up to a block and doubles it in hex;
    // decrypting and rekeying never lengthen a token. The output keeps the
    // fields around and adds a separator a record.
    const std::size_t blocks =
        command_ == Command::kEncrypt ? inputBytes + kBlockBytes * records : inputBytes / 2;
    const std::size_t output =
        inputBytes + (command_ == Command::kEncrypt ? 2 * blocks : 0) + records;
    return blocks + output +
           records * (sizeof(std::string_view) + sizeof(FieldSlot) + sizeof(Failure));
}

std::string RecordTurner::message(int status) const {
    switch (status) {
        case kTextHoldsSeparator:
            return layout_.separator == '\n' ? "Text holds a newline; use --null"
                                             : "Text holds the byte that ends records";
        case kTextHoldsDelimiter:
            return "Text holds the field delimiter";
        case kFieldMissing:
            return "Record has fewer than " + std::to_string(layout_.field) + " fields";
        case kRecordTooLong:
            return "Record is too long";
        default:
            return statusMessage(status);
    }
}

void RecordTurner::turn(Batch& batch) const {
    if (batch.piece == Piece::kPassingPart || batch.piece == Piece::kPassingEnd) {
        passThrough(batch);
        return;
    }
    locateFields(batch);
    if (command_ == Command::kEncrypt) {
        loadTexts(batch);
        if (batch.blocks.size() > 0) {
            tokens_.cipher().encrypt(bytesOf(batch.blocks), batch.blocks.size());
        }
        writeOutput(batch, true);
        return;
    }
    loadTokens(batch);
    if (batch.blocks.size() > 0) {
        tokens_.cipher().decrypt(bytesOf(batch.blocks), batch.blocks.size());
    }
    findTexts(batch);
    if (command_ == Command::kRekey) {
        padTextsAgain(batch);
        if (batch.blocks.size() > 0) {
            newTokens_->cipher().encrypt(bytesOf(batch.blocks), batch.blocks.size());
        }
        writeOutput(batch, true);
        return;
    }
    writeOutput(batch, false);
    batch.blocks.wipe();
}

void RecordTurner::passThrough(Batch& batch) const {
    const std::string_view bytes = batch.records.front();
    batch.output.clear();
    batch.output.append(bytes.data(), bytes.size());
    batch.failures.clear();
    if (batch.piece == Piece::kPassingEnd) {
        batch.output.append(&layout_.separator, 1);
        batch.failures.push_back(Failure{0, kRecordTooLong});
    }
}

void RecordTurner::locateFields(Batch& batch) const {
    batch.slots.resize(batch.records.size());
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const std::string_view record = batch.records[i];
        FieldSlot& slot = batch.slots[i];
        slot = FieldSlot{0, record.size(), 0, 0, 0, OSTREL_OK};
        if (layout_.field == 0) {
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
            slot = FieldSlot{record.size(), 0, 0, 0, 0, kFieldMissing};  // written as it is
            continue;
        }
        const std::size_t end = std::min(record.find(layout_.delimiter, begin), record.size());
        slot.begin = begin;
        slot.size = end - begin;
        if (record.substr(begin, slot.size) == "\\N") {
            slot.status = kPassThrough;
        }
    }
}

namespace {

// Puts every passing field's block data in one buffer, one after the other.
// `measure(field, slot)` sets the slot's status and block bytes; then only the
// fields that pass get room, so an overlong one costs nothing more, and
// `load(field, blocks)` fills their room. The core's building blocks write
// within a record's own blocks, so the records lie side by side.
template <typename Measure, typename Load>
void loadFields(Batch& batch, Measure measure, Load load) {
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        FieldSlot& slot = batch.slots[i];
        if (slot.status == OSTREL_OK) {
            measure(batch.records[i].substr(slot.begin, slot.size), slot);
            capacity += slot.status == OSTREL_OK ? slot.blockBytes : 0;
        }
    }
    batch.blocks.clear();
    batch.blocks.reserve(capacity);
    std::size_t total = 0;
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        FieldSlot& slot = batch.slots[i];
        if (slot.status == OSTREL_OK) {
            load(batch.records[i].substr(slot.begin, slot.size), bytesOf(batch.blocks) + total);
            slot.blockBegin = total;
            total += slot.blockBytes;
        }
    }
    batch.blocks.resize(total);
}

}  // namespace

void RecordTurner::loadTexts(Batch& batch) const {
    const Strictness strictness = tokens_.strictness();
    loadFields(
        batch,
        [strictness](std::string_view text, FieldSlot& slot) {
            slot.status = statusOf(checkText(text.data(), text.size(), strictness));
            slot.blockBytes = blockBytesOf(text.size());
        },
        [](std::string_view text, std::uint8_t* blocks) {
            padText(text.data(), text.size(), blocks);
        });
}

void RecordTurner::loadTokens(Batch& batch) const {
    const Strictness strictness = tokens_.strictness();
    loadFields(
        batch,
        [strictness](std::string_view token, FieldSlot& slot) {
            slot.status = statusOf(checkToken(token.data(), token.size(), strictness));
            slot.blockBytes = token.size() / 2;
        },
        [](std::string_view token, std::uint8_t* blocks) {
            decodeToken(token.data(), token.size(), blocks);
        });
}

// The texts in the decrypted blocks, by the core's rules; and when they are to
// be written out, refused if they hold a byte that would cut the output.
void RecordTurner::findTexts(Batch& batch) const {
    const bool textsLeave = command_ == Command::kDecrypt;
    std::uint8_t* blocks = bytesOf(batch.blocks);
    for (FieldSlot& slot : batch.slots) {
        if (slot.status != OSTREL_OK) {
            continue;
        }
        std::uint8_t* block = blocks + slot.blockBegin;
        slot.status =
            statusOf(unpadText(block, slot.blockBytes, tokens_.strictness(), &slot.resultBytes));
        if (slot.status != OSTREL_OK || !textsLeave) {
            continue;
        }
        if (std::memchr(block, layout_.separator, slot.resultBytes) != nullptr) {
            slot.status = kTextHoldsSeparator;
        } else if (layout_.field != 0 &&
                   std::memchr(block, layout_.delimiter, slot.resultBytes) != nullptr) {
            slot.status = kTextHoldsDelimiter;
        }
    }
}

// Rekey: each text is checked by the new key's rules and padded again in
// place. It keeps its length, so its blocks take the room its old token's
// did; a token made elsewhere may have held other values in the padding.
void RecordTurner::padTextsAgain(Batch& batch) const {
    std::uint8_t* blocks = bytesOf(batch.blocks);
    for (FieldSlot& slot : batch.slots) {
        if (slot.status != OSTREL_OK) {
            continue;
        }
        std::uint8_t* block = blocks + slot.blockBegin;
        const char* text = reinterpret_cast<const char*>(block);
        slot.status = statusOf(checkText(text, slot.resultBytes, newTokens_->strictness()));
        if (slot.status == OSTREL_OK) {
            padText(text, slot.resultBytes, block);
        } else {
            secureWipe(block, slot.blockBytes);
        }
    }
}

void RecordTurner::writeOutput(Batch& batch, bool asTokens) const {
    std::size_t size = 0;
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        const FieldSlot& slot = batch.slots[i];
        size += batch.records[i].size() - slot.size + 1;
        if (slot.status == OSTREL_OK) {
            size += asTokens ? 2 * slot.blockBytes : slot.resultBytes;
        } else if (slot.status == kPassThrough) {
            size += slot.size;
        }
    }
    batch.output.clear();
    batch.output.reserve(size);
    batch.failures.clear();
    char* out = batch.output.data();
    const std::uint8_t* blocks = bytesOf(batch.blocks);
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        const FieldSlot& slot = batch.slots[i];
        const std::string_view record = batch.records[i];
        out = std::copy_n(record.data(), slot.begin, out);
        if (slot.status == OSTREL_OK) {
            const std::uint8_t* block = blocks + slot.blockBegin;
            if (asTokens) {
                hexEncodeInto(block, slot.blockBytes, out);
                out += 2 * slot.blockBytes;
            } else {
                out = std::copy_n(reinterpret_cast<const char*>(block), slot.resultBytes, out);
            }
        } else if (slot.status == kPassThrough) {
            out = std::copy_n(record.data() + slot.begin, slot.size, out);
        } else {
            batch.failures.push_back(Failure{i, slot.status});
        }
        const std::size_t end = slot.begin + slot.size;
        out = std::copy_n(record.data() + end, record.size() - end, out);
        *out++ = layout_.separator;
    }
    batch.output.resize(static_cast<std::size_t>(out - batch.output.data()));
}

}  // namespace ostrel::tool
