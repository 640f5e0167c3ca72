#include "foundation/vornAllocator.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace vornAllocator {

void keepResidentWithHeap() {
    static std::once_flag once;
    // A fixed bound also fixes the trim threshold (the free top of an arena
    // beyond it goes back to the system) at its default.
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, int(kMappedBlockBytes));
        if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, kArenas);
    });
}

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t blockBytes(const void* block) {
    // A block in an arena is preceded by its size word, which the arena counts.
    return block ? malloc_usable_size(const_cast<void*>(block)) + sizeof(size_t) : 0;
}

}  // namespace vornAllocator
