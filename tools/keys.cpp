#include "tools/keys.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cipher/wipe.h"
#include "tools/files.h"

namespace ostrel::tool {
namespace {

// The first line of `descriptor`, without its line ending, as key material.
// Read a byte at a time, so nothing past the line is taken from a pipe, into
// a buffer wiped before it ends.
KeyMaterial firstLineOf(int descriptor, const std::string& source) {
    struct WipedLine {
        char bytes[64] = {};
        ~WipedLine() { secureWipe(bytes, sizeof bytes); }
    } line;
    std::size_t length = 0;
    for (char c;; ++length) {
        const long got = readSome(descriptor, &c, 1);
        if (got < 0) {
            throw systemError(source, errno);
        }
        if (got == 0 || c == '\n') {
            break;
        }
        if (length < sizeof line.bytes) {
            line.bytes[length] = c;
        }
    }
    if (length > 0 && length <= sizeof line.bytes && line.bytes[length - 1] == '\r') {
        --length;
    }
    return KeyMaterial(line.bytes, std::min(length, sizeof line.bytes));
}

KeyMaterial keyOf(const KeySource& source, const std::string& name) {
    switch (source.kind) {
        case KeySource::Kind::kFile: {
#if defined(_WIN32)
            const int descriptor = _open(source.name.c_str(), _O_RDONLY | _O_BINARY);
#else
            const int descriptor = ::open(source.name.c_str(), O_RDONLY | O_CLOEXEC);
#endif
            if (descriptor < 0) {
                throw systemError(name, errno);
            }
            struct Closer {
                int descriptor;
                ~Closer() { closeDescriptor(descriptor); }
            } closer{descriptor};
            return firstLineOf(descriptor, name);
        }
        case KeySource::Kind::kDescriptor:
            return firstLineOf(source.descriptor, name);
        case KeySource::Kind::kVariable:
            break;
    }
    const char* text = std::getenv(source.name.c_str());
    return KeyMaterial(text, text == nullptr ? 0 : std::strlen(text));
}

}  // namespace

std::string describe(const KeySource& source) {
    switch (source.kind) {
        case KeySource::Kind::kFile:
            return "key file '" + source.name + "'";
        case KeySource::Kind::kDescriptor:
            return "key descriptor " + std::to_string(source.descriptor);
        case KeySource::Kind::kVariable:
            break;
    }
    return source.name;
}

KeyMaterial loadKey(const KeySource& source) {
    const std::string name = describe(source);
    try {
        return keyOf(source, name);
    } catch (const FatalError&) {
        throw;
    } catch (const std::exception& failure) {
        throw FatalError(name + ": " + failure.what());
    }
}

}  // namespace ostrel::tool
