// The readers that read written files back from the drive: each read gives
// the file's bytes at its offset (fewer at the file's end), and a caller
// that holds reads is told at once when no buffer is free rather than made
// to wait for other callers' reads.
#include "disc/read_back_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

using namespace brimel::launcher;
namespace ts = testsupport;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kAlignment = 4096;

std::string variedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    return bytes;
}

TEST(ReadBackPool, ReadsGiveTheFilesBytesAtTheirOffsetsAndStopAtItsEnd) {
    ts::TempDir dir;
    const std::string bytes = variedBytes(3 * kMiB + 100);
    ts::writeFile(dir.path() / "file.bin", bytes);
    const int fd = ::open((dir.path() / "file.bin").c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    if (fd < 0) GTEST_SKIP() << "this file system takes no reads that bypass the cache";
    ReadBackPool pool(4, kMiB, kAlignment);
    ASSERT_TRUE(pool.running());
    // All four at once, then taken in the order they were asked for.
    std::size_t slots[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto slot = pool.start(fd, kMiB, i * kMiB, false);
        ASSERT_TRUE(slot.has_value()) << "read " << i;
        slots[i] = *slot;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t expected = i < 3 ? kMiB : 100;
        ASSERT_EQ(pool.wait(slots[i]), static_cast<long long>(expected)) << "read " << i;
        EXPECT_TRUE(pool.done(slots[i]));
        EXPECT_EQ(std::memcmp(pool.data(slots[i]), bytes.data() + i * kMiB, expected), 0) << "read " << i;
        pool.release(slots[i]);
    }
    ::close(fd);
    EXPECT_EQ(readFileAt(-1, true, kAlignment, nullptr, 0, 0), 0) << "nothing asked, nothing read";
    char byte = 0;
    EXPECT_EQ(readFileAt(-1, false, kAlignment, &byte, 1, 0), -1);
}

TEST(ReadBackPool, ACallerHoldingReadsIsToldWhenNoBufferIsFree) {
    ts::TempDir dir;
    ts::writeFile(dir.path() / "file.bin", variedBytes(2 * kAlignment));
    const int fd = ::open((dir.path() / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ReadBackPool pool(2, kAlignment, kAlignment);
    ASSERT_TRUE(pool.running());
    const auto first = pool.start(fd, kAlignment, 0, false);
    const auto second = pool.start(fd, kAlignment, kAlignment, true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(pool.start(fd, kAlignment, 0, false).has_value());
    EXPECT_EQ(pool.wait(*first), static_cast<long long>(kAlignment));
    // Read but not released: the buffer is still its caller's.
    EXPECT_FALSE(pool.start(fd, kAlignment, 0, false).has_value());
    pool.release(*first);
    const auto third = pool.start(fd, kAlignment, 0, false);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, *first);
    EXPECT_EQ(pool.wait(*second), static_cast<long long>(kAlignment));
    EXPECT_EQ(pool.wait(*third), static_cast<long long>(kAlignment));
    pool.release(*second);
    pool.release(*third);
    ::close(fd);
}

}  // namespace
