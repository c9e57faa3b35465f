// Builds small GameCube disc images for the tests, in memory: a raw image
// from a list of (path, bytes) with a correct disc header and file table, its
// CISO form (all-zero blocks left out, some marked with a map byte other than
// 0 and 1), the NKit forms of both (the "NKIT" marker inside the disc; an
// NKit v2 trailer carrying the raw image's CRC32 after the CISO blocks) and a
// CISO cut short. The default game code and revision are those of the first
// supported disc, so the identity check passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct DiscFileSpec {
    std::string path;   // "/"-separated, relative to the disc's root
    std::string bytes;
};

struct DiscFixtureOptions {
    std::string gameCode = "GQXE01";
    std::uint8_t revision = 1;
    bool nkitMarker = false;             // "NKIT" at disc offset 0x200
    std::uint64_t minimumSize = 0x10000; // the image is padded with zeros up to this
};

struct DiscFixture {
    std::string image;               // the raw disc
    std::uint32_t fstOffset = 0;
    std::uint32_t fstSize = 0;
    std::uint32_t entryCount = 0;
    std::vector<std::string> entryPaths;  // per FST entry; "" for the root

    // Absolute image offsets of entry i, of its name, and of the name table.
    std::uint64_t entryOffset(std::uint32_t index) const;
    std::uint64_t nameOffset(std::uint32_t index) const;
    std::uint64_t nameTableOffset() const;
    std::uint32_t indexOf(const std::string& path) const;  // throws when absent
};

DiscFixture buildDiscImage(const std::vector<DiscFileSpec>& files, const DiscFixtureOptions& options = {});

// A small tree like the game's: dataDir/parms/gamePrms.bin and a handful of
// other files, among them an empty one and one that is mostly zeros.
std::vector<DiscFileSpec> sampleGameFiles();

struct CisoFixtureOptions {
    std::uint32_t blockSize = 2048;
    bool nkitTrailer = false;   // NKit v2 trailer with the CRC32 of the raw image
};

std::string buildCiso(const std::string& raw, const CisoFixtureOptions& options = {});
// Header plus only the first half of the stored blocks.
std::string truncateCiso(const std::string& ciso, std::uint32_t blockSize);

std::uint32_t crc32(std::string_view bytes);
std::string crc32Hex(std::string_view bytes);  // 8 upper-case hex digits

void putBe32(std::string& bytes, std::uint64_t offset, std::uint32_t value);
void putBe24(std::string& bytes, std::uint64_t offset, std::uint32_t value);
void putLe32(std::string& bytes, std::uint64_t offset, std::uint32_t value);

// Empty when the two byte strings are equal, else where they first differ
// (for readable failures without dumping kilobytes of binary).
std::string byteDifference(const std::string& actual, const std::string& expected);

// Every regular file under `root` with its bytes, keyed by "/"-separated relative path.
std::vector<std::pair<std::string, std::string>> readTree(const std::filesystem::path& root);
// Every entry name under `root`, relative, sorted (folders too).
std::vector<std::string> listTree(const std::filesystem::path& root);

}  // namespace testsupport
