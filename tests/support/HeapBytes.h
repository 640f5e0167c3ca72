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

}  // namespace heap_test
