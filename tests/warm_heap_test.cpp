// Memory warmed while a thread waits serves the allocations after it without
// a fault a page, stops being warmed when asked, and goes back to the system
// once released, without changing a setting of the allocator's. What the
// allocator has learnt is the whole process's, so each case runs in a fresh
// process of its own (the test program started again), which starts from
// glibc's first settings.
#include "core/warm_heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/heap_blocks.h"

using namespace brimel::launcher;
using testsupport::BlockFill;
using testsupport::fillAndFreeBlock;
using testsupport::fillFreeAndRetakeBeyondHoles;
using testsupport::RetakenBlock;
using testsupport::residentBytes;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool skipWithoutTheSystemAllocator() {
#if defined(TARVEX_SANITIZED_BUILD) || !defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

// Each case's child is this program started again, not a fork of a process
// whose earlier cases taught its allocator.
void runCasesInFreshProcesses() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

}  // namespace

TEST(WarmHeap, AllocationsAfterTheWarmingTakeNoFaultAPage) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    runCasesInFreshProcesses();
    EXPECT_EXIT(
        {
            const std::size_t pages = 4 * kMiB / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            // Without the warming, a texture-sized block is fresh memory.
            const BlockFill cold = fillAndFreeBlock(4 * kMiB);
            const std::size_t touched = warmHeap(8 * kMiB, [] { return false; });
            const BlockFill warm = fillAndFreeBlock(4 * kMiB);
            std::fprintf(stderr, "pages %zu, cold %ld, touched %zu, warm %ld\n", pages, cold.faults, touched,
                         warm.faults);
            const bool ok = cold.ownMapping && cold.faults >= static_cast<long>(pages / 2) && touched == 8 * kMiB &&
                            warm.faults < static_cast<long>(pages / 16);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(WarmHeap, TouchesOnlyUntilAskedToStopAndNeverBeyondItsLimit) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    runCasesInFreshProcesses();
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

// The warming raises glibc's thresholds the way glibc itself does and sets
// none: once released, the memory goes back, and a block larger than the
// raised threshold, freed, lets the next one of its size come from the heap
// again (a setting made with mallopt would have stopped glibc adapting).
TEST(WarmHeap, ReleasingGivesTheUnusedMemoryBackAndLeavesTheAllocatorAdapting) {
    if (skipWithoutTheSystemAllocator()) GTEST_SKIP() << "the sanitizer's allocator keeps no glibc heap";
    runCasesInFreshProcesses();
    EXPECT_EXIT(
        {
            const std::size_t before = residentBytes();
            (void)warmHeap(16 * kMiB, [] { return false; });
            const std::size_t warmed = residentBytes();
            releaseUnusedHeap();
            const std::size_t released = residentBytes();
            const RetakenBlock later = fillFreeAndRetakeBeyondHoles(20 * kMiB);
            std::fprintf(stderr,
                         "resident %zu, warmed %zu, released %zu; a block of %zu its own mapping: %d, "
                         "taken again: %d\n",
                         before, warmed, released, later.bytes, later.first.ownMapping ? 1 : 0,
                         later.again.ownMapping ? 1 : 0);
            const bool ok = warmed >= before + 12 * kMiB && released + 12 * kMiB <= warmed &&
                            later.bytes < 32 * kMiB && later.first.ownMapping && !later.again.ownMapping;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
