#include "tools/turn.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ostrel/tokens.h"
#include "service/token.h"

namespace ostrel::tool {
namespace {

constexpr std::size_t kBlockBytes = 8;
constexpr int kMaxPad = 7;
constexpr int kPassThrough = -1;  // COPY's NULL, "\N": left as it is

// The digit pair of every byte value, and the value of every digit (0x10 for
// anything else), for the codec's fast path over caller buffers.
struct HexTables {
    char pairs[256][2];
    std::uint8_t values[256];
    HexTables() {
        const char digits[] = "0123456789abcdef";
        for (int v = 0; v < 256; ++v) {
            pairs[v][0] = digits[v >> 4];
            pairs[v][1] = digits[v & 15];
            values[v] = 0x10;
        }
        for (int d = 0; d < 16; ++d) {
            values[static_cast<unsigned char>(digits[d])] = static_cast<std::uint8_t>(d);
        }
    }
};
const HexTables kHex;

char* encodeHex(const std::uint8_t* bytes, std::size_t count, char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(out + 2 * i, kHex.pairs[bytes[i]], 2);
    }
    return out + 2 * count;
}

// Decodes 2 * count digits; false if any character is not a lowercase digit.
bool decodeHex(const char* digits, std::size_t count, std::uint8_t* out) {
    unsigned bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned high = kHex.values[static_cast<unsigned char>(digits[2 * i])];
        const unsigned low = kHex.values[static_cast<unsigned char>(digits[2 * i + 1])];
        bad |= high | low;
        out[i] = static_cast<std::uint8_t>(high << 4 | (low & 15));
    }
    return (bad & 0x10) == 0;
}

int textStatus(std::string_view text) {
    if (text.empty()) {
        return OSTREL_E_TEXT_EMPTY;
    }
    if (text.size() > kMaxTextBytes) {
        return OSTREL_E_TEXT_LONG;
    }
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        return OSTREL_E_TEXT_NUL;
    }
    if (!comesBackWhole(text.data(), text.size())) {
        return OSTREL_E_NOT_WHOLE;
    }
    return OSTREL_OK;
}

int tokenLengthStatus(std::size_t tokenChars) {
    if (tokenChars == 0) {
        return OSTREL_E_TOKEN_EMPTY;
    }
    if (tokenChars > kMaxTokenChars) {
        return OSTREL_E_TOKEN_LONG;
    }
    if (tokenChars % (2 * kBlockBytes) != 0) {
        return OSTREL_E_TOKEN_LENGTH;
    }
    return OSTREL_OK;
}

std::size_t padLength(std::size_t n) {
    return n % kBlockBytes == 0 ? 0 : kBlockBytes - n % kBlockBytes;
}

// The padding a block's data ends with: its last byte, read signed, when that
// is 1 to 7; none otherwise.
std::size_t padOf(const std::uint8_t* blocks, std::size_t length) {
    const int last = static_cast<std::int8_t>(blocks[length - 1]);
    return last >= 1 && last <= kMaxPad ? static_cast<std::size_t>(last) : 0;
}

std::uint8_t* bytesOf(ByteBuffer& buffer) {
    return reinterpret_cast<std::uint8_t*>(buffer.data());
}

}  // namespace

RecordTurner::RecordTurner(Command command, const RecordLayout& layout, const KeyMaterial& key,
                           const KeyMaterial* newKey)
    : command_(command), layout_(layout), engine_(tokenEngine(key)) {
    if (newKey != nullptr) {
        newEngine_.emplace(tokenEngine(*newKey));
    }
}

std::size_t RecordTurner::maxRecordLength() const {
    return command_ == Command::kEncrypt ? kMaxTextBytes : kMaxTokenChars;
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
        case OSTREL_E_TEXT_EMPTY:
            return "Text is empty";
        case OSTREL_E_TEXT_LONG:
            return "Text is too long";
        case OSTREL_E_TEXT_NUL:
            return "Text holds a NUL byte";
        case OSTREL_E_NOT_WHOLE:
            return "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of "
                   "8 "
                   "bytes";
        case OSTREL_E_TOKEN_EMPTY:
            return "Token is empty";
        case OSTREL_E_TOKEN_LENGTH:
            return "Token length is not a multiple of 16";
        case OSTREL_E_TOKEN_LONG:
            return "Token is too long";
        case OSTREL_E_NOT_HEX:
            return "Token holds a character that is not a lowercase hex digit";
        case OSTREL_E_TOKEN_TEXT_NUL:
            return "Token's text holds a NUL byte";
        default:
            return "Unknown status";
    }
}

void RecordTurner::turn(Batch& batch) const {
    locateFields(batch);
    if (command_ == Command::kEncrypt) {
        loadTexts(batch);
        if (batch.blocks.size() > 0) {
            engine_.encryptBuffer(bytesOf(batch.blocks), batch.blocks.size(), ECB);
        }
        writeOutput(batch, true);
        return;
    }
    loadTokens(batch);
    std::uint8_t* blocks = bytesOf(batch.blocks);
    if (batch.blocks.size() > 0) {
        engine_.decryptBuffer(blocks, batch.blocks.size(), ECB);
    }
    const bool rekey = command_ == Command::kRekey;
    findTexts(batch, !rekey);
    if (rekey) {
        padTextsAgain(batch);
        if (batch.blocks.size() > 0) {
            newEngine_->encryptBuffer(blocks, batch.blocks.size(), ECB);
        }
    }
    writeOutput(batch, rekey);
}

void RecordTurner::locateFields(Batch& batch) const {
    batch.slots.resize(batch.records.size());
    for (std::size_t i = 0; i < batch.records.size(); ++i) {
        const std::string_view record = batch.records[i];
        FieldSlot& slot = batch.slots[i];
        slot = FieldSlot{0, record.size(), 0, 0, 0, 0, OSTREL_OK};
        if (layout_.field == 0) {
            continue;
        }
        if (batch.cutShort) {
            slot.status = kRecordTooLong;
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
            slot = FieldSlot{record.size(), 0, 0, 0, 0, layout_.field - field, kFieldMissing};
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
// `load(field, blocks)` fills their room, or returns a status to refuse them.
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
        if (slot.status != OSTREL_OK) {
            continue;
        }
        slot.status = load(batch.records[i].substr(slot.begin, slot.size),
                           bytesOf(batch.blocks) + total, slot.blockBytes);
        if (slot.status == OSTREL_OK) {
            slot.blockBegin = total;
            total += slot.blockBytes;
        }
    }
    batch.blocks.resize(total);
}

}  // namespace

void RecordTurner::loadTexts(Batch& batch) const {
    loadFields(
        batch,
        [](std::string_view text, FieldSlot& slot) {
            slot.status = textStatus(text);
            slot.blockBytes = text.size() + padLength(text.size());
        },
        [](std::string_view text, std::uint8_t* blocks, std::size_t blockBytes) {
            const std::size_t pad = blockBytes - text.size();
            std::memcpy(blocks, text.data(), text.size());
            std::memset(blocks + text.size(), static_cast<int>(pad), pad);
            return OSTREL_OK;
        });
}

void RecordTurner::loadTokens(Batch& batch) const {
    loadFields(
        batch,
        [](std::string_view token, FieldSlot& slot) {
            slot.status = tokenLengthStatus(token.size());
            slot.blockBytes = token.size() / 2;
        },
        [](std::string_view token, std::uint8_t* blocks, std::size_t blockBytes) {
            return decodeHex(token.data(), blockBytes, blocks) ? OSTREL_OK : OSTREL_E_NOT_HEX;
        });
}

// The texts within the decrypted block data, refused when they hold a zero
// byte, or, when they are to be written out, a byte that would cut them.
void RecordTurner::findTexts(Batch& batch, bool textsLeave) const {
    const std::uint8_t* blocks = bytesOf(batch.blocks);
    for (FieldSlot& slot : batch.slots) {
        if (slot.status != OSTREL_OK) {
            continue;
        }
        const std::uint8_t* block = blocks + slot.blockBegin;
        const std::size_t n = slot.blockBytes - padOf(block, slot.blockBytes);
        slot.resultBytes = n;
        if (std::memchr(block, '\0', n) != nullptr) {
            slot.status = OSTREL_E_TOKEN_TEXT_NUL;
        } else if (textsLeave && std::memchr(block, layout_.separator, n) != nullptr) {
            slot.status = kTextHoldsSeparator;
        } else if (textsLeave && layout_.field != 0 &&
                   std::memchr(block, layout_.delimiter, n) != nullptr) {
            slot.status = kTextHoldsDelimiter;
        }
    }
}

// Rekey: a text keeps its length, so its own padding goes back where the old
// padding was; it takes the same number of bytes, but a token made elsewhere
// may have held other values in them.
void RecordTurner::padTextsAgain(Batch& batch) {
    std::uint8_t* blocks = bytesOf(batch.blocks);
    for (const FieldSlot& slot : batch.slots) {
        if (slot.status == OSTREL_OK) {
            const std::size_t pad = slot.blockBytes - slot.resultBytes;
            std::memset(blocks + slot.blockBegin + slot.resultBytes, static_cast<int>(pad), pad);
        }
    }
}

void RecordTurner::writeOutput(Batch& batch, bool asTokens) const {
    std::size_t size = 0;
    for (std::size_t i = 0; i < batch.slots.size(); ++i) {
        const FieldSlot& slot = batch.slots[i];
        size += batch.records[i].size() - slot.size + slot.missing + 1;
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
        if (slot.status == kRecordTooLong) {
            batch.failures.push_back(Failure{i, slot.status});
            *out++ = layout_.separator;
            continue;
        }
        out = std::copy_n(record.data(), slot.begin, out);
        out = std::fill_n(out, slot.missing, layout_.delimiter);
        if (slot.status == OSTREL_OK) {
            const std::uint8_t* block = blocks + slot.blockBegin;
            out = asTokens
                      ? encodeHex(block, slot.blockBytes, out)
                      : std::copy_n(reinterpret_cast<const char*>(block), slot.resultBytes, out);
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
