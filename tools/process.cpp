/*
 * Turns texts into tokens, or tokens back into texts, a batch at a time over several threads.
 * processBatch shares the records out, and process runs encrypt or decrypt on each one, turning a
 * standard exception into that record's own error. The threads share one const processor and meet
 * only at the claim counter; each result lands at its record's index, so order is kept.
 */
#include "tools/process.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/hex.h"
#include "core/token.h"
#include "util/memory.h"

namespace ostrel::tool {
namespace {

// Records a thread claims at a time: large enough that the shared counter is
// rarely touched, small enough to spread a batch evenly.
constexpr std::size_t kClaim = 64;

[[noreturn]] void refuse(const char* message) {
    throw std::invalid_argument(message);
}

std::string takeString(char* string) {
    ZeroedChars owned(string);
    return std::string(owned.get());
}

}  // namespace

RecordProcessor::RecordProcessor(bool decrypt, bool nullTerminated, const KeyMaterial& key)
    : decrypt_(decrypt), nullTerminated_(nullTerminated), engine_(tokenEngine(key)) {}

// One byte past the limit is enough to refuse a record: the rest of it need
// never be held.
std::size_t RecordProcessor::maxRecordLength() const {
    return decrypt_ ? kMaxTokenChars + 1 : kMaxTextBytes + 1;
}

std::string RecordProcessor::encrypt(const Record& record) const {
    const std::string& text = record.bytes;
    checkTextLength(text.size());
    // On the way back takeString ends a text at its first NUL, so the rest would be lost.
    if (text.find('\0') != std::string::npos) {
        refuse("Text holds a NUL byte");
    }
    if (!comesBackWhole(text.data(), text.size())) {
        refuse(
            "Text would not come back whole: it ends in a byte from 1 to 7 at a multiple of 8 "
            "bytes");
    }
    return takeString(encryptText(engine_, text.data(), text.size()));
}

std::string RecordProcessor::decrypt(const Record& record) const {
    const std::string& token = record.bytes;
    checkTokenLength(token.size());
    if (!std::all_of(token.begin(), token.end(), isHexDigit)) {
        refuse("Token holds a character that is not a lowercase hex digit");
    }
    std::string text = takeString(decryptToken(engine_, token.c_str(), token.size()));
    if (!nullTerminated_ && text.find('\n') != std::string::npos) {
        refuse("Text holds a newline; use --null");
    }
    return text;
}

Outcome RecordProcessor::process(const Record& record) const {
    Outcome outcome;
    try {
        // A throw skips this assignment, so a failed record carries an error and no output, and
        // the batch goes on.
        outcome.output = decrypt_ ? decrypt(record) : encrypt(record);
    } catch (const std::bad_alloc&) {
        outcome.error = "Out of memory";
    } catch (const std::exception& failure) {
        outcome.error = failure.what();
    }
    return outcome;
}

void processBatch(const RecordProcessor& processor, const std::vector<Record>& records,
                  std::vector<Outcome>& outcomes, unsigned jobs) {
    // Sized before any thread starts: the vector never moves, and each thread writes only the
    // elements it claimed, without a lock.
    outcomes.assign(records.size(), Outcome{});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t begin; (begin = next.fetch_add(kClaim)) < records.size();) {
            const std::size_t end = std::min(begin + kClaim, records.size());
            for (std::size_t i = begin; i < end; ++i) {
                outcomes[i] = processor.process(records[i]);
            }
        }
    };
    // Rounded up: 130 records make 193 / 64 = 3 claims, starting at 0, 64 and 128, the last
    // holding 2 records.
    const std::size_t claims = (records.size() + kClaim - 1) / kClaim;
    const std::size_t helpers = std::min<std::size_t>(jobs, claims);
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread works too: 3 claims and 8 jobs start 2 threads.
    for (std::size_t i = 1; i < helpers; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace ostrel::tool
