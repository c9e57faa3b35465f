/*
 * Exercises the disc extractor. extractDiscImage opens a raw or CISO image and writes the tree
 * from its file table into a folder. It calls a per-entry callback with (index, last index,
 * relative path) and an optional byte-count callback, and its bool argument turns read-back
 * verification on. extractDiscFiles does the same from an open stream whose size the caller
 * states, which lets tests feed truncated data. Images come from the disc_fixture helpers, and
 * tests patch table entries in place with putBe32. readFstName and isForbiddenNameChar are checked
 * directly against hand-built table bytes.
 */
#include "disc/fst_extract.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "core/sha256.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace ts = testsupport;
namespace fs = std::filesystem;

using FstProgressCall = std::tuple<unsigned, unsigned, std::string>;

// Sorted by path, so the comparison with the extracted tree does not depend on the order the files
// were listed.
std::vector<std::pair<std::string, std::string>> expectedTree(const std::vector<ts::DiscFileSpec>& files) {
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& f : files) tree.emplace_back(f.path, f.bytes);
    std::sort(tree.begin(), tree.end());
    return tree;
}

TEST(FstExtract, RawAndCisoGiveTheSameTreeWithProgressPerEntry) {
    ts::TempDir dir;
    const auto files = ts::sampleGameFiles();
    const ts::DiscFixture fixture = ts::buildDiscImage(files);
    ts::writeFile(dir / "game.iso", fixture.image);
    ts::writeFile(dir / "game.ciso", ts::buildCiso(fixture.image));
    for (const char* image : {"game.iso", "game.ciso"}) {
        SCOPED_TRACE(image);
        // "deeper" does not exist yet, so extraction must create the missing parents of its
        // target.
        const fs::path out = dir / (std::string(image) + ".out") / "deeper";
        std::vector<FstProgressCall> calls;
        // Seeded with a marker to show that success leaves the message untouched.
        std::string error = "untouched";
        ASSERT_TRUE(extractDiscImage(dir / image, out, error,
                                     [&](unsigned i, unsigned last, const std::string& rel) {
                                         calls.emplace_back(i, last, rel);
                                     },
                                     true))
            << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(ts::readTree(out), expectedTree(files));
        std::vector<FstProgressCall> expectedCalls;
        // Entry 0 is the root and gets no call. Every other entry, folders included, gets one call
        // in table order with last = entryCount - 1.
        for (std::uint32_t i = 1; i < fixture.entryCount; ++i) {
            expectedCalls.emplace_back(i, fixture.entryCount - 1, fixture.entryPaths[i]);
        }
        EXPECT_EQ(calls, expectedCalls);
    }
}

// One file at dataDir/parms/gamePrms.bin gives four entries: the root, two folders and the file.
// That makes three calls with last = 3, and the folders are reported as well as the file.
TEST(FstExtract, ProgressOfAFourEntryTree) {
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso", ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}}).image);
    std::vector<FstProgressCall> calls;
    std::string error;
    ASSERT_TRUE(extractDiscImage(dir / "game.iso", dir / "out", error,
                                 [&](unsigned i, unsigned last, const std::string& rel) {
                                     calls.emplace_back(i, last, rel);
                                 },
                                 false));
    EXPECT_EQ(calls, (std::vector<FstProgressCall>{
                         {1, 3, "dataDir"}, {2, 3, "dataDir/parms"}, {3, 3, "dataDir/parms/gamePrms.bin"}}));
}

// The byte count: every file's bytes once written and, with verification,
// once more read back; after each entry's call, never going back, all of
// them once the extraction ends.
TEST(FstExtract, BytesInPlaceCountWritesAndReadBacks) {
    ts::TempDir dir;
    std::vector<ts::DiscFileSpec> files = ts::sampleGameFiles();
    // Three chunks plus 5 bytes forces one file to be written in several pieces with a short last
    // piece, so counts rise within a single file.
    files.push_back({"dataDir/movies/long.thp", std::string(3 * kExtractChunkSize + 5, 'm')});
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += f.bytes.size();
    const ts::DiscFixture fixture = ts::buildDiscImage(files);
    ts::writeFile(dir / "game.iso", fixture.image);
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
        unsigned entries = 0;
        std::set<unsigned> entriesCounted;  // the entries after whose call a count came
        std::string error;
        ASSERT_TRUE(extractDiscImage(
            dir / "game.iso", dir / (verify ? "checked" : "unchecked"), error,
            [&](unsigned, unsigned, const std::string&) { ++entries; }, verify,
            [&](std::uint64_t done, std::uint64_t total, const std::string&) {
                entriesCounted.insert(entries);
                counts.emplace_back(done, total);
            }))
            << error;
        EXPECT_EQ(entries, fixture.entryCount - 1);
        EXPECT_EQ(entriesCounted.size(), entries);
        // At least one byte report per entry, plus one more.
        ASSERT_GE(counts.size(), entries + 1u);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            // The total is fixed for the whole run. With verification each byte counts twice,
            // written and read back, so 1000 file bytes give a total of 2000.
            EXPECT_EQ(counts[i].second, verify ? 2 * bytes : bytes) << i;
            if (i > 0) {
                EXPECT_GE(counts[i].first, counts[i - 1].first) << i;
            }
        }
        EXPECT_EQ(counts.front().first, 0u) << "nothing is in place before the first file is handed over";
        EXPECT_EQ(counts.back().first, counts.back().second);
    }
}

// A table holding only the root entry still succeeds: the target folder is made, no entry callback
// fires, and the folder stays empty.
TEST(FstExtract, RootOnlyTableCreatesTheFolderAndNothingElse) {
    ts::TempDir dir;
    ts::DiscFixture fixture = ts::buildDiscImage({});
    ASSERT_EQ(fixture.fstSize, 13u);  // root entry and the root's empty name
    ts::putBe32(fixture.image, 0x428, 12);
    ts::writeFile(dir / "game.iso", fixture.image);
    int calls = 0;
    std::string error;
    ASSERT_TRUE(extractDiscImage(dir / "game.iso", dir / "out", error,
                                 [&](unsigned, unsigned, const std::string&) { ++calls; }, true));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_TRUE(ts::listTree(dir / "out").empty());
}

TEST(FstExtract, FileAtTheVeryEndOfTheDisc) {
    ts::TempDir dir;
    ts::DiscFixture fixture = ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}, {"end.bin", "x"}});
    const std::uint32_t end = fixture.indexOf("end.bin");
    // The fields at +4 and +8 are the ones MessagesShortenLongNames reads as the data offset. Here
    // the file starts exactly at the image's end with zero length, which is accepted and gives an
    // empty file.
    ts::putBe32(fixture.image, fixture.entryOffset(end) + 4, static_cast<std::uint32_t>(fixture.image.size()));
    ts::putBe32(fixture.image, fixture.entryOffset(end) + 8, 0);
    ts::writeFile(dir / "empty-at-end.iso", fixture.image);
    std::string error;
    ASSERT_TRUE(extractDiscImage(dir / "empty-at-end.iso", dir / "a", error, nullptr, true)) << error;
    EXPECT_EQ(ts::readFile(dir / "a" / "end.bin"), "");

    // A length of one byte at that offset overruns the image. It is refused with the entry named,
    // before any output folder exists.
    ts::putBe32(fixture.image, fixture.entryOffset(end) + 8, 1);
    ts::writeFile(dir / "past-end.iso", fixture.image);
    EXPECT_FALSE(extractDiscImage(dir / "past-end.iso", dir / "b", error, nullptr, true));
    EXPECT_EQ(error, "The file table points outside the image: end.bin");
    EXPECT_FALSE(fs::exists(dir / "b"));  // refused before anything was written
}

// Each row plants something at a name the disc will extract: a file link, a dangling link, a link
// in place of the dataDir folder, or an ordinary file. Extraction must fail rather than follow or
// replace it.
TEST(FstExtract, NeverWritesThroughAnExistingName) {
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso",
                  ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}, {"victim.bin", "from disc"}}).image);
    ts::writeFile(dir / "elsewhere.txt", "precious");
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;
    };
    const std::vector<Case> cases = {
        {"file link", [&](const fs::path& out) { fs::create_symlink(dir / "elsewhere.txt", out / "victim.bin"); }},
        {"dangling link", [&](const fs::path& out) { fs::create_symlink(dir / "nothing", out / "victim.bin"); }},
        {"folder link", [&](const fs::path& out) { fs::create_directory_symlink(dir.path(), out / "dataDir"); }},
        {"plain file", [&](const fs::path& out) { ts::writeFile(out / "victim.bin", "mine"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / ("out-" + c.name);
        fs::create_directories(out);
        c.prepare(out);
        std::string error;
        EXPECT_FALSE(extractDiscImage(dir / "game.iso", out, error, nullptr, true));
        EXPECT_EQ(error, "The disc's file table contains an unsafe or invalid file name.");
        EXPECT_EQ(ts::readFile(dir / "elsewhere.txt"), "precious");
        // Writing through the dangling link would create "nothing", and writing through the
        // dataDir link would create parms inside dir.
        EXPECT_FALSE(fs::exists(dir / "nothing"));
        EXPECT_FALSE(fs::exists(dir / "parms"));
    }
    // The ordinary file keeps its own contents.
    EXPECT_EQ(ts::readFile(dir / "out-plain file" / "victim.bin"), "mine");
}

TEST(FstExtract, ShortReadFromTheDisc) {
    const ts::DiscFixture fixture = ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}, {"big.bin", "xyz"}});
    std::string image = fixture.image;
    const std::uint32_t big = fixture.indexOf("big.bin");
    // The file is put to start at the image's end with 100 bytes claimed. The size passed below is
    // enlarged by 100, so the table check passes and only the stream read comes up short.
    const auto bigOffset = static_cast<std::uint32_t>(image.size());
    ts::putBe32(image, fixture.entryOffset(big) + 4, bigOffset);
    ts::putBe32(image, fixture.entryOffset(big) + 8, 100);
    // The stream ends before the size it claims, as a failing drive would.
    std::istringstream disc(image);
    ts::TempDir dir;
    std::string error;
    EXPECT_FALSE(extractDiscFiles(disc, image.size() + 100, dir / "out", error, nullptr, true));
    EXPECT_EQ(error, "Lectura incompleta al extraer big.bin.");
}

// How many of the file's pages are in the page cache (mincore on a mapping,
// which does not bring pages in).
std::size_t cachedPages(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + file.string());
    const std::size_t size = fs::file_size(file);
    // The descriptor is closed right after mapping; the mapping stays valid without it.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map " + file.string());
    const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One status byte per page, rounded up: a 10000-byte file with 4096-byte pages needs 3.
    std::vector<unsigned char> resident((size + pageSize - 1) / pageSize);
    const int result = ::mincore(map, size, resident.data());
    ::munmap(map, size);
    if (result != 0) throw std::runtime_error("mincore failed");
    // Only bit 0 of each mincore byte means the page is resident.
    return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

bool cacheIsTheStorage(const fs::path& folder) {
    struct statfs info{};
    // On tmpfs and ramfs the page cache holds the only copy of a file, so dropping pages there
    // cannot be expected.
    return ::statfs(folder.c_str(), &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

// Each extracted file is let go from the page cache once it is on the drive
// and read back from it, so a whole disc never sits in the cache; where the
// cache is the storage (tmpfs), nothing may be dropped.
TEST(FstExtract, ExtractedFilesLeaveTheCacheButKeepTheirBytes) {
    constexpr int kLargeFiles = 3;
    std::mt19937 random(7);
    std::vector<ts::DiscFileSpec> files;
    for (int i = 0; i < kLargeFiles; ++i) {
        // Each file exceeds one writeback step by half a chunk, and the added i makes the three
        // sizes differ.
        std::string bytes(kExtractWritebackStep + kExtractChunkSize / 2 + static_cast<std::size_t>(i), '\0');
        // A fixed seed makes the bytes, and so any failure, repeat from run to run.
        for (char& c : bytes) c = static_cast<char>(random());
        files.push_back({"dataDir/big" + std::to_string(i) + ".bin", std::move(bytes)});
    }
    files.push_back({"dataDir/parms/gamePrms.bin", "p"});
    ts::TempDir dir;
    ts::writeFile(dir / "game.iso", ts::buildDiscImage(files).image);
    std::vector<fs::path> places{dir.path()};
    std::string shm = "/dev/shm/tarvex-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. The second place is added only when /dev/shm exists
    // and is memory-backed.
    if (fs::is_directory("/dev/shm") && cacheIsTheStorage("/dev/shm") && ::mkdtemp(shm.data()) != nullptr) {
        places.push_back(shm);
    }
    for (const fs::path& place : places) {
        SCOPED_TRACE(place.string());
        const fs::path out = place / "out";
        std::string error;
        ASSERT_TRUE(extractDiscImage(dir / "game.iso", out, error, nullptr, true)) << error;
        if (!cacheIsTheStorage(place)) {
            // Outside memory-backed storage, every extracted file, even the one-byte one, must
            // have no page left in the cache.
            for (const auto& file : files) EXPECT_EQ(cachedPages(out / file.path), 0u) << file.path;
        }
        EXPECT_EQ(ts::readTree(out), expectedTree(files));
    }
    // The /dev/shm folder is not a TempDir, so it is removed here.
    if (places.size() > 1) fs::remove_all(places.back());
}

// Per the rows, AUX, COM3, LPT9, NUL, PRN and CON are refused in any letter case, with an
// extension, or with spaces before one, while COM0, CONSOLE and con_ pass. A trailing dot or
// space, the forbidden bytes, "", "." and ".." are all refused. Bytes from 0x7F up are accepted.
TEST(FstExtract, SafeNameRule) {
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"gamePrms.bin", true},  {"COM0", true},          {"CONSOLE", true},   {"con_", true},
        {"a.b.c", true},         {"caf\xE9.bin", true},   {"del\x7F", true},   {"bgm 01.ast", true},
        {"", false},             {".", false},            {"..", false},       {"aux.txt", false},
        {"Com3", false},         {"lpt9.dat", false},     {"con  .bin", false}, {"NUL", false},
        {"prn.x.y", false},      {"name.", false},        {"name ", false},    {"a:b", false},
        {"tab\there", false},    {"a/b", false},          {"a\\b", false},     {"ctl\x01", false},
        {"q\"uote", false},      {"star*", false},        {"lt<", false},      {"gt>", false},
        {"what?", false},        {"pipe|", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name table starts at 24 and begins with "x", so the tested name sits at name offset
        // 2.
        std::vector<std::uint8_t> fst(24, 0);  // two entries, then the name table
        fst.insert(fst.end(), {'x', 0});
        fst.insert(fst.end(), c.name.begin(), c.name.end());
        fst.push_back(0);
        std::string name = "before";
        EXPECT_EQ(readFstName(fst, 24, 2, name), c.accepted);
        // A refused name leaves the output string as it was.
        EXPECT_EQ(name, c.accepted ? c.name : "before");
    }
}

TEST(FstExtract, NamesMustLieInsideTheTableAndEnd) {
    std::vector<std::uint8_t> fst(24, 0);
    fst.insert(fst.end(), {'o', 'k', 0, 'c', 'u', 't'});
    std::string name;
    EXPECT_TRUE(readFstName(fst, 24, 0, name));
    EXPECT_EQ(name, "ok");
    // "cut" runs into the end of the buffer without a terminator.
    EXPECT_FALSE(readFstName(fst, 24, 3, name));   // no NUL before the end
    EXPECT_FALSE(readFstName(fst, 24, 6, name));   // at the end
    EXPECT_FALSE(readFstName(fst, 24, 0xFFFFFF, name));
}

// A name longer than any file system holds is a table that is not valid,
// refused before anything is written or copied; 255 bytes are fine.
TEST(FstExtract, NamesLongerThan255BytesAreRefused) {
    // 255 is the boundary row at kFstMaxNameLength; 100000 checks a name far past it.
    for (const std::size_t length : {255u, 256u, 100000u}) {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> fst(24, 0);
        fst.insert(fst.end(), length, 'a');
        fst.push_back(0);
        std::string name;
        EXPECT_EQ(readFstName(fst, 24, 0, name), length <= kFstMaxNameLength);

        ts::TempDir dir;
        const std::string longName(length, 'n');
        ts::DiscFixture fixture = ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}, {longName, "x"}});
        std::istringstream disc(fixture.image);
        std::string error;
        const bool extracted = extractDiscFiles(disc, fixture.image.size(), dir / "out", error, nullptr, true);
        if (length <= kFstMaxNameLength) {
            EXPECT_TRUE(extracted) << error;
            EXPECT_EQ(ts::readFile(dir / "out" / longName), "x");
        } else {
            EXPECT_FALSE(extracted);
            EXPECT_EQ(error, "The disc's file table is not valid.");
            // The invalid table is refused before the output folder is made.
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
    }
}

// Messages quote a long name from the disc by its beginning and its end.
TEST(FstExtract, MessagesShortenLongNames) {
    const std::string longName = std::string(100, 'h') + std::string(100, 't');
    ts::DiscFixture fixture = ts::buildDiscImage({{"dataDir/parms/gamePrms.bin", "p"}, {longName, "0123456789"}});
    // Cut the image inside the file's data: the read from the disc comes up short.
    const std::uint64_t entry = fixture.entryOffset(fixture.indexOf(longName));
    std::uint32_t dataOffset = 0;
    // Big-endian read of the file's data offset from bytes 4 to 7 of its entry.
    for (int i = 4; i < 8; ++i) dataOffset = dataOffset << 8 | static_cast<std::uint8_t>(fixture.image[entry + i]);
    // Keeping only 4 of the file's 10 bytes makes its read come up short, while the stated size
    // still covers the whole image.
    std::istringstream disc(fixture.image.substr(0, dataOffset + 4));
    ts::TempDir dir;
    std::string error;
    EXPECT_FALSE(extractDiscFiles(disc, fixture.image.size(), dir / "out", error, nullptr, true));
    // The 200-byte name is quoted as its first 31 bytes, "..." and its last 30 bytes, 64
    // characters in all.
    EXPECT_EQ(error, "Lectura incompleta al extraer " + std::string(31, 'h') + "..." + std::string(30, 't') + ".");
}

// Every byte value is checked. Control bytes below 0x20 and the nine listed characters are
// forbidden; 0x7F and bytes from 0x80 up are not, which lets the non-ASCII name in SafeNameRule
// pass.
TEST(FstExtract, ForbiddenNameBytes) {
    const std::string forbidden = "\"*/:<>?\\|";
    for (int c = 0; c < 256; ++c) {
        const bool expected = c < 0x20 || forbidden.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(isForbiddenNameChar(static_cast<unsigned char>(c)), expected) << c;
    }
}

}  // namespace
}  // namespace brimel::launcher
