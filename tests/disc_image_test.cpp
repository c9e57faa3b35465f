/*
 * Tests inspectDiscImage, describeDiscImage, cisoNkitNotice and openDiscImage on raw, NKit, CISO
 * and truncated CISO forms of fixture images, plus files they must refuse. blockCounts recomputes
 * from the raw bytes the stored and total block counts that a description should report, so the
 * expected text does not come from the launcher's own code. Each refused file must give the same
 * error from inspectDiscImage and from openDiscImage.
 */
#include "disc/disc_image.h"

#include <gtest/gtest.h>

#include "disc/disc_format.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace ts = testsupport;

// Stored and total CISO blocks of a raw image, straight from its bytes: a
// block is stored when it holds a byte other than zero.
std::pair<unsigned, unsigned> blockCounts(const std::string& raw, std::size_t blockSize) {
    // The total runs up to the last block holding data, so trailing zero blocks count in neither
    // number: blocks data, zero, data, zero give {2, 3}.
    unsigned used = 0;
    unsigned total = 0;
    // The condition lets a final partial block count.
    for (std::size_t b = 0; b * blockSize < raw.size(); ++b) {
        if (raw.substr(b * blockSize, blockSize).find_first_not_of('\0') != std::string::npos) {
            ++used;
            total = static_cast<unsigned>(b + 1);
        }
    }
    return {used, total};
}

// Tail shared by every notice, which begins with the form's name, e.g. "Your disc image is a CISO
// (NKit)".
const std::string kPaddingSentence =
    " file. Those are made by removing the disc's padding, so they can never match the reference dump's checksum. "
    "The launcher checked the file's structure instead and verifies every file it extracts.";

TEST(DiscImage, InspectsEveryFormOfTheFixture) {
    ts::TempDir dir;
    const std::string raw = ts::buildDiscImage(ts::sampleGameFiles()).image;
    ts::DiscFixtureOptions nkitOptions;
    nkitOptions.nkitMarker = true;
    const std::string nkitRaw = ts::buildDiscImage(ts::sampleGameFiles(), nkitOptions).image;
    const std::string ciso = ts::buildCiso(raw);
    const std::string nkitCiso = ts::buildCiso(nkitRaw, {2048, true});
    const std::string bigBlocks = ts::buildCiso(raw, {32768, false});
    const std::string cut = ts::truncateCiso(ciso, 2048);
    const auto [used, total] = blockCounts(raw, 2048);
    const auto [nkitUsed, nkitTotal] = blockCounts(nkitRaw, 2048);
    const auto [bigUsed, bigTotal] = blockCounts(raw, 32768);
    const std::string counts = std::to_string(used) + " of " + std::to_string(total);

    struct Case {
        std::string name;
        std::string bytes;
        std::int32_t kind;
        bool nkit;
        std::string description;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"raw", raw, kDiscImageRaw, false, "ISO image", ""},
        {"nkit raw", nkitRaw, kDiscImageRaw, true, "ISO image (NKit)", "Your disc image is a NKit" + kPaddingSentence},
        {"ciso", ciso, kDiscImageCiso, false, "CISO image, " + counts + " blocks of 2 KiB stored",
         "Your disc image is a CISO" + kPaddingSentence},
        {"ciso 32k", bigBlocks, kDiscImageCiso, false,
         "CISO image, " + std::to_string(bigUsed) + " of " + std::to_string(bigTotal) + " blocks of 32 KiB stored",
         "Your disc image is a CISO" + kPaddingSentence},
        {"nkit ciso", nkitCiso, kDiscImageCiso, true,
         "CISO image (NKit), " + std::to_string(nkitUsed) + " of " + std::to_string(nkitTotal) +
             " blocks of 2 KiB stored, made from a dump with CRC32 " + ts::crc32Hex(nkitRaw),
         "Your disc image is a CISO (NKit)" + kPaddingSentence},
        {"cut ciso", cut, kDiscImageCiso, false,
         "CISO image, " + counts + " blocks of 2 KiB stored; INCOMPLETE: " + std::to_string(cut.size()) + " of " +
             std::to_string(ciso.size()) + " bytes",
         "Your disc image is a CISO" + kPaddingSentence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (c.name + ".img");
        ts::writeFile(path, c.bytes);
        DiscImageInfo info;
        // Set beforehand to show that the call resets it: a raw image must report 0 used blocks.
        info.usedBlocks = 77;  // reset by the call
        std::string error = "untouched";
        ASSERT_TRUE(inspectDiscImage(path, info, error));
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.nkit, c.nkit);
        EXPECT_EQ(info.fileSize, c.bytes.size());
        // A raw image's disc size is its file size; any CISO reports the fixed kGameCubeDiscSize,
        // however many blocks it stores.
        EXPECT_EQ(info.discSize, c.kind == kDiscImageRaw ? c.bytes.size() : kGameCubeDiscSize);
        // Only the truncated CISO is flagged. It is still inspected successfully, with
        // "INCOMPLETE" and both byte counts in its description.
        EXPECT_EQ(info.incomplete, c.name == "cut ciso");
        if (c.kind == kDiscImageRaw) {
            EXPECT_EQ(info.usedBlocks, 0u);
        }
        EXPECT_EQ(describeDiscImage(info), c.description);
        // A plain raw image gets an empty notice; every other form here gets one.
        EXPECT_EQ(cisoNkitNotice(info), c.notice);
    }
}

TEST(DiscImage, NkitTrailerFields) {
    ts::TempDir dir;
    const std::string raw = ts::buildDiscImage(ts::sampleGameFiles()).image;
    std::string ciso = ts::buildCiso(raw, {2048, true});
    // An NKit CISO ends in a 24-byte trailer; the four bytes at offset 20 within it become
    // dumpCrc32 as upper-case hex, in file order.
    const std::size_t trailer = ciso.size() - 24;
    ciso.replace(trailer + 20, 4, "\x12\x34\xAB\xCD");
    ts::writeFile(dir / "a.ciso", ciso);
    DiscImageInfo info;
    std::string error;
    ASSERT_TRUE(inspectDiscImage(dir / "a.ciso", info, error));
    EXPECT_TRUE(info.nkit);
    EXPECT_EQ(info.dumpCrc32, "1234ABCD");

    // Overwriting four bytes at offset 4 keeps the image NKit but leaves no CRC to report.
    ciso.replace(trailer + 4, 4, "  v1");
    ts::writeFile(dir / "b.ciso", ciso);
    ASSERT_TRUE(inspectDiscImage(dir / "b.ciso", info, error));
    EXPECT_TRUE(info.nkit);
    EXPECT_EQ(info.dumpCrc32, "");

    // A trailer that is not complete is not looked at.
    ts::writeFile(dir / "c.ciso", ciso.substr(0, ciso.size() - 1));
    ASSERT_TRUE(inspectDiscImage(dir / "c.ciso", info, error));
    EXPECT_FALSE(info.nkit);
}

TEST(DiscImage, NkitMarkerNeedsAllFourBytesInsideTheDisc) {
    ts::TempDir dir;
    // The marker sits at 0x200, so a 516-byte file holds all four bytes and a 515-byte one does
    // not; the short file still inspects as a raw disc of its own size.
    std::string small(516, 'x');
    small.replace(0x200, 4, "NKIT");
    ts::writeFile(dir / "516.iso", small);
    ts::writeFile(dir / "515.iso", small.substr(0, 515));
    DiscImageInfo info;
    std::string error;
    ASSERT_TRUE(inspectDiscImage(dir / "516.iso", info, error));
    EXPECT_TRUE(info.nkit);
    ASSERT_TRUE(inspectDiscImage(dir / "515.iso", info, error));
    EXPECT_FALSE(info.nkit);
    EXPECT_EQ(info.discSize, 515u);
}

TEST(DiscImage, RefusedFiles) {
    ts::TempDir dir;
    // The "cut header" case shows a CISO header needs all 0x8000 bytes after "CISO". The block
    // size goes at offset 4 and byte 8 is the first map entry. 3000 is refused and quoted in the
    // error; 2048 is accepted, and a bare header with no block data after it holds no data.
    std::string header(0x8000, '\0');
    header.replace(0, 4, "CISO");
    std::string badBlock = header;
    ts::putLe32(badBlock, 4, 3000);
    badBlock[8] = 1;
    std::string noData = header;
    ts::putLe32(noData, 4, 2048);
    noData[8] = 2;
    struct Case {
        std::string name;
        std::optional<std::string> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "Could not open the disc image."},
        {"empty", "", "The disc image is empty."},
        {"cut header", header.substr(0, 0x7FFF), "This CISO image is cut short: its header is incomplete."},
        {"block size", badBlock,
         "This CISO image has an invalid block size (3000 bytes). The file is damaged or not a disc image."},
        {"no data", noData, "This CISO image holds no data."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (c.name + ".iso");
        if (c.bytes) ts::writeFile(path, *c.bytes);
        DiscImageInfo info;
        // Both calls start from the same prior text, which each must replace; openDiscImage also
        // resets discSize to 0.
        std::string error = "old text";
        EXPECT_FALSE(inspectDiscImage(path, info, error));
        EXPECT_EQ(error, c.error);
        std::uint64_t discSize = 1;
        error = "old text";
        EXPECT_FALSE(openDiscImage(path, discSize, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(discSize, 0u);
    }
}

// openDiscImage on a raw image gives a stream of exactly the file's bytes, and discSize equals the
// file size.
TEST(DiscImage, RawStreamIsTheFileItself) {
    ts::TempDir dir;
    const std::string raw = ts::buildDiscImage(ts::sampleGameFiles()).image;
    ts::writeFile(dir / "game.gcm", raw);
    std::uint64_t discSize = 0;
    std::string error;
    auto disc = openDiscImage(dir / "game.gcm", discSize, error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(discSize, raw.size());
    std::string all(raw.size(), 'x');
    ASSERT_TRUE(disc->read(all.data(), static_cast<std::streamsize>(all.size())));
    EXPECT_EQ(ts::byteDifference(all, raw), "");
}

}  // namespace
}  // namespace brimel::launcher
