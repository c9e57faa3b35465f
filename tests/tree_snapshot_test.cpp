// The folder snapshots the interruption tests compare: a file's bytes stand
// in them as their size and digest, so a difference anywhere in a file must
// still make two snapshots differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/file_digest.h"
#include "support/interruption.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

// Bytes that repeat with no short period, as a library's would not either.
std::string sampleBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// One byte changed, at the start, the end, and the edges of the stripes
// and of the reading buffer: the two files are never taken for one, and a
// file's digest is that of its bytes in memory.
TEST(TreeSnapshot, OneChangedByteAnywhereMakesTheFilesDiffer) {
    const std::size_t kBuffer = 256 * 1024;
    const std::size_t sizes[] = {1, 31, 32, 33, 63, 4096, kBuffer - 1, kBuffer, kBuffer + 1, 3 * kBuffer + 29};
    TempDir dir;
    for (const std::size_t size : sizes) {
        const std::string original = sampleBytes(size);
        const std::size_t places[] = {0, size / 2, size - 1, std::min(size - 1, std::size_t{31}),
                                      std::min(size - 1, kBuffer - 1), std::min(size - 1, kBuffer)};
        writeFile(dir / "a/file", original);
        const interruption::Tree before = interruption::snapshot(dir / "a");
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(testsupport::digestFile(dir / "a/file"), testsupport::digestBytes(original.data(), size)) << size;
        for (const std::size_t at : places) {
            SCOPED_TRACE("size " + std::to_string(size) + ", byte " + std::to_string(at));
            std::string changed = original;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            writeFile(dir / "a/file", changed);
            const interruption::Tree after = interruption::snapshot(dir / "a");
            EXPECT_FALSE(after == before);
            const std::string side = before.begin()->second.kind + ", " + std::to_string(size) + " bytes";
            EXPECT_EQ(interruption::treeDifference(after, before), "differs file: " + side + " / " + side + "\n");
        }
        writeFile(dir / "a/file", original);
        EXPECT_TRUE(interruption::snapshot(dir / "a") == before) << size;
    }
}

}  // namespace
