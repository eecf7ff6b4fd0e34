// SPDX-License-Identifier: MIT
// A growable byte buffer for the tool's batches.
#ifndef OSTREL_TOOLS_BUFFER_H
#define OSTREL_TOOLS_BUFFER_H

#include <cstddef>
#include <memory>
#include <utility>

namespace ostrel::tool {

// Unlike std::vector<char>, growing does not fill the new bytes (the hot path
// writes every byte it uses), and the bytes are wiped before the memory goes
// back, since a batch holds texts. Reused from batch to batch, it stops
// allocating once it has grown to the size batches need.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { release(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

    // Room for `capacity` bytes in all, keeping the first size() bytes. It
    // grows by half at least, but not past `most` (when `capacity` is within
    // it): a buffer that can need no more than `most` takes no more room.
    void reserve(std::size_t capacity, std::size_t most = static_cast<std::size_t>(-1));
    // The size, within the capacity; bytes past the old size are not set.
    void resize(std::size_t size);
    void clear() { size_ = 0; }
    void append(const char* bytes, std::size_t count);

    // Trades memory, bytes and all, with `other`: nothing is copied.
    void swap(ByteBuffer& other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(used_, other.used_);
    }

    // Wipes every byte ever used and empties the buffer, keeping its memory:
    // for a buffer done with texts that is used again.
    void wipe();
    // Wipes every byte ever used and gives the memory back.
    void release();

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;  // the most bytes ever in use: what release wipes
};

}  // namespace ostrel::tool

#endif
