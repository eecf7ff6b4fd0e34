// SPDX-License-Identifier: MIT
#include "tools/tool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"
#include "kit/kit.h"
#include "tools/census.h"
#include "tools/files.h"
#include "tools/keygen.h"
#include "tools/keys.h"
#include "tools/options.h"
#include "tools/pipeline.h"
#include "tools/records.h"
#include "tools/turn.h"

#if defined(__GLIBC__)  // <cstdio> defines it there
#include <malloc.h>
#endif

namespace ostrel::tool {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRecordFailed = 1;
constexpr int kExitFatal = 2;

// A piece of input: large enough that handing it over costs nothing beside
// its records, small enough that the jobs in flight stay within a few MiB.
constexpr std::size_t kPieceBytes = std::size_t{128} << 10;

// The memory the pieces in flight may hold, beyond which reading waits: with
// the tool's own, within 64 MiB, plus a long record's when one comes.
constexpr std::size_t kBytesInFlight = std::size_t{40} << 20;

// The mode of a file that -o makes, less the umask: a shell's for tokens, the
// owner's alone for plaintext.
constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kPlaintextFileMode = 0600;

// A long record's buffers are given back once it is written. glibc's
// allocator would raise its threshold for mapping memory to the largest
// buffer freed, keeping the next ones in its arenas, one for each thread that
// allocates, each of which then holds a long record's memory; a fixed
// threshold keeps every buffer larger than a piece's mapped, and unmapped
// when freed.
void returnLargeBuffersToTheSystem() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

int fail(const std::string& message) {
    std::fprintf(stderr, "ostrel: %s\n", message.c_str());
    return kExitFatal;
}

void writeText(const std::string& text) {
    writeAll(kStandardOutput, text.data(), text.size());
}

// Puts each batch's results out: its failures to stderr, numbered through the
// whole run, then its output records. With --max-failures, the failure past
// the budget stops the run: the records before it go out, nothing after.
//
// A ring's run adds up what attributing found. A run of one key whose tokens
// read as garbage (a NUL byte, a text outside the class) is most likely
// under another key: the first such failure gets a hint, unless `quiet`.
class OutputWriter {
public:
    OutputWriter(int descriptor, const RecordTurner& turner,
                 std::optional<unsigned long> maxFailures, bool quiet)
        : descriptor_(descriptor),
          turner_(turner),
          maxFailures_(maxFailures),
          hint_(!quiet && !turner.attributes()),
          lineEndNote_(!quiet),
          counts_(turner.ringSize()) {}

    void deliver(const Batch& batch) {
        const std::size_t stop = reportFailures(batch);
        if (stop != kNoStop) {
            writeAll(descriptor_, batch.output.data(), outputBefore(batch, stop));
            throw FatalError("stopped at record " + std::to_string(recordsBefore_ + stop + 1) +
                             ": more than " + std::to_string(*maxFailures_) +
                             " records failed (--max-failures)");
        }
        writeAll(descriptor_, batch.output.data(), batch.output.size());
        recordsBefore_ += batch.recordsEnded();
        counts_.add(batch.counts);
    }

    bool anyFailed() const { return failures_ > 0; }
    unsigned long long records() const { return recordsBefore_; }
    const KeyCounts& counts() const { return counts_; }

private:
    static constexpr std::size_t kNoStop = static_cast<std::size_t>(-1);

    // Returns the record of the batch whose failure is one too many, or kNoStop.
    std::size_t reportFailures(const Batch& batch) {
        if (lineEndNote_ && turner_.readsTexts() && batch.carriageReturn != kNoRecord) {
            lineEndNote_ = false;
            writeErrorLine("ostrel: warning: record " +
                           std::to_string(recordsBefore_ + batch.carriageReturn + 1) +
                           ": the text ends in a carriage return, which its token keeps; " +
                           kCrlfAdvice);
        }
        // Census fails no record, and counts one ending in a CR as no token.
        if (lineEndNote_ && turner_.counts() && batch.carriageReturn != kNoRecord) {
            lineEndNote_ = false;
            writeErrorLine("ostrel: hint: record " +
                           std::to_string(recordsBefore_ + batch.carriageReturn + 1) +
                           " ends in a carriage return; " + kCrlfAdvice);
        }
        for (const Failure& failure : batch.failures) {
            ++failures_;
            // A failure that cannot be told is an error of its own: the
            // caller would take the run's output for what it asked.
            writeErrorLine("ostrel: record " + std::to_string(recordsBefore_ + failure.record + 1) +
                           ": " + turner_.message(failure.status));
            if (hint_ && mayBeUnderAnotherKey(failure.status)) {
                hint_ = false;
                writeErrorLine(kOtherKeyHint);
            }
            if (lineEndNote_ && !turner_.readsTexts() && failure.record == batch.carriageReturn) {
                lineEndNote_ = false;
                writeErrorLine(std::string("ostrel: hint: the record ends in a carriage return; ") +
                               kCrlfAdvice);
            }
            if (maxFailures_ && failures_ > *maxFailures_) {
                return failure.record;
            }
        }
        return kNoStop;
    }

    // The bytes of the batch's output records before `record`: each output
    // record ends with the separator, which no record's output holds.
    std::size_t outputBefore(const Batch& batch, std::size_t record) const {
        const char* out = batch.output.data();
        const char* end = out + batch.output.size();
        for (const char* at = out; record > 0; --record, ++at) {
            at = static_cast<const char*>(
                std::memchr(at, turner_.separator(), static_cast<std::size_t>(end - at)));
            out = at + 1;
        }
        return static_cast<std::size_t>(out - batch.output.data());
    }

    static constexpr char kOtherKeyHint[] =
        "ostrel: hint: the tokens may be under another key; 'ostrel census' tells which key "
        "each one reads under";

    static constexpr char kCrlfAdvice[] = "for CR LF line ends, give --crlf";

    static bool mayBeUnderAnotherKey(int status) {
        return status == OSTREL_E_TOKEN_TEXT_NUL || status == OSTREL_E_TOKEN_TEXT_CLASS;
    }

    int descriptor_;
    const RecordTurner& turner_;
    std::optional<unsigned long> maxFailures_;
    bool hint_;
    bool lineEndNote_;  // the one warning or hint of a CR that ends a record
    KeyCounts counts_;
    unsigned long long recordsBefore_ = 0;
    unsigned long long failures_ = 0;
};

// What -o must not replace: the input, and every key file the run reads.
std::vector<GuardedFile> filesNotToReplace(const Options& options, int inputDescriptor) {
    std::vector<GuardedFile> files;
    if (options.records.empty()) {
        files.push_back(GuardedFile{inputDescriptor, std::string(), "the input"});
    }
    std::vector<const KeySource*> sources{&options.key};
    if (options.newKey) {
        sources.push_back(&*options.newKey);
    }
    for (const KeySource& source : options.alsoKeys) {
        sources.push_back(&source);
    }
    for (const KeySource* source : sources) {
        if (source->kind == KeySource::Kind::kVariable) {
            continue;
        }
        files.push_back(
            GuardedFile{source->kind == KeySource::Kind::kDescriptor ? source->descriptor : -1,
                        source->kind == KeySource::Kind::kFile ? source->name : std::string(),
                        describe(*source)});
    }
    return files;
}

// The records of the command line, as one job.
void submitArguments(const Options& options, Pipeline& pipeline) {
    Job* job = pipeline.acquire();
    if (job == nullptr) {
        return;
    }
    job->input.clear();
    for (const std::string_view record : options.records) {
        job->input.append(record.data(), record.size());
    }
    job->batch.records.clear();
    std::size_t at = 0;
    for (const std::string_view record : options.records) {
        job->batch.records.emplace_back(job->input.data() + at, record.size());
        at += record.size();
    }
    job->batch.piece = Piece::kRecords;
    job->batch.joined = false;
    job->split = false;
    pipeline.submit(job);
}

void submitStream(int descriptor, const RecordTurner& turner, const RecordLayout& layout,
                  Pipeline& pipeline) {
    RecordReader reader(descriptor, layout.separator, turner.maxRecordLength(), kPieceBytes,
                        turner.overlong(), kMaxPieceRecords);
    if (layout.crlf) {
        reader.dropCarriageReturns();
    }
    try {
        for (Job* job; (job = pipeline.acquire()) != nullptr;) {
            if (!reader.read(job->input, job->batch.piece)) {
                return;
            }
            job->split = true;
            pipeline.submit(job);
        }
    } catch (const FatalError&) {
        pipeline.finish();  // what was read before the error goes out first
        throw;
    }
}

class InputFile {
public:
    explicit InputFile(const std::string& path)
        : descriptor_(path.empty() ? kStandardInput : openInput(path)) {}
    ~InputFile() {
        if (descriptor_ != kStandardInput) {
            closeDescriptor(descriptor_);
        }
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// The turner of a run, over a ring when it attributes.
std::unique_ptr<RecordTurner> turnerOf(const Options& options, const RecordLayout& layout,
                                       const RunKeys& keys) {
    const TextClass texts = options.texts.value_or(TextClass::kAny);
    if (attributes(options)) {
        return std::make_unique<RecordTurner>(
            options.command, layout, makeRing(ringOf(options, keys), texts), options.perRecord);
    }
    return std::make_unique<RecordTurner>(options.command, layout, texts, keys.key,
                                          options.newKey ? &keys.newKey : nullptr);
}

// census's report of the ring, after the records or in their place.
std::string censusReportOf(const Options& options, const RunKeys& keys, const KeyCounts& counts) {
    const RingKeys ring = ringOf(options, keys);
    std::vector<CensusKey> described;
    for (std::size_t i = 0; i < ring.keys.size(); ++i) {
        described.push_back(CensusKey{keyCheckOf(*ring.keys[i]), givenAs(*ring.sources[i])});
    }
    return censusReport(described, counts);
}

void warnOfMisplacedOptions(const Options& options) {
    if (options.quiet) {
        return;
    }
    for (const MisplacedOption& misplaced : options.misplaced) {
        warn("record " + std::to_string(misplaced.record + 1) + " is '" +
             std::string(misplaced.name) +
             "', an option's name, but options end at the first record: give options first, "
             "or records after '--'");
    }
}

// The check value of every key, one a line; keys given with --also-key-*
// make a ring, which must hold each key once.
int runKeyCheck(const Options& options) {
    RunKeys keys(options);
    loadKeys(options, keys);
    const RingKeys ring = ringOf(options, keys);
    if (!options.alsoKeys.empty()) {
        makeRing(ring, TextClass::kAny);
    }
    std::string values;
    for (const KeyMaterial* key : ring.keys) {
        values += keyCheckOf(*key) + "\n";
    }
    writeText(values);
    return kExitOk;
}

int runKeygen(const Options& options) {
    writeErrorLine(writeNewKey(options.output));  // the check value, which must not be lost
    return kExitOk;
}

int runRecords(const Options& options) {
    warnOfMisplacedOptions(options);
    RunKeys keys(options);
    loadKeys(options, keys);
    // Opened after the keys, so that it cannot take the number of a key
    // descriptor that was not open.
    const InputFile input(options.records.empty() ? options.input : std::string());
    std::unique_ptr<ReplacedFile> replaced;
    if (!options.output.empty()) {
        replaced = std::make_unique<ReplacedFile>(
            options.output, filesNotToReplace(options, input.descriptor()),
            options.command == Command::kDecrypt ? kPlaintextFileMode : kNewFileMode);
    }

    const RecordLayout layout{options.separator, options.field, options.delimiter, options.crlf};
    const std::unique_ptr<RecordTurner> made = turnerOf(options, layout, keys);
    const RecordTurner& turner = *made;
    const int output = replaced ? replaced->descriptor() : kStandardOutput;
    OutputWriter writer(output, turner, options.maxFailures, options.quiet);
    {
        Pipeline pipeline(turner, layout.separator,
                          options.jobs != 0 ? options.jobs : ostrel_kit_usable_cpus(),
                          kBytesInFlight, [&writer](const Batch& batch) { writer.deliver(batch); });
        if (!options.records.empty()) {
            submitArguments(options, pipeline);
        } else {
            submitStream(input.descriptor(), turner, layout, pipeline);
        }
        pipeline.finish();
    }
    if (options.command == Command::kCensus) {
        if (!options.perRecord) {
            const std::string report = censusReportOf(options, keys, writer.counts());
            writeAll(output, report.data(), report.size());
        }
        if (replaced) {
            replaced->commit();
        }
        return writer.counts().allAttributed() ? kExitOk : kExitRecordFailed;
    }
    if (turner.keepsInput() && !options.quiet) {
        writeErrorLine("ostrel: " + mixedRekeySummary(writer.records(), writer.counts()));
    }
    if (replaced) {
        replaced->commit();
    }
    return writer.anyFailed() ? kExitRecordFailed : kExitOk;
}

}  // namespace

int runTool(int argc, char** argv) {
    fillClosedStandardDescriptors();
    returnLargeBuffersToTheSystem();
    useBinaryMode(kStandardInput);
    useBinaryMode(kStandardOutput);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        return fail(std::string(error.what()) + "\nTry 'ostrel --help'.");
    }
    try {
        switch (options.command) {
            case Command::kHelp:
                writeText(usageText());
                return kExitOk;
            case Command::kVersion:
                writeText(std::string("ostrel ") + OSTREL_VERSION + "\n");
                return kExitOk;
            case Command::kKeyCheck:
                return runKeyCheck(options);
            case Command::kKeygen:
                return runKeygen(options);
            default:
                return runRecords(options);
        }
    } catch (const std::bad_alloc&) {
        return fail(statusMessage(Status::kNoMemory));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace ostrel::tool
