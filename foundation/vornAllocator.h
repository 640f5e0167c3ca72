// The allocator's policy for a program that runs all day.
//
// Large blocks (kMappedBlockBytes or more: a busy day's current-orders list and
// the copies the pages' polls take of it, a full order image, the menu) are
// mapped on their own and handed back to the system when freed. Left to
// itself, the allocator raises that bound each time such a block is freed and
// then serves the next, larger ones from its arenas: as the orders list grew
// with the day's bets, each rebuild left a hole the small records that stay
// (a bet's own) settled into, and the resident size grew about three times as
// fast as the heap.
//
// Threads share at most kArenas arenas (unless MALLOC_ARENA_MAX says
// otherwise). Left to itself, the allocator gives each new thread an arena of
// its own up to eight a core: the program's eighty-odd threads spread a day's
// small records over dozens of arenas, each with its own partly used pages,
// and resident memory grew about 1.5 kB a bet more than with four. The
// allocator fixes that bound when its ninth arena is made, so the program sets
// the policy first thing in main, before its threads start.
//
// Figures: heapInUse is what the allocator counts as in use (the figure a
// memory benchmark reads); blockBytes is one block's share of it, so a holder
// can say what its records cost.
//
// Threads: keepResidentWithHeap may be called on any thread, any number of
// times; the policy is set once. The figures may be read on any thread.
#pragma once

#include <cstddef>

namespace vornAllocator {

constexpr size_t kMappedBlockBytes = 128 * 1024;
constexpr int kArenas = 4;

// Sets the policy (once per process).
void keepResidentWithHeap();

// The allocator's bytes in use: every arena's blocks in use and the blocks
// mapped on their own. Freed blocks a thread keeps in its cache count as in
// use (the allocator does not tell them apart).
size_t heapInUse();
// What a block the allocator handed out (and not yet freed) adds to
// heapInUse(): its usable size and its header. For blocks below
// kMappedBlockBytes, as every record's is; null adds nothing.
size_t blockBytes(const void* block);

}  // namespace vornAllocator
