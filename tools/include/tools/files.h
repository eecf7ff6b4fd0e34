// SPDX-License-Identifier: MIT
// What the tool needs of the system: descriptors, the output file it
// replaces, and random bytes. POSIX and Windows.
#ifndef OSTREL_TOOLS_FILES_H
#define OSTREL_TOOLS_FILES_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/read.h"  // readSome, for the input

namespace ostrel::tool {

// A failure that ends the run with exit status 2; what() is the message.
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `what` followed by ": " and the system's message for `error` (an errno).
FatalError systemError(const std::string& what, int error);

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// Fills `bytes` from the system's random source (getrandom,
// BCryptGenRandom): the tool's one source, for keys and temporary names
// alike. Throws FatalError "WHAT: ..." when it fails.
void randomBytes(unsigned char* bytes, std::size_t count, const std::string& what);

// All `count` bytes, or throws FatalError "cannot write output: ...".
void writeAll(int descriptor, const char* bytes, std::size_t count);

// Writes `line` and a newline to standard error; throws FatalError "cannot
// write to standard error: ..." when it cannot, since a run whose warnings
// or failures go unseen must not look like success.
void writeErrorLine(const std::string& line);

// Opens /dev/null as each of descriptors 0 to 2 that is closed, so that no
// file the run opens takes its number (where the output file would receive
// the messages meant for standard error). Each is opened for the other
// direction, so that using it fails with EBADF as the closed descriptor
// would have. Does nothing on Windows.
void fillClosedStandardDescriptors();

// Opens `path` for reading; throws FatalError "input 'PATH': ...".
int openInput(const std::string& path);
void closeDescriptor(int descriptor);

// True when both descriptors are open on the same file (device and inode).
bool sameFile(int first, int second);

// Reads and writes bytes as they are (Windows would turn "\n" into "\r\n").
void useBinaryMode(int descriptor);

// A file that the output must not be: open on `descriptor`, or when that is
// -1 named by `path`. `what` names it in the refusal, "Is the same file as
// WHAT": "the input", "key file 'k.txt'".
struct GuardedFile {
    int descriptor = -1;
    std::string path;
    std::string what;
};

// The file that -o replaces. The output goes to a temporary that only commit()
// puts in the file's place, with the replaced file's mode, so the file is
// never replaced by the output of a failed run. Where the file system allows,
// the temporary is an unnamed file in the target's directory (O_TMPFILE),
// named only during commit(), so that nothing holding output is left behind
// even by SIGKILL or a power cut; elsewhere it is a file beside the target,
// made exclusively with mode 0600, that a signal removes (tools/signals.h).
// Either way no one else can read it meanwhile. A symbolic link is followed:
// the file it names is replaced, and the link kept.
class ReplacedFile {
public:
    enum class Temporary {
        kUnnamedWherePossible,
        kNamed,  // for tests of the fallback
    };

    // Refuses, with FatalError, a path that names the same file (device and
    // inode) as one of `guarded`, an existing file that is not a regular file,
    // and a symbolic link to nothing. A new file gets `newFileMode` less the
    // umask. Installs guardOutputSignals().
    ReplacedFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                 unsigned newFileMode, Temporary temporary = Temporary::kUnnamedWherePossible);
    // Removes the temporary unless commit() has put it in place.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int descriptor() const { return descriptor_; }
    // True while the temporary has no name (O_TMPFILE).
    bool unnamed() const { return unnamed_; }

    // Gives the temporary the replaced file's mode, flushes it to the disk and
    // renames it over the file. Throws FatalError "output 'PATH': ...".
    void commit();

private:
    void openUnnamed();
    void openNamed();
    int nameUnnamed();
    void discard() noexcept;

    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced, links followed
    std::string temporary_;
    int descriptor_ = -1;
    bool unnamed_ = false;
    bool existed_ = false;
    unsigned mode_ = 0;  // the replaced file's permission bits
};

}  // namespace ostrel::tool

#endif
