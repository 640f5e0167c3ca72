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

}  // namespace vornAllocator
