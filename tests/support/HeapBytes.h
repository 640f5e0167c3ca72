// The live heap, and the memory the system holds resident for the program's
// own data, for tests that check a long run gives back what it took.
// Under a sanitizer the allocator is the sanitizer's and holds freed memory
// back, so the figure means nothing there (kHeapReadable false).
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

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

// Bytes of anonymous memory resident now (the heap, the allocator's arenas and
// thread stacks; not the program's mapped files): "RssAnon" of /proc/self/status.
inline size_t residentAnonBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 8, "RssAnon:") == 0) return size_t(std::strtoull(line.c_str() + 8, nullptr, 10)) * 1024;
    }
    return 0;
}

// Leaves freed blocks in the calling thread's allocator cache, as a day's
// work leaves them: seven blocks of each of eight small sizes are taken and
// freed. The cache keeps them (counted as in use) until the thread ends.
constexpr size_t kThreadCacheFill = 7 * 8 * 512;
inline void fillThreadCache() {
    void* blocks[7 * 8];
    for (size_t size = 0; size < 8; ++size)
        for (size_t k = 0; k < 7; ++k) {
            blocks[size * 7 + k] = std::malloc(200 + 80 * size);
            *static_cast<volatile char*>(blocks[size * 7 + k]) = 1;  // taken for real, not elided
        }
    for (void* block : blocks) std::free(block);
}

}  // namespace heap_test
