// SPDX-License-Identifier: MIT
#include "tools/keys.h"

#include <cerrno>

#include "core/status.h"
#include "tools/files.h"

namespace ostrel::tool {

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

void loadKey(const KeySource& source, KeyMaterial& key) {
    Status status = Status::kOk;
    switch (source.kind) {
        case KeySource::Kind::kFile:
            status = loadKeyFile(key, source.name.c_str());
            break;
        case KeySource::Kind::kDescriptor:
            status = loadKeyDescriptor(key, source.descriptor);
            break;
        case KeySource::Kind::kVariable:
            status = loadEnvironmentKey(key, source.name.c_str());
            break;
    }
    const int error = errno;
    if (status == Status::kKeyFile) {
        throw systemError(describe(source), error);
    }
    if (status != Status::kOk) {
        throw FatalError(describe(source) + ": " + statusMessage(status));
    }
}

}  // namespace ostrel::tool
