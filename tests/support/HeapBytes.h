// The live heap, for tests that check a long run gives back what it took.
// Under a sanitizer the allocator is the sanitizer's and holds freed memory
// back, so the figure means nothing there (kHeapReadable false).
#pragma once

#include <malloc.h>

#include <cstddef>

#include "support/Sanitizers.h"

namespace heap_test {

#if QLN_SANITIZED
constexpr bool kHeapReadable = false;
#else
constexpr bool kHeapReadable = true;
#endif

// Bytes the program holds from the allocator right now, over every arena:
// small blocks and blocks mapped on their own.
inline size_t liveHeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace heap_test
