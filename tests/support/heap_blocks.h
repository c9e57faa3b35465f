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

}  // namespace testsupport
