/*
 * Implements the write handler over one malloc'd block: Write copies at the offset and enlarges
 * the block through Grow, while Seek and Tell move and read the offset, all under one mutex.
 * capacity_ is the block's size and offset_ the write position, which GetDataSize also reports as
 * the amount written.
 */
#include "shell/BytesWriteHandler.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace client {

namespace {

// Largest size the block may reach; capacity_ never exceeds it, which the subtraction in Grow
// relies on.
constexpr int64_t kLargestBlock = std::numeric_limits<std::ptrdiff_t>::max();

}  // namespace

BytesWriteHandler::BytesWriteHandler(size_t grow) : grow_(grow), data_(std::malloc(grow)) {
    // A block that could not be made counts as empty; the first write grows it.
    capacity_ = data_ ? static_cast<int64_t>(grow) : 0;
}

BytesWriteHandler::~BytesWriteHandler() {
    std::free(data_);
}

bool BytesWriteHandler::Grow(size_t bytes) {
    const size_t increase = bytes > grow_ ? bytes : grow_;
    // Compares with the room left below kLargestBlock instead of adding, so capacity_ + increase
    // cannot overflow. With grow_ 1024 and capacity 1024, Grow(100) increases by 1024, to 2048.
    if (increase > static_cast<uint64_t>(kLargestBlock - capacity_)) return false;
    const size_t new_size = static_cast<size_t>(capacity_) + increase;
    // realloc of 0 bytes may free the block; there is nothing to grow then.
    if (new_size == 0) return true;
    void* grown = std::realloc(data_, new_size);
    if (grown == nullptr) return false;
    data_ = grown;
    capacity_ = static_cast<int64_t>(new_size);
    return true;
}

size_t BytesWriteHandler::Write(const void* ptr, size_t size, size_t n) {
    std::lock_guard<std::mutex> guard(lock_);
    // Rejects a size × n that would wrap in size_t; with size 0 any n passes and nothing is
    // copied.
    if (size != 0 && n > std::numeric_limits<size_t>::max() / size) return 0;
    const size_t bytes = size * n;
    if (bytes > static_cast<uint64_t>(kLargestBlock)) return 0;
    if (bytes != 0 && ptr == nullptr) return 0;
    // Also grows when the write would end exactly at the capacity: offset 1000, capacity 1024 and
    // 24 bytes give 1024 ≥ 1024.
    if (static_cast<uint64_t>(offset_) + bytes >= static_cast<uint64_t>(capacity_) && !Grow(bytes)) return 0;
    if (bytes != 0) std::memcpy(static_cast<char*>(data_) + offset_, ptr, bytes);
    offset_ += static_cast<int64_t>(bytes);
    // Answers the item count n, as fwrite does, not the byte count.
    return n;
}

int BytesWriteHandler::Seek(int64_t offset, int whence) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (whence) {
        case SEEK_SET:
            if (offset < 0 || offset > capacity_) return -1;
            offset_ = offset;
            return 0;
        case SEEK_CUR:
            // offset_ lies in [0, capacity_], so these comparisons cannot overflow.
            if (offset < -offset_ || offset > capacity_ - offset_) return -1;
            offset_ += offset;
            return 0;
        case SEEK_END: {
            // Negating offset + 1 and then adding 1 avoids negating INT64_MIN; -5 and 5 both give
            // 5, so with capacity 100 either moves the offset to 95.
            const uint64_t magnitude =
                offset < 0 ? static_cast<uint64_t>(-(offset + 1)) + 1 : static_cast<uint64_t>(offset);
            if (magnitude > static_cast<uint64_t>(capacity_)) return -1;
            offset_ = capacity_ - static_cast<int64_t>(magnitude);
            return 0;
        }
        default:
            return -1;
    }
}

int64_t BytesWriteHandler::Tell() {
    std::lock_guard<std::mutex> guard(lock_);
    return offset_;
}

}  // namespace client
