// SPDX-License-Identifier: MIT
#include "tools/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/signals.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sched.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace ostrel::tool {
namespace {

// Writes of at most this much, which every platform takes.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// How many names a temporary tries while each is taken by another file.
constexpr int kTemporaryNameAttempts = 100;

// Builds the subject of a message: "output" and "a.txt" give "output 'a.txt'", to which
// systemError adds the cause.
std::string quoted(const std::string& what, const std::string& path) {
    return what + " '" + path + "'";
}

}  // namespace

void randomBytes(unsigned char* bytes, std::size_t count, const std::string& what) {
#if defined(_WIN32)
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(count),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw FatalError(what + ": the system's random source failed");
    }
#else
    while (count > 0) {
        const ssize_t got = ::getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw systemError(what, got < 0 ? errno : EIO);
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
#endif
}

namespace {

// A name for the temporary of `target`, beside it: the target's name,
// ".ostrel-" and six letters or digits from the random source.
std::string temporaryNameOf(const std::string& target, const std::string& path) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    randomBytes(bytes, sizeof bytes, quoted("output", path));
    std::string name = target + ".ostrel-";
    for (const unsigned char byte : bytes) {
        name += kLetters[byte % (sizeof kLetters - 1)];
    }
    return name;
}

}  // namespace

FatalError systemError(const std::string& what, int error) {
    return FatalError(what + ": " + std::strerror(error));
}

void writeErrorLine(const std::string& line) {
    if (std::fprintf(stderr, "%s\n", line.c_str()) < 0) {
        throw systemError("cannot write to standard error", errno);
    }
}

#if defined(_WIN32)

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

void fillClosedStandardDescriptors() {}

namespace {

// Takes an invalid handle as well, so callers can pass on a failed open without checking it first.
bool identityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

// The volume serial number and the two halves of the file index together identify a file, whatever
// path or handle led to it.
bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The descriptor still owns this handle, so it must not be passed to CloseHandle.
HANDLE handleOf(int descriptor) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

}  // namespace

bool sameFile(int first, int second) {
    BY_HANDLE_FILE_INFORMATION a, b;
    return identityOf(handleOf(first), a) && identityOf(handleOf(second), b) && sameIdentity(a, b);
}

void useBinaryMode(int descriptor) {
    _setmode(descriptor, _O_BINARY);
}

// The identity of the file `guarded` names; false when there is none.
bool identityOf(const GuardedFile& guarded, BY_HANDLE_FILE_INFORMATION& info) {
    if (guarded.descriptor >= 0) {
        return identityOf(handleOf(guarded.descriptor), info);
    }
    // Asking for no access is enough to query the identity, and sharing everything keeps this open
    // from getting in the way of others that use the file.
    const HANDLE handle =
        CreateFileA(guarded.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const bool known = identityOf(handle, info);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    return known;
}

ReplacedFile::ReplacedFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                           unsigned, Temporary)
    : path_(path), target_(path) {
    const HANDLE existing =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION output, other;
        const bool known = identityOf(existing, output);
        // Identity and type are both read before the handle is closed, so the throws below have no
        // handle left to release.
        const DWORD type = GetFileType(existing);
        CloseHandle(existing);
        for (const GuardedFile& file : guarded) {
            if (known && identityOf(file, other) && sameIdentity(output, other)) {
                throw FatalError(quoted("output", path) + ": Is the same file as " + file.what);
            }
        }
        if (type != FILE_TYPE_DISK) {
            throw FatalError(quoted("output", path) + ": Not a regular file");
        }
        existed_ = true;
    }
    openNamed();
}

namespace {

int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

// Marks the file to go when its last handle closes, or no longer.
bool deleteOnClose(HANDLE file, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace

// The temporary is deleted when closed until commit() keeps it, so that a
// run ended from outside (Ctrl-C, the console closing, taskkill /F) leaves
// nothing behind, the system closing its handles.
void ReplacedFile::openNamed() {
    for (int attempt = 1; descriptor_ < 0; ++attempt) {
        temporary_ = temporaryNameOf(target_, path_);
        const HANDLE file = CreateFileA(temporary_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const int error = errnoOf(GetLastError());
            temporary_.clear();
            if (error == EEXIST && attempt < kTemporaryNameAttempts) {
                continue;
            }
            throw systemError(quoted("output", path_), error);
        }
        if (!deleteOnClose(file, true)) {
            const int error = errnoOf(GetLastError());
            CloseHandle(file);
            DeleteFileA(temporary_.c_str());
            temporary_.clear();
            throw systemError(quoted("output", path_), error);
        }
        descriptor_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (descriptor_ < 0) {
            CloseHandle(file);
            temporary_.clear();
            throw systemError(quoted("output", path_), EMFILE);
        }
    }
}

void ReplacedFile::commit() {
    const bool flushed = _commit(descriptor_) == 0;
    const bool kept = flushed && deleteOnClose(handleOf(descriptor_), false);
    const int error = !flushed ? errno : kept ? 0 : errnoOf(GetLastError());
    const bool closed = _close(descriptor_) == 0;
    descriptor_ = -1;
    if (!kept || !closed ||
        !MoveFileExA(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        discard();
        throw systemError(quoted("output", path_), error != 0 ? error : EACCES);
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

// write may take fewer bytes than asked, as pipes often do, so the loop moves on by what was
// taken: 10 bytes of which 4 are written leave 6 for the next turn.
void writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, std::min(count, kMaxTransfer));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it; looping on it instead
            // might never end.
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

void fillClosedStandardDescriptors() {
    for (const int descriptor : {0, 1, 2}) {
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            const int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != descriptor) {  // a lower one was closed and is filled
                ::dup2(opened, descriptor);
                ::close(opened);
            }
        }
    }
}

// A descriptor that fstat rejects counts as a different file, so false does not prove that the two
// differ.
bool sameFile(int first, int second) {
    struct stat a, b;
    return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void useBinaryMode(int) {}

namespace {

// "out.txt" gives ".", "/out.txt" gives "/", and "a/b/out.txt" gives "a/b".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : path.substr(0, slash);
}

// In a sticky folder that others may write to, a link or file that someone
// else put there is theirs to aim: it is followed, or replaced, only when
// the caller or the folder's owner owns it. (Linux keeps that rule for
// opening such files; the rename that replaces one would pass it by.)
void refuseAnotherUsersEntry(const std::string& path, const std::string& entry,
                             const struct stat& status, const char* what) {
    struct stat folder;
    if (::stat(directoryOf(entry).c_str(), &folder) != 0) {
        return;  // no folder, no file to replace: making the temporary fails
    }
    const bool shared =
        (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (shared && status.st_uid != ::geteuid() && status.st_uid != folder.st_uid) {
        throw FatalError(quoted("output", path) + ": Is " + what +
                         " that another user owns, in a sticky folder others may write to");
    }
}

// The file a symbolic link at `path` names, or `path` itself, its chain of
// links followed one link at a time, so that each is judged (above); the
// folders on the way are left to the system, which judges their links as
// it opens. A link to nothing is refused: following it would make a file
// where the link points; so is a link to what is no file (as /dev/stdout
// is, onto a pipe).
std::string followLink(const std::string& path) {
    struct stat file;
    if (::stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        throw FatalError(quoted("output", path) + ": Not a regular file");
    }
    constexpr int kMostLinks = 40;  // as the system's own limit, ELOOP past it
    std::string current = path;
    std::string first;  // where the first link points, for the message
    for (int links = 0;; ++links) {
        struct stat entry;
        if (::lstat(current.c_str(), &entry) != 0) {
            if (errno == ENOENT && links > 0) {
                throw FatalError(quoted("output", path) + ": Is a symbolic link to '" + first +
                                 "', which does not exist");
            }
            return current;  // a new file, or an error that making it will tell
        }
        if (!S_ISLNK(entry.st_mode)) {
            return current;
        }
        if (links == kMostLinks) {
            throw systemError(quoted("output", path), ELOOP);
        }
        refuseAnotherUsersEntry(path, current, entry, "a symbolic link");
        char pointsTo[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), pointsTo, sizeof pointsTo);
        if (length < 0 || static_cast<std::size_t>(length) == sizeof pointsTo) {
            throw systemError(quoted("output", path), length < 0 ? errno : ENAMETOOLONG);
        }
        const std::string next(pointsTo, static_cast<std::size_t>(length));
        if (links == 0) {
            first = next;
        }
        current = next[0] == '/' ? next : directoryOf(current) + "/" + next;
    }
}

// A guarded file that cannot be examined matches nothing, so a path that does not exist never
// blocks the output.
bool isSameFile(const struct stat& file, const GuardedFile& guarded) {
    struct stat other;
    const int got = guarded.descriptor >= 0 ? ::fstat(guarded.descriptor, &other)
                                            : ::stat(guarded.path.c_str(), &other);
    return got == 0 && file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

std::string procPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

unsigned currentUmask() {
    // umask can only be read by setting it, so the old value is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

ReplacedFile::ReplacedFile(const std::string& path, const std::vector<GuardedFile>& guarded,
                           unsigned newFileMode, Temporary temporary)
    : path_(path), target_(followLink(path)) {
    struct stat existing;
    if (::stat(target_.c_str(), &existing) == 0) {
        refuseAnotherUsersEntry(path, target_, existing, "a file");
        for (const GuardedFile& file : guarded) {
            if (isSameFile(existing, file)) {
                throw FatalError(quoted("output", path) + ": Is the same file as " + file.what);
            }
        }
        if (!S_ISREG(existing.st_mode)) {
            throw FatalError(quoted("output", path) + ": Not a regular file");
        }
        existed_ = true;
        mode_ = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw systemError(quoted("output", path), errno);
    } else {
        mode_ = newFileMode & ~currentUmask() & 07777;
    }
    guardOutputSignals();
    if (temporary == Temporary::kUnnamedWherePossible) {
        openUnnamed();
    }
    if (descriptor_ < 0) {
        openNamed();
    }
    if (existed_) {
        // Keeps the owner where the system lets it; the mode waits for commit.
        if (::fchown(descriptor_, existing.st_uid, existing.st_gid) != 0) {
            errno = 0;
        }
    }
}

// An O_TMPFILE file, kept only where it can be given a name at the end
// (linkat through /proc); otherwise nothing is opened.
void ReplacedFile::openUnnamed() {
#if defined(O_TMPFILE)
    // O_TMPFILE takes a directory, not a file name. It must be the target's own, because neither
    // linkat nor rename can cross file systems.
    const int descriptor =
        ::open(directoryOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return;
    }
    if (::access(procPath(descriptor).c_str(), F_OK) != 0) {
        ::close(descriptor);
        return;
    }
    descriptor_ = descriptor;
    unnamed_ = true;
#endif
}

void ReplacedFile::openNamed() {
    for (int attempt = 1; descriptor_ < 0; ++attempt) {
        const std::string name = temporaryNameOf(target_, path_);
        const SignalsHeld held;  // the name set pending as the file is made
        descriptor_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            if (errno == EEXIST && attempt < kTemporaryNameAttempts) {
                continue;
            }
            throw systemError(quoted("output", path_), errno);
        }
        temporary_ = name;
        setPendingTemporary(temporary_.c_str());
    }
}

// Links the unnamed file to a temporary name beside the target (linkat
// cannot replace a file, rename can); returns 0 or the errno. The name is
// set pending only once it is this run's, with signals held off across, so
// that a signal never removes a file of that name that another run made.
// (Called once the pipeline's threads have ended: none takes a signal.)
int ReplacedFile::nameUnnamed() {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::string name = temporaryNameOf(target_, path_);
        const SignalsHeld held;
        if (::linkat(AT_FDCWD, procPath(descriptor_).c_str(), AT_FDCWD, name.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            setPendingTemporary(name.c_str());
            temporary_ = name;
            unnamed_ = false;
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// The order matters. Mode and contents are settled while the file is still private, an unnamed
// file gets its name while its descriptor is open, since the /proc path depends on it, and the
// rename comes last. After a failure the later steps are skipped, except the close, and the first
// error is the one reported.
void ReplacedFile::commit() {
    int error = 0;
    // The mode is set after the constructor's fchown and all writes, since either can clear the
    // set-user-ID and set-group-ID bits.
    if (::fchmod(descriptor_, mode_) != 0 || ::fsync(descriptor_) != 0) {
        error = errno;
    }
    if (error == 0 && unnamed_) {
        error = nameUnnamed();
    }
    if (::close(descriptor_) != 0 && error == 0) {
        error = errno;
    }
    // Reset even when close failed, so that discard() does not close the same number again.
    descriptor_ = -1;
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        discard();
        throw systemError(quoted("output", path_), error);
    }
    clearPendingTemporary();
    // With no name left, the destructor's discard() has nothing to remove.
    temporary_.clear();
}

// Can be called repeatedly, since each part resets what it has dealt with. An unnamed file needs
// no unlink: it disappears when its descriptor is closed.
void ReplacedFile::discard() noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        clearPendingTemporary();
        temporary_.clear();
    }
}

#endif

ReplacedFile::~ReplacedFile() {
    discard();
}

}  // namespace ostrel::tool
