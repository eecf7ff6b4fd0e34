// SPDX-License-Identifier: MIT
#include "tools/buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "util/wipe.h"

namespace ostrel::tool {

void ByteBuffer::reserve(std::size_t capacity, std::size_t most) {
    if (capacity <= capacity_) {
        return;
    }
    // Grows by half, but `most` caps that spare room, not the request. From 100, asking for 110
    // gives 150, or 120 when `most` is 120.
    const std::size_t grown = std::max(capacity, std::min(most, capacity_ + capacity_ / 2));
    std::unique_ptr<char[]> bytes(new char[grown]);
    if (size_ > 0) {
        std::memcpy(bytes.get(), bytes_.get(), size_);
    }
    // release() wipes the old block and zeroes size_, so the bytes are copied and the size kept
    // before it.
    const std::size_t size = size_;
    release();
    bytes_ = std::move(bytes);
    capacity_ = grown;
    used_ = size_ = size;
}

void ByteBuffer::resize(std::size_t size) {
    assert(size <= capacity_);
    size_ = size;
    // Shrinking leaves used_ alone, so wipe() still reaches bytes past size_.
    used_ = std::max(used_, size);
}

void ByteBuffer::append(const char* bytes, std::size_t count) {
    reserve(size_ + count);
    if (count > 0) {
        std::memcpy(bytes_.get() + size_, bytes, count);
    }
    resize(size_ + count);
}

void ByteBuffer::wipe() {
    if (bytes_) {
        secureWipe(bytes_.get(), used_);
    }
    size_ = used_ = 0;
}

void ByteBuffer::release() {
    wipe();
    bytes_.reset();
    capacity_ = 0;
}

}  // namespace ostrel::tool
