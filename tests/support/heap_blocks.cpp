/*
 * Measures what filling one large malloc block costs: the minor page faults getrusage counts
 * around a page-by-page fill, and glibc's mapped-bytes total before and after, which shows whether
 * the block got a mapping of its own. fillFreeAndRetakeBeyondHoles first sizes the block past the
 * main arena's free bytes, read from malloc_info's XML. It then fills and frees the block twice,
 * so the second result shows what freeing the first changed.
 */
#include "support/heap_blocks.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    // /proc/self/statm starts with the total and the resident page counts; a failed read leaves
    // resident at 0.
    statm >> pages >> resident;
    return resident * pageBytes();
}

BlockFill fillAndFreeBlock(std::size_t bytes) {
    BlockFill result;
    const std::size_t mappedBefore = mallinfo2().hblkhd;
    const long faults = minorFaults();
    auto* block = static_cast<volatile unsigned char*>(std::malloc(bytes));
    if (block == nullptr) return result;
    // One write per page is enough to fault each page in, and volatile keeps the writes from being
    // dropped.
    for (std::size_t at = 0; at < bytes; at += pageBytes()) block[at] = 1;
    result.faults = minorFaults() - faults;
    // hblkhd counts the bytes held in mapped blocks, so growth of at least `bytes` means this
    // block was mapped on its own.
    result.ownMapping = mallinfo2().hblkhd >= mappedBefore + bytes;
    std::free(const_cast<unsigned char*>(block));
    return result;
}

namespace {

// The free bytes of the main thread's arena (its holes and the top of its
// heap): malloc_info's "fast" and "rest" totals of heap 0.
std::size_t mainArenaFreeBytes() {
    char* text = nullptr;
    std::size_t length = 0;
    FILE* out = ::open_memstream(&text, &length);
    // Each time the XML cannot be had or read, this falls back to mallinfo2's free-bytes total.
    if (out == nullptr) return mallinfo2().fordblks;
    ::malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, length);
    std::free(text);
    const std::size_t heap = info.find("<heap nr=\"0\">");
    const std::size_t heapEnd = info.find("</heap>", heap);
    if (heap == std::string::npos || heapEnd == std::string::npos) return mallinfo2().fordblks;
    std::size_t free = 0;
    for (const char* type : {"<total type=\"fast\"", "<total type=\"rest\""}) {
        const std::size_t total = info.find(type, heap);
        const std::size_t size = info.find("size=\"", total);
        if (total == std::string::npos || total > heapEnd || size == std::string::npos) return mallinfo2().fordblks;
        // The 6 skips the characters of size=" and stoull reads the digits up to the closing
        // quote.
        free += std::stoull(info.substr(size + 6));
    }
    return free;
}

}  // namespace

RetakenBlock fillFreeAndRetakeBeyondHoles(std::size_t bytes) {
    RetakenBlock result;
    // The extra MiB puts the block past every hole: with 10 MiB free and `bytes` of 4 MiB, the
    // block is max(4, 11) = 11 MiB.
    result.bytes = std::max(bytes, mainArenaFreeBytes() + (std::size_t{1} << 20));
    result.first = fillAndFreeBlock(result.bytes);
    result.again = fillAndFreeBlock(result.bytes);
    return result;
}

}  // namespace testsupport
