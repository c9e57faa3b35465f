// What a large block costs this process, to tell whether glibc's allocator
// hands it out as a mapping of its own or from the heap it keeps.
#pragma once

#include <cstddef>

namespace testsupport {

// This process's resident size in bytes.
std::size_t residentBytes();

// What filling a new block of `bytes` and freeing it did: the page faults the
// fill took, and whether the allocator made the block a mapping of its own
// (which goes back to the system as it is freed) rather than taking it from
// its heap.
struct BlockFill {
    long faults = 0;
    bool ownMapping = false;
};
BlockFill fillAndFreeBlock(std::size_t bytes);

// A block of at least `bytes`, and more than all the free memory the calling
// thread's heap (the main arena: call it on the main thread) holds, so that
// no hole in it can serve the block whatever the allocator's thresholds;
// filled and freed, then filled and freed once more. glibc
// raises its threshold for mappings of their own when such a block is freed
// (up to 32 MiB), unless a setting of the program's switched that off: then
// the second block comes from the heap.
struct RetakenBlock {
    std::size_t bytes = 0;
    BlockFill first;
    BlockFill again;
};
RetakenBlock fillFreeAndRetakeBeyondHoles(std::size_t bytes);

}  // namespace testsupport
