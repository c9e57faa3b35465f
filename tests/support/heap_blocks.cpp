#include "support/heap_blocks.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::size_t pageBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * pageBytes();
}

BlockFill fillAndFreeBlock(std::size_t bytes) {
    BlockFill result;
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    const long faults = minorFaults();
    auto* block = static_cast<volatile unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return result;
    for (std::size_t at = 0; at < bytes; at += pageBytes()) block[at] = 1;
    result.faults = minorFaults() - faults;
    result.ownMapping = mallinfo2().hblkhd >= mappedBefore + bytes;
    std::free(const_cast<unsigned char*>(block));
    return result;
}

}  // namespace testsupport
