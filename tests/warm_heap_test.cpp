// Memory warmed while a thread waits serves the allocations after it without
// a fault a page, stops being warmed when asked, and goes back to the system
// once released. The allocator settings are the whole process's, so each case
// runs in a child of its own.
#include "core/warm_heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace brimel::launcher;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Pages a fresh block of `bytes` faults in as it is filled.
long faultsFilling(std::size_t bytes) {
    const long before = minorFaults();
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    std::memset(block, 1, bytes);
    const long faults = minorFaults() - before;
    // Read back so the fill is not optimised away.
    const bool filled = block[bytes / 2] == 1;
    std::free(block);
    return filled ? faults : -1;
}

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool skipWithoutTheSystemAllocator() {
#if defined(TARVEX_SANITIZED_BUILD) || !defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace

TEST(WarmHeap, AllocationsAfterTheWarmingTakeNoFaultAPage) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    EXPECT_EXIT(
        {
            const std::size_t pages = 4 * kMiB / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            // Without the warming, a texture-sized block is fresh memory.
            const long cold = faultsFilling(4 * kMiB);
            const std::size_t touched = warmHeap(8 * kMiB, [] { return false; });
            const long warm = faultsFilling(4 * kMiB);
            std::fprintf(stderr, "pages %zu, cold %ld, touched %zu, warm %ld\n", pages, cold, touched, warm);
            const bool ok = cold >= static_cast<long>(pages / 2) && touched == 8 * kMiB && warm >= 0 &&
                            warm < static_cast<long>(pages / 16);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WarmHeap, TouchesOnlyUntilAskedToStopAndNeverBeyondItsLimit) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    EXPECT_EXIT(
        {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            // Asked before the first page and after every 64 pages.
            int asked = 0;
            const std::size_t third = warmHeap(8 * kMiB, [&asked] { return ++asked == 3; });
            const std::size_t atOnce = warmHeap(8 * kMiB, [] { return true; });
            const std::size_t capped = warmHeap(kLargestHeapWarming + 8 * kMiB, [] { return false; });
            const std::size_t none = warmHeap(0, [] { return false; });
            std::fprintf(stderr, "third %zu, at once %zu, capped %zu, none %zu\n", third, atOnce, capped, none);
            const bool ok = asked == 3 && third == 128 * page && atOnce == 0 && capped == kLargestHeapWarming &&
                            none == 0;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WarmHeap, ReleasingGivesTheUnusedMemoryBackAndEndsTheWarming) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    EXPECT_EXIT(
        {
            const std::size_t pages = 4 * kMiB / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            const std::size_t before = residentBytes();
            (void)warmHeap(16 * kMiB, [] { return false; });
            const std::size_t warmed = residentBytes();
            releaseUnusedHeap();
            const std::size_t released = residentBytes();
            // A large block is a mapping of its own again, freed to the system.
            const long later = faultsFilling(4 * kMiB);
            const std::size_t afterLater = residentBytes();
            std::fprintf(stderr, "resident %zu, warmed %zu, released %zu, later faults %ld, resident %zu\n", before,
                         warmed, released, later, afterLater);
            const bool ok = warmed >= before + 12 * kMiB && released + 12 * kMiB <= warmed &&
                            later >= static_cast<long>(pages / 2) && afterLater < released + kMiB;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
