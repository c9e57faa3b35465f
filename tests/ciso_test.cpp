/*
 * Tests for reading CISO images. parseCisoHeader reads the block size and the block map from a
 * fixed-size header into a CisoLayout, or fails with a user-facing sentence. openCisoStream
 * presents the image as a stream over the logical disc: stored blocks read from the file, and
 * absent or cut-off blocks read as zeros. The tests build headers by hand for the parser, and
 * build whole images from sample game files for the stream.
 */
#include "disc/ciso.h"

#include <gtest/gtest.h>

#include <cstring>

#include "disc/disc_format.h"
#include "disc/disc_image.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

using testsupport::buildCiso;
using testsupport::byteDifference;
using testsupport::buildDiscImage;
using testsupport::putLe32;
using testsupport::sampleGameFiles;

// The header is all zeros except for the "CISO" tag, the block size as little-endian bytes 4
// through 7, and the map copied to kCisoMapOffset.
std::vector<std::uint8_t> headerWith(std::uint32_t blockSize, const std::vector<std::uint8_t>& map) {
    std::vector<std::uint8_t> header(kCisoHeaderSize, 0);
    std::memcpy(header.data(), "CISO", 4);
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(blockSize >> (8 * i));
    std::copy(map.begin(), map.end(), header.begin() + kCisoMapOffset);
    return header;
}

TEST(CisoHeader, BlockSizeLimits) {
    struct Case {
        std::uint32_t blockSize;
        bool accepted;
    };
    // The accepted cases mark both ends of the allowed range, 2048 and 67108864 bytes. The refused
    // cases lie outside that range or are in-range sizes that still fail, such as 2049 and 3000.
    for (const Case& c : {Case{2048, true}, Case{67108864, true}, Case{32768, true}, Case{1024, false},
                          Case{134217728, false}, Case{3000, false}, Case{0, false}, Case{2049, false}}) {
        SCOPED_TRACE(c.blockSize);
        CisoLayout layout;
        std::string error = "untouched";
        EXPECT_EQ(parseCisoHeader(headerWith(c.blockSize, {1}), layout, error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(layout.blockSize, c.blockSize);
        } else {
            EXPECT_EQ(error, "This CISO image has an invalid block size (" + std::to_string(c.blockSize) +
                                 " bytes). The file is damaged or not a disc image.");
            // A refused header leaves the layout empty rather than half filled.
            EXPECT_TRUE(layout.blockOffset.empty());
            EXPECT_EQ(layout.usedBlocks, 0u);
        }
    }
}

TEST(CisoHeader, MapWithAbsentBlocksOfEveryNonOneValue) {
    CisoLayout layout;
    std::string error;
    // A map byte of 1 marks a stored block, and any other value marks an absent one. Stored blocks
    // follow the 32768-byte header in map order. Here block 0 sits at 32768, block 3 at 32768 +
    // 4096, and absent blocks get -1.
    ASSERT_TRUE(parseCisoHeader(headerWith(4096, {1, 0, 2, 1, 0, 7, 255}), layout, error));
    ASSERT_EQ(layout.blockOffset.size(), 4u);  // bytes after the last 1 are ignored
    EXPECT_EQ(layout.blockOffset[0], 32768);
    EXPECT_EQ(layout.blockOffset[1], -1);
    EXPECT_EQ(layout.blockOffset[2], -1);
    EXPECT_EQ(layout.blockOffset[3], 32768 + 4096);
    EXPECT_EQ(layout.usedBlocks, 2u);
    EXPECT_EQ(layout.dataEnd, 32768u + 2 * 4096);
    // Four blocks of 4096 bytes are far smaller than a disc, yet the layout still reports a full
    // GameCube disc.
    EXPECT_EQ(layout.discSize, kGameCubeDiscSize);
}

TEST(CisoHeader, LargeMapGivesLargerDiscThanAFullGameCubeDisc) {
    // Only the last map entry is stored, so the disc extends over the whole map, but only one
    // block of data follows the header.
    std::vector<std::uint8_t> map(kCisoMapSize, 0);
    map.back() = 1;
    CisoLayout layout;
    std::string error;
    ASSERT_TRUE(parseCisoHeader(headerWith(67108864, map), layout, error));
    // 32,760 x 64 MiB does not fit in 32 bits.
    EXPECT_EQ(layout.discSize, std::uint64_t{kCisoMapSize} * 67108864);
    EXPECT_EQ(layout.dataEnd, 32768u + 67108864u);
}

TEST(CisoHeader, RefusesMapWithoutStoredBlockAndShortHeader) {
    CisoLayout layout;
    std::string error;
    // A map with no byte equal to 1 has no stored block, even if it holds other non-zero values.
    EXPECT_FALSE(parseCisoHeader(headerWith(2048, {0, 2, 3}), layout, error));
    EXPECT_EQ(error, "This CISO image holds no data.");
    std::vector<std::uint8_t> shortHeader = headerWith(2048, {1});
    // 100 bytes is shorter than the fixed header, and that case gets its own message.
    shortHeader.resize(100);
    EXPECT_FALSE(parseCisoHeader(shortHeader, layout, error));
    EXPECT_EQ(error, "This CISO image is cut short: its header is incomplete.");
}

class CisoStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw image is the sample disc, much shorter than the logical disc size the stream
        // reports.
        raw = buildDiscImage(sampleGameFiles()).image;
        path = dir / "game.ciso";
        testsupport::writeFile(path, buildCiso(raw));
    }
    testsupport::TempDir dir;
    std::string raw;
    std::filesystem::path path;
};

TEST_F(CisoStreamTest, BulkAndByteReadsGiveTheRawDiscThenZeros) {
    std::uint64_t discSize = 0;
    std::string error;
    auto stream = openCisoStream(path, discSize, error);
    ASSERT_TRUE(stream) << error;
    // The stream reports the full disc size, not the length of the raw image.
    EXPECT_EQ(discSize, kGameCubeDiscSize);

    // Mixed: a few single bytes through the get area, then a bulk read across blocks.
    std::string got;
    for (int i = 0; i < 10; ++i) got += static_cast<char>(stream->get());
    // The read runs 5000 bytes past the raw image, and those bytes must come back as zeros.
    std::string bulk(raw.size() - 10 + 5000, 'x');
    ASSERT_TRUE(stream->read(bulk.data(), static_cast<std::streamsize>(bulk.size())));
    got += bulk;
    EXPECT_EQ(byteDifference(got, raw + std::string(5000, '\0')), "");

    // Bytes fetched one by one match a bulk read of the same range.
    stream->clear();
    // Starting at 0x2400 and reading 70000 bytes one at a time runs past the raw image into zeros.
    stream->seekg(0x2400);
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>(stream->get());
    EXPECT_EQ(byteDifference(bytes, raw.substr(0x2400) + std::string(70000 - (raw.size() - 0x2400), '\0')), "");
}

TEST_F(CisoStreamTest, SeeksWithinTheLogicalDisc) {
    std::uint64_t discSize = 0;
    std::string error;
    auto stream = openCisoStream(path, discSize, error);
    ASSERT_TRUE(stream);
    // A read of 8 bytes that starts 4 before the end returns only 4, all zeros.
    stream->seekg(static_cast<std::streamoff>(discSize - 4));
    char tail[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    stream->read(tail, 8);
    EXPECT_EQ(stream->gcount(), 4);
    EXPECT_EQ(std::string(tail, 4), std::string(4, '\0'));

    stream->clear();
    // Seeking exactly to the end is allowed, and the next get reports end of file.
    stream->seekg(static_cast<std::streamoff>(discSize));
    EXPECT_TRUE(*stream);
    EXPECT_EQ(stream->get(), std::char_traits<char>::eof());

    stream->clear();
    // Positions past the end or before the start make the seek fail.
    stream->seekg(static_cast<std::streamoff>(discSize + 1));
    EXPECT_TRUE(stream->fail());
    stream->clear();
    stream->seekg(-1, std::ios::beg);
    EXPECT_TRUE(stream->fail());

    stream->clear();
    stream->seekg(-static_cast<std::streamoff>(discSize), std::ios::end);
    EXPECT_EQ(stream->tellg(), 0);
    // 'G' is the first byte of the sample game id.
    EXPECT_EQ(stream->get(), 'G');
    stream->seekg(5, std::ios::cur);
    // One byte consumed by get plus a 5-byte relative seek gives position 6.
    EXPECT_EQ(stream->tellg(), 6);
    stream->seekg(0x1C);
    EXPECT_EQ(static_cast<unsigned char>(stream->get()), 0xC2);
}

TEST_F(CisoStreamTest, TruncatedFileReadsMissingBlocksAsZeros) {
    const std::string ciso = testsupport::readFile(path);
    const std::string cut = testsupport::truncateCiso(ciso, 2048);
    testsupport::writeFile(path, cut);
    std::uint64_t discSize = 0;
    std::string error;
    auto stream = openCisoStream(path, discSize, error);
    ASSERT_TRUE(stream);
    std::string all(raw.size(), 'x');
    // The read still returns the full raw length after the cut, so blocks lost to the cut read as
    // zeros rather than ending the stream.
    ASSERT_TRUE(stream->read(all.data(), static_cast<std::streamsize>(all.size())));
    // Each logical byte is either the original or a zero from a block past the cut.
    std::size_t zeroed = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (all[i] != raw[i]) {
            ASSERT_EQ(all[i], '\0') << i;
            ++zeroed;
        }
    }
    EXPECT_GT(zeroed, 0u);
    // The game id at the start survives, so the cut removed only later blocks.
    EXPECT_EQ(all.substr(0, 6), "GQXE01");
}

TEST_F(CisoStreamTest, OpeningFailures) {
    // discSize starts non-zero to prove that a failed open resets it to 0.
    std::uint64_t discSize = 99;
    std::string error;
    EXPECT_FALSE(openCisoStream(dir / "missing.ciso", discSize, error));
    EXPECT_EQ(discSize, 0u);
    EXPECT_EQ(error, "Could not open the disc image.");
    // The "CISO" tag followed by 1000 bytes is still shorter than the header, so the header check
    // fails.
    testsupport::writeFile(path, "CISO" + std::string(1000, '\1'));
    EXPECT_FALSE(openCisoStream(path, discSize, error));
    EXPECT_EQ(error, "This CISO image is cut short: its header is incomplete.");
}

}  // namespace
}  // namespace brimel::launcher
