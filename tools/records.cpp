#include "tools/records.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ostrel::tool {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

}  // namespace

RecordReader::RecordReader(std::FILE* stream, char delimiter, std::size_t maxLength)
    : stream_(stream), delimiter_(delimiter), maxLength_(maxLength), buffer_(kReadChunk) {}

bool RecordReader::fill() {
    if (eof_) {
        return false;
    }
    begin_ = 0;
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), stream_);
    if (end_ == 0) {
        if (std::ferror(stream_)) {
            throw std::runtime_error(std::string("cannot read input: ") + std::strerror(errno));
        }
        eof_ = true;
        return false;
    }
    return true;
}

bool RecordReader::readRecord(Record& record) {
    record.bytes.clear();
    bool started = false;
    while (begin_ < end_ || fill()) {
        started = true;
        const char* from = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const void* found = std::memchr(from, delimiter_, available);
        const std::size_t take =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - from) : available;
        const std::size_t room = maxLength_ - record.bytes.size();
        record.bytes.append(from, take < room ? take : room);
        begin_ += take;
        if (found) {
            ++begin_;
            return true;
        }
    }
    return started;
}

void RecordReader::readBatch(std::vector<Record>& batch, std::size_t maxRecords,
                             std::size_t maxBytes) {
    batch.resize(maxRecords);
    std::size_t count = 0;
    std::size_t bytes = 0;
    while (count < maxRecords && bytes < maxBytes && readRecord(batch[count])) {
        bytes += batch[count].bytes.size();
        ++count;
    }
    batch.resize(count);
}

}  // namespace ostrel::tool
