#include "core/warm_heap.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace brimel::launcher {

namespace {

constexpr std::size_t kPagesBetweenStops = 64;
// Room for the allocator's own bookkeeping above the block.
constexpr std::size_t kThresholdSlack = std::size_t{1} << 20;

}  // namespace

std::size_t warmHeap(std::size_t bytes, const std::function<bool()>& stop) {
    bytes = std::min(bytes, kLargestHeapWarming);
    if (bytes == 0) return 0;
    // glibc makes a block of this size a mapping of its own, handed back to
    // the system as it is freed, until a mapped block at least as large has
    // been freed: then it raises its own thresholds to that block's size
    // (and keeps twice that free at the top of the heap), as it does for
    // any program. Asked for and freed untouched, the mapping costs two
    // calls and no page; no setting of the allocator's is changed, so it
    // keeps adapting to what the program does later.
    void* volatile raising = std::malloc(bytes + kThresholdSlack);
    std::free(raising);
    auto* block = static_cast<volatile unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::size_t page = pageSize > 0 ? static_cast<std::size_t>(pageSize) : 4096;
    std::size_t touched = 0;
    std::size_t pages = 0;
    while (touched < bytes) {
        if (pages % kPagesBetweenStops == 0 && stop()) break;
        block[touched] = 0;
        touched = std::min(bytes, touched + page);
        pages += 1;
    }
    std::free(const_cast<unsigned char*>(block));
    return touched;
}

void releaseUnusedHeap() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace brimel::launcher
