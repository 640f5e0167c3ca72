// client::BytesWriteHandler: an engine write handler over one growable memory
// block, used to receive the bytes of a dragged file. The bytes written are the
// first GetDataSize() bytes of GetData().
//
// Growth: a write that would reach the block's end (offset + bytes ≥ capacity)
// first grows the block by the larger of the growth step and the write's size;
// when that fails the write answers 0 and nothing changes. Seek moves within
// [0, capacity]; "from the end" (whence 2) counts back from the capacity, not
// from the bytes written, and ignores the sign of the distance.
//
// Ownership: reference counted (atomic); the block is freed with the object.
// GetData's pointer is valid until the next Write or the object's end.
// Threads: Write, Seek and Tell take the object's lock and may be called from
// any thread; GetData and GetDataSize take none and are read by the owner
// after the writes have finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/engine/CefStreamReader.h"

namespace client {

class BytesWriteHandler : public CefWriteHandler {
public:
    // A block of `grow` bytes (the minimum growth step) at offset 0.
    explicit BytesWriteHandler(size_t grow);

    // Copies size × n bytes at the offset; answers n, or 0 when the block
    // cannot grow (or size × n overflows).
    size_t Write(const void* ptr, size_t size, size_t n) override;
    // 0 on success, -1 (offset unchanged) for a position outside [0, capacity]
    // or an unknown `whence`.
    int Seek(int64_t offset, int whence) override;
    int64_t Tell() override;
    int Flush() override { return 0; }
    bool MayBlock() override { return false; }

    void* GetData() { return data_; }
    int64_t GetDataSize() { return offset_; }

private:
    ~BytesWriteHandler() override;
    // Grows the block by at least `bytes`; false (nothing changed) on failure.
    bool Grow(size_t bytes);

    const size_t grow_;
    void* data_;
    int64_t capacity_;
    int64_t offset_ = 0;
    std::mutex lock_;
    IMPLEMENT_REFCOUNTING(BytesWriteHandler);
};

}  // namespace client
