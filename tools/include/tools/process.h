// Turning records into output records, on several threads.
#ifndef OSTREL_TOOLS_PROCESS_H
#define OSTREL_TOOLS_PROCESS_H

#include <string>
#include <vector>

#include "ostrel/blowfish.h"
#include "service/key.h"
#include "tools/records.h"

namespace ostrel::tool {

struct Outcome {
    std::string output;
    std::string error;  // empty when the record succeeded
};

// Encrypts or decrypts records with one engine, keyed once, shared by all
// threads; its output equals the library's, byte for byte.
class RecordProcessor {
public:
    RecordProcessor(bool decrypt, bool nullTerminated, const KeyMaterial& key);

    // How much of a record is worth reading: anything longer is refused.
    std::size_t maxRecordLength() const;

    Outcome process(const Record& record) const;

private:
    std::string encrypt(const Record& record) const;
    std::string decrypt(const Record& record) const;

    bool decrypt_;
    bool nullTerminated_;
    CBlowfishEngine engine_;
};

// Processes `records` on up to `jobs` threads; outcomes stay in input order.
void processBatch(const RecordProcessor& processor, const std::vector<Record>& records,
                  std::vector<Outcome>& outcomes, unsigned jobs);

}  // namespace ostrel::tool

#endif
