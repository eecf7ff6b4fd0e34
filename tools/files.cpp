// SPDX-License-Identifier: MIT
#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace ostrel::tool {
namespace {

// Reads and writes of at most this much, which every platform takes.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::string quoted(const std::string& what, const std::string& path) {
    return what + " '" + path + "'";
}

#if !defined(_WIN32)
// The temporary that a signal must not leave behind; one output per process.
volatile std::sig_atomic_t temporaryPending = 0;
char temporaryForSignals[PATH_MAX];

extern "C" void removeTemporaryAndDie(int signal) {
    if (temporaryPending) {
        ::unlink(temporaryForSignals);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void removeOnSignals(const std::string& temporary) {
    if (temporary.size() >= sizeof temporaryForSignals) {
        return;
    }
    std::memcpy(temporaryForSignals, temporary.c_str(), temporary.size() + 1);
    temporaryPending = 1;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, removeTemporaryAndDie);
    }
}

void forgetOnSignals() {
    temporaryPending = 0;
}
#endif

}  // namespace

FatalError systemError(const std::string& what, int error) {
    return FatalError(what + ": " + std::strerror(error));
}

#if defined(_WIN32)

long readSome(int descriptor, char* into, std::size_t count) {
    return _read(descriptor, into, static_cast<unsigned>(std::min(count, kMaxTransfer)));
}

void writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const int written =
            _write(descriptor, bytes, static_cast<unsigned>(std::min(count, kMaxTransfer)));
        if (written <= 0) {
            throw systemError("cannot write output", errno);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

int openInput(const std::string& path) {
    const int descriptor = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        throw systemError(quoted("input", path), errno);
    }
    return descriptor;
}

void closeDescriptor(int descriptor) {
    _close(descriptor);
}

namespace {

bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

}  // namespace

bool sameFile(int first, int second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return identityOf(handleOf(first), a) && identityOf(handleOf(second), b) && sameIdentity(a, b);
}

bool isOpen(int descriptor) {
    return _get_osfhandle(descriptor) != -1;
}

void useBinaryMode(int descriptor) {
    _setmode(descriptor, _O_BINARY);
}

unsigned usableCpus() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) {
            ++count;
        }
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

ReplacedFile::ReplacedFile(const std::string& path, int inputDescriptor)
    : path_(path), target_(path) {
    const HANDLE existing =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION output, input;
        const bool isInput = identityOf(existing, output) &&
                             identityOf(handleOf(inputDescriptor), input) &&
                             sameIdentity(output, input);
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        if (isInput) {
            throw FatalError(quoted("output", path) + ": Is the same file as the input");
        }
        if (type != FILE_TYPE_DISK) {
            throw FatalError(quoted("output", path) + ": Not a regular file");
        }
        existed_ = true;
    }
    for (unsigned attempt = 0; descriptor_ < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".ostrel-%lx-%x",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned>(GetTickCount() + attempt));
        temporary_ = target_ + suffix;
        descriptor_ = _open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
        if (descriptor_ < 0 && (errno != EEXIST || attempt > 100)) {
            throw systemError(quoted("output", path), errno);
        }
    }
}

void ReplacedFile::commit() {
    const bool flushed = _commit(descriptor_) == 0;
    const bool closed = _close(descriptor_) == 0;
    descriptor_ = -1;
    if (!flushed || !closed ||
        !MoveFileExA(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const int error = flushed && closed ? EACCES : errno;
        discard();
        throw systemError(quoted("output", path_), error);
    }
    temporary_.clear();
}

void ReplacedFile::discard() noexcept {
    if (descriptor_ >= 0) {
        _close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        DeleteFileA(temporary_.c_str());
        temporary_.clear();
    }
}

#else

long readSome(int descriptor, char* into, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(descriptor, into, std::min(count, kMaxTransfer));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

void writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, std::min(count, kMaxTransfer));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw systemError("cannot write output", written < 0 ? errno : EIO);
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

int openInput(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw systemError(quoted("input", path), errno);
    }
    return descriptor;
}

void closeDescriptor(int descriptor) {
    ::close(descriptor);
}

bool sameFile(int first, int second) {
    struct stat a, b;
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool isOpen(int descriptor) {
    return ::fcntl(descriptor, F_GETFD) != -1;
}

void useBinaryMode(int) {}

unsigned usableCpus() {
#if defined(__linux__)
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

ReplacedFile::ReplacedFile(const std::string& path, int inputDescriptor)
    : path_(path), target_(path) {
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            throw systemError(quoted("output", path), errno);
        }
        target_ = resolved;
        std::free(resolved);
    }
    struct stat existing, input;
    if (::stat(target_.c_str(), &existing) == 0) {
        if (::fstat(inputDescriptor, &input) == 0 && existing.st_dev == input.st_dev &&
            existing.st_ino == input.st_ino) {
            throw FatalError(quoted("output", path) + ": Is the same file as the input");
        }
        if (!S_ISREG(existing.st_mode)) {
            throw FatalError(quoted("output", path) + ": Not a regular file");
        }
        existed_ = true;
        mode_ = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw systemError(quoted("output", path), errno);
    }
    std::string pattern = target_ + ".ostrel-XXXXXX";
    descriptor_ = ::mkstemp(pattern.data());  // O_EXCL, mode 0600
    if (descriptor_ < 0) {
        throw systemError(quoted("output", path), errno);
    }
    temporary_ = pattern;
    removeOnSignals(temporary_);
    if (existed_) {
        // Keeps the owner where the system lets it; the mode waits for commit.
        if (::fchown(descriptor_, existing.st_uid, existing.st_gid) != 0) {
            errno = 0;
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
}

void ReplacedFile::commit() {
    int error = 0;
    if (::fchmod(descriptor_, mode_) != 0 || ::fsync(descriptor_) != 0) {
        error = errno;
    }
    if (::close(descriptor_) != 0 && error == 0) {
        error = errno;
    }
    descriptor_ = -1;
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        discard();
        throw systemError(quoted("output", path_), error);
    }
    forgetOnSignals();
    temporary_.clear();
}

void ReplacedFile::discard() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forgetOnSignals();
        temporary_.clear();
    }
}

#endif

ReplacedFile::~ReplacedFile() {
    discard();
}

}  // namespace ostrel::tool
