// Records read from a stream, one per delimiter, in bounded batches.
#ifndef OSTREL_TOOLS_RECORDS_H
#define OSTREL_TOOLS_RECORDS_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace ostrel::tool {

struct Record {
    std::string bytes;
};

// Splits a stream at `delimiter`. The delimiter is not part of a record; a
// last record without one still counts. Of a record longer than `maxLength`
// only the first `maxLength` bytes are kept and the rest is passed over, so
// memory stays bounded whatever the input.
class RecordReader {
public:
    RecordReader(std::FILE* stream, char delimiter, std::size_t maxLength);

    // Fills `batch` with up to `maxRecords` records or about `maxBytes` bytes;
    // leaves it empty at the end of input. Throws std::runtime_error on a read
    // error.
    void readBatch(std::vector<Record>& batch, std::size_t maxRecords, std::size_t maxBytes);

private:
    bool fill();
    bool readRecord(Record& record);

    std::FILE* stream_;
    char delimiter_;
    std::size_t maxLength_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

}  // namespace ostrel::tool

#endif
