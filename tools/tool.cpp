#include "tools/tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "cipher/wipe.h"
#include "service/key.h"
#include "tools/options.h"
#include "tools/process.h"
#include "tools/records.h"

namespace ostrel::tool {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRecordFailed = 1;
constexpr int kExitFatal = 2;

// A batch bounds the memory held at once and is what the threads share out.
constexpr std::size_t kBatchRecords = 16384;
constexpr std::size_t kBatchBytes = std::size_t{16} << 20;

// A failure that ends the run with exit status 2.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first line of `path`, without its line ending, as key material. Only
// the start of the line is kept, in a buffer wiped before it ends, and the
// file is read unbuffered, so no copy of the key text stays behind.
KeyMaterial readKeyFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        throw FatalError("cannot read key file '" + path + "': " + std::strerror(errno));
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    struct WipedLine {
        char bytes[64] = {};
        ~WipedLine() { secureWipe(bytes, sizeof bytes); }
    } line;
    std::size_t length = 0;
    for (int c; (c = std::fgetc(file)) != EOF && c != '\n'; ++length) {
        if (length < sizeof line.bytes) {
            line.bytes[length] = static_cast<char>(c);
        }
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        throw FatalError("cannot read key file '" + path + "': " + std::strerror(error));
    }
    if (length > 0 && length <= sizeof line.bytes && line.bytes[length - 1] == '\r') {
        --length;
    }
    return KeyMaterial(line.bytes, std::min(length, sizeof line.bytes));
}

KeyMaterial loadKey(const Options& options) {
    try {
        return options.keyFile.empty() ? keyMaterialFromEnvironment()
                                       : readKeyFile(options.keyFile);
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& failure) {
        throw FatalError(failure.what());
    }
}

unsigned jobCount(const Options& options) {
    if (options.jobs != 0) {
        return options.jobs;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

class Runner {
public:
    Runner(const Options& options, const KeyMaterial& key)
        : processor_(options.command == Command::kDecrypt, options.nullTerminated, key),
          delimiter_(options.nullTerminated ? '\0' : '\n'),
          jobs_(jobCount(options)) {}

    int run(const Options& options) {
        if (!options.records.empty()) {
            std::vector<Record> batch;
            for (const std::string& argument : options.records) {
                batch.push_back(Record{argument});
            }
            emit(batch);
        } else {
            RecordReader reader(stdin, delimiter_, processor_.maxRecordLength());
            std::vector<Record> batch;
            for (reader.readBatch(batch, kBatchRecords, kBatchBytes); !batch.empty();
                 reader.readBatch(batch, kBatchRecords, kBatchBytes)) {
                emit(batch);
            }
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            throw FatalError(std::string("cannot write output: ") + std::strerror(errno));
        }
        return failed_ ? kExitRecordFailed : kExitOk;
    }

private:
    void emit(const std::vector<Record>& batch) {
        processBatch(processor_, batch, outcomes_, jobs_);
        for (const Outcome& outcome : outcomes_) {
            ++recordNumber_;
            if (!outcome.error.empty()) {
                failed_ = true;
                std::fprintf(stderr, "ostrel: record %llu: %s\n",
                             static_cast<unsigned long long>(recordNumber_), outcome.error.c_str());
            }
            std::fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
            std::fputc(delimiter_, stdout);
        }
        if (std::ferror(stdout)) {
            throw FatalError(std::string("cannot write output: ") + std::strerror(errno));
        }
    }

    RecordProcessor processor_;
    char delimiter_;
    unsigned jobs_;
    std::vector<Outcome> outcomes_;
    unsigned long long recordNumber_ = 0;
    bool failed_ = false;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "ostrel: %s\n", message.c_str());
    return kExitFatal;
}

}  // namespace

int runTool(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& error) {
        return fail(std::string(error.what()) + "\nTry 'ostrel --help'.");
    }
    if (options.command == Command::kHelp) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (options.command == Command::kVersion) {
        std::printf("ostrel %s\n", OSTREL_VERSION);
        return kExitOk;
    }
    try {
        const KeyMaterial key = loadKey(options);
        Runner runner(options, key);
        return runner.run(options);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace ostrel::tool
