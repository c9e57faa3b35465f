// Memory made ready for what comes next while a thread has nothing else to
// do. The first write to each page of fresh memory costs a fault into the
// kernel, and many times more under a virtual machine's nested paging: a
// window-sized texture is a thousand pages. glibc's heap keeps what is freed
// into it, so memory touched once and freed serves the next allocations
// without those faults.
//
// glibc only: elsewhere (or under a sanitizer's allocator) the warming still
// touches its block, and the allocations after it fault as before.
#pragma once

#include <cstddef>
#include <functional>

namespace brimel::launcher {

// The most `warmHeap` grows the heap by: glibc's heap serves no block of
// more than 32 MiB.
inline constexpr std::size_t kLargestHeapWarming = std::size_t{24} << 20;

// Lets the heap serve blocks a little larger than `bytes` (at most
// kLargestHeapWarming) and keep twice that free, as glibc comes to by itself
// once a mapped block that large has been freed: it frees one, and changes
// none of the allocator's settings, so glibc goes on adapting its thresholds
// to the blocks the program frees later. Then grows the heap by up to
// `bytes`, touching it a page at a time until every page is touched or
// `stop()` says so (asked every 64 pages), and frees it into the heap for
// this thread's next allocations. Returns the bytes touched.
std::size_t warmHeap(std::size_t bytes, const std::function<bool()>& stop);

// Gives the memory the heap holds unused back to the system.
void releaseUnusedHeap();

}  // namespace brimel::launcher
