// SPDX-License-Identifier: MIT
// Reading a key file's first line from a descriptor, the one way every key
// file and descriptor is read.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>  // SEEK_CUR, which MinGW-w64 declares there only
#include <cstring>

#include "core/key.h"
#include "util/read.h"
#include "util/wipe.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ostrel {
namespace {

#if defined(_WIN32)
constexpr int kOpenFlags = O_RDONLY | O_BINARY;
#else
// O_NONBLOCK so that opening a FIFO with no writer returns at once rather
// than waiting for one; waitForData clears it before reading.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

// Makes reads on a descriptor opened with kOpenFlags wait for data again, as
// they must on a pipe whose writer is slow: with no writer they see the end
// at once. False, errno set, when that fails.
bool waitForData(int descriptor) {
#if defined(_WIN32)
    (void)descriptor;
    return true;
#else
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags != -1 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != -1;
#endif
}

bool canSeek(int descriptor) {
    return ::lseek(descriptor, 0, SEEK_CUR) != -1;
}

}  // namespace

KeyLine::~KeyLine() {
    secureWipe(bytes_, sizeof bytes_);
}

Status KeyLine::read(int descriptor) noexcept {
    const std::size_t step = canSeek(descriptor) ? sizeof bytes_ : 1;
    std::size_t length = 0;
    bool ended = false;
    while (!ended && length < sizeof bytes_) {
        const long got = readSome(descriptor, bytes_ + length,
                                  step < sizeof bytes_ - length ? step : sizeof bytes_ - length);
        if (got < 0) {
            return Status::kKeyFile;
        }
        if (got == 0) {
            break;
        }
        const void* newline = std::memchr(bytes_ + length, '\n', static_cast<std::size_t>(got));
        ended = newline != nullptr;
        length = ended ? static_cast<std::size_t>(static_cast<const char*>(newline) - bytes_)
                       : length + static_cast<std::size_t>(got);
    }
    if (length > 0 && bytes_[length - 1] == '\r') {
        --length;
    }
    if (length > kMaxKeyLineBytes) {
        return Status::kKeyLineLong;
    }
    size_ = length;
    return Status::kOk;
}

Status KeyLine::readFile(const char* path) noexcept {
    if (path == nullptr) {
        return Status::kNullArgument;
    }
    const int descriptor = ::open(path, kOpenFlags);
    if (descriptor < 0) {
        return Status::kKeyFile;
    }
    const Status status = waitForData(descriptor) ? read(descriptor) : Status::kKeyFile;
    const int error = errno;  // as reading left it, whatever close does
    ::close(descriptor);
    errno = error;
    return status;
}

#if defined(_WIN32)
// A descriptor of this library's C runtime on a duplicate of the handle: the
// duplicate shares the handle's position, and closing it leaves the
// caller's handle open.
Status KeyLine::readHandle(void* handle) noexcept {
    HANDLE copy = nullptr;
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        errno = EBADF;
        return Status::kKeyFile;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_RDONLY);
    if (descriptor < 0) {
        ::CloseHandle(copy);
        return Status::kKeyFile;
    }
    const Status status = read(descriptor);
    const int error = errno;
    ::_close(descriptor);  // and the duplicate with it
    errno = error;
    return status;
}
#endif

}  // namespace ostrel
