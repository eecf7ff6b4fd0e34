// SPDX-License-Identifier: MIT
// What the tool needs of the system: descriptors, the output file it
// replaces, and the CPUs it may use. POSIX and Windows.
#ifndef OSTREL_TOOLS_FILES_H
#define OSTREL_TOOLS_FILES_H

#include <cstddef>
#include <stdexcept>
#include <string>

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

// Up to `count` bytes; 0 at the end of input, -1 with errno set on an error.
// Retries when interrupted.
long readSome(int descriptor, char* into, std::size_t count);

// All `count` bytes, or throws FatalError "cannot write output: ...".
void writeAll(int descriptor, const char* bytes, std::size_t count);

// Opens `path` for reading; throws FatalError "input 'PATH': ...".
int openInput(const std::string& path);
void closeDescriptor(int descriptor);

// True when both descriptors are open on the same file (device and inode).
bool sameFile(int first, int second);
bool isOpen(int descriptor);

// Reads and writes bytes as they are (Windows would turn "\n" into "\r\n").
void useBinaryMode(int descriptor);

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned usableCpus();

// The file that -o replaces. The output goes to a temporary beside it, made
// exclusively with mode 0600 so that no one else can read it meanwhile; only
// commit() puts it in the file's place, with the replaced file's mode, so the
// file is never replaced by the output of a failed run. A symbolic link is
// followed: the file it names is replaced, and the link kept.
class ReplacedFile {
public:
    // Refuses, with FatalError, a path that names the same file as
    // `inputDescriptor` or an existing file that is not a regular file.
    ReplacedFile(const std::string& path, int inputDescriptor);
    // Removes the temporary unless commit() has put it in place.
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int descriptor() const { return descriptor_; }

    // Gives the temporary the replaced file's mode, flushes it to the disk and
    // renames it over the file. Throws FatalError "output 'PATH': ...".
    void commit();

private:
    void discard() noexcept;

    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced, links followed
    std::string temporary_;
    int descriptor_ = -1;
    bool existed_ = false;
    unsigned mode_ = 0;  // the replaced file's permission bits
};

}  // namespace ostrel::tool

#endif
