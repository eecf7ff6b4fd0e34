// SPDX-License-Identifier: MIT
#include "tools/keygen.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "core/key.h"
#include "tools/files.h"
#include "tools/keys.h"
#include "util/wipe.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ostrel::tool {
namespace {

// Makes a new key text of random letters, writes it as one line to a file or to standard output,
// and returns its key check value. writeNewKey() runs the steps: randomKeyText() draws the
// letters, KeyMaterial takes them, and writeKeyLine() puts them out with a newline. The line
// buffer is wiped once written, and also when a step after the draw throws.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kLetterCount = sizeof kLetters - 1;
// The bytes below the largest multiple of 52 that a byte holds map onto the
// letters evenly; the others are drawn again.
constexpr unsigned kTakenBelow = 256 / kLetterCount * kLetterCount;

int createKeyFile(const std::string& path) {
#if defined(_WIN32)
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0 && ::fchmod(descriptor, 0600) != 0) {  // whatever the umask says
        errno = 0;
    }
    return descriptor;
#endif
}

bool flushAndClose(int descriptor) {
#if defined(_WIN32)
    const bool flushed = _commit(descriptor) == 0;
    return _close(descriptor) == 0 && flushed;
#else
    // The result is kept rather than returned at once, so that the descriptor is closed even when
    // the flush fails.
    const bool flushed = ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && flushed;
#endif
}

}  // namespace

void randomKeyText(char* letters) {
    unsigned char bytes[2 * kKeyTextLetters];
    std::size_t made = 0;
    while (made < kKeyTextLetters) {
        randomBytes(bytes, sizeof bytes, "cannot make a key");
        for (std::size_t i = 0; i < sizeof bytes && made < kKeyTextLetters; ++i) {
            // 256 / 52 is 4, so bytes 0 to 207 are taken, four for each letter: 207 % 52 is 51,
            // the last one, z. Were 208 to 255 taken too, the first 48 letters would come up more
            // often.
            if (bytes[i] < kTakenBelow) {
                letters[made++] = kLetters[bytes[i] % kLetterCount];
            }
        }
    }
    secureWipe(bytes, sizeof bytes);
}

namespace {

// Writes the key line; on a failure no file is left behind.
void writeKeyLine(const std::string& path, const char* line, std::size_t size) {
    if (path.empty()) {
        writeAll(kStandardOutput, line, size);
        return;
    }
    const std::string what = "output '" + path + "'";
    const int descriptor = createKeyFile(path);
    // Nothing is removed here: O_EXCL also fails when the path exists, and that file is not this
    // run's.
    if (descriptor < 0) {
        throw systemError(what, errno);
    }
    try {
        writeAll(descriptor, line, size);
    } catch (const FatalError&) {
        flushAndClose(descriptor);
        std::remove(path.c_str());
        throw;
    }
    if (!flushAndClose(descriptor)) {
        // Saved first, since std::remove() may change errno.
        const int error = errno;
        std::remove(path.c_str());
        throw systemError(what, error);
    }
}

}  // namespace

std::string writeNewKey(const std::string& path) {
    char line[kKeyTextLetters + 1];
    randomKeyText(line);
    line[kKeyTextLetters] = '\n';
    try {
        // Made before the write, so that a throw from it leaves no file.
        const KeyMaterial key(line, kKeyTextLetters);
        writeKeyLine(path, line, sizeof line);
        secureWipe(line, sizeof line);
        return keyCheckOf(key);
    } catch (...) {
        secureWipe(line, sizeof line);
        throw;
    }
}

}  // namespace ostrel::tool
