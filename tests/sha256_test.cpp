/*
 * Tests the SHA-256 hasher against published digests, against the system's sha256sum on many
 * lengths, and across arbitrary splits of the input into update calls. Each digest test runs once
 * with the portable block function and once with the SHA-instruction one. The choice goes through
 * a process-wide engine setting that every parameterised test resets to Automatic afterwards.
 * Calls follow init, any number of updates, then finish, which writes the digest. Other tests
 * reach into the hasher's public fields to check that finish empties the block buffer, that init
 * resets the counters, and that transform alone compresses one block.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

// Hashes `message`, cutting it into update calls at the given offsets.
std::string hashWithCuts(std::string_view message, const std::vector<std::size_t>& cuts = {}) {
    Sha256 sha;
    sha.init();
    std::size_t from = 0;
    // Cuts must be ascending and no larger than the message size; a repeated cut gives a
    // zero-length update.
    for (std::size_t cut : cuts) {
        sha.update(message.data() + from, cut - from);
        from = cut;
    }
    // The last update covers the rest and may be empty, as when the final cut equals the size.
    sha.update(message.data() + from, message.size() - from);
    std::uint8_t digest[kSha256DigestSize];
    sha.finish(digest);
    return toHex(digest);
}

std::string hashInPieces(std::string_view message, std::size_t piece) {
    std::vector<std::size_t> cuts;
    // For a 130-byte message and piece 64, cuts fall at 64 and 128 and the last update takes 2
    // bytes; a message no longer than piece gets no cuts.
    for (std::size_t at = piece; at < message.size(); at += piece) cuts.push_back(at);
    return hashWithCuts(message, cuts);
}

// Bytes of every value, different for every length, the same on every run.
std::string patternMessage(std::size_t length) {
    // Seeding from the length makes each length's bytes differ while staying the same on every
    // run, so the in-memory copy matches the file written earlier.
    std::mt19937 generator(static_cast<std::uint32_t>(length) * 2654435761u + 1);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

fs::path messageFile(const fs::path& dir, std::size_t length) {
    // Names carry the length so each line of sha256sum's output can be matched to its file.
    std::string name = "m";
    name += std::to_string(length);
    return dir / name;
}

fs::path findSha256sum() {
    const char* path = std::getenv("PATH");
    // Falls back to the usual system folders when PATH is unset. Empty PATH entries are skipped,
    // and an empty path is returned when no executable is found.
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        fs::path candidate = fs::path(folder) / "sha256sum";
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

const char* engineName(Sha256Engine engine) {
    return engine == Sha256Engine::Portable ? "Portable" : "ShaExtensions";
}

// Every test of the digest runs once per block function, so the SHA-instruction
// path and the portable path are held to the same results on this machine.
class Sha256EngineTest : public ::testing::TestWithParam<Sha256Engine> {
protected:
    void SetUp() override {
        // Skips rather than fails on a processor without SHA instructions, then confirms the
        // requested engine really took effect.
        if (!setSha256Engine(GetParam())) GTEST_SKIP() << "this processor has no SHA instructions";
        ASSERT_EQ(activeSha256Engine(), GetParam());
    }
    // The engine is shared by the whole process, so leaving it forced would change every later
    // test.
    void TearDown() override { setSha256Engine(Sha256Engine::Automatic); }
};

INSTANTIATE_TEST_SUITE_P(BothPaths, Sha256EngineTest,
                         ::testing::Values(Sha256Engine::Portable, Sha256Engine::ShaExtensions),
                         [](const auto& info) { return std::string(engineName(info.param)); });

struct KnownDigest {
    std::string message;
    const char* hex;
};

TEST_P(Sha256EngineTest, PublishedExamplesGiveTheirDigests) {
    const KnownDigest cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.message.size()));
        EXPECT_EQ(hashWithCuts(c.message), c.hex);
        // One-byte updates drive every byte through the partial-block buffer.
        EXPECT_EQ(hashInPieces(c.message, 1), c.hex);
    }
}

TEST_P(Sha256EngineTest, EveryShortLengthAndBlockBoundaryMatchesSha256sum) {
    const fs::path tool = findSha256sum();
    ASSERT_FALSE(tool.empty()) << "sha256sum is not on the PATH";

    std::vector<std::size_t> lengths;
    // Lengths 0 to 130 cover the 55/56-byte point where the bit length no longer fits in the last
    // block and padding needs another. They also cover both sides of the 64- and 128-byte block
    // edges; the larger sizes straddle other powers of two.
    for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
    for (std::size_t n : {191u, 192u, 193u, 1023u, 1024u, 1025u, 65535u, 65536u, 65537u, 1048576u + 55u})
        lengths.push_back(n);

    TempDir dir;
    // All files go to one sha256sum run, which prints one line of digest and name per file, in
    // argument order.
    std::vector<std::string> argv{tool.string()};
    for (std::size_t n : lengths) {
        const fs::path file = messageFile(dir.path(), n);
        writeFile(file, patternMessage(n));
        argv.push_back(file.string());
    }
    ProcessResult run = runProgram(argv);
    ASSERT_EQ(run.status, 0) << run.err;

    std::istringstream lines(run.out);
    for (std::size_t n : lengths) {
        std::string hex, name;
        ASSERT_TRUE(lines >> hex >> name) << "sha256sum printed too few lines";
        // The name is checked before comparing, so a line belonging to another length cannot pass.
        ASSERT_EQ(name, messageFile(dir.path(), n).string());
        const std::string message = patternMessage(n);
        SCOPED_TRACE("length " + std::to_string(n));
        EXPECT_EQ(hashWithCuts(message), hex);
        // Pieces of 63, 64 and 65 bytes make updates end just before, on and just after block
        // edges.
        for (std::size_t piece : {63u, 64u, 65u}) EXPECT_EQ(hashInPieces(message, piece), hex) << "pieces of " << piece;
    }
}

TEST_P(Sha256EngineTest, UpdatesSplitAtRandomPointsGiveTheOneCallDigest) {
    // A fixed seed makes the random cuts the same on every run, so a failure can be reproduced.
    std::mt19937 generator(20261214);
    for (std::size_t length : {0u, 1u, 64u, 200u, 4099u, 70000u}) {
        const std::string message = patternMessage(length);
        const std::string whole = hashWithCuts(message);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> cuts;
            std::size_t at = 0;
            while (length > 0) {
                // Mostly short pieces, sometimes long ones, to hit both the
                // partial-block copy and the straight-from-buffer blocks.
                const std::size_t step = (generator() % 4 == 0) ? generator() % 3000 : generator() % 70;
                // A step can be zero, giving a repeated cut and an empty update. The loop stops at
                // the first step that would reach the end, so every cut lies strictly inside the
                // message.
                if (at + step >= length) break;
                at += step;
                cuts.push_back(at);
            }
            SCOPED_TRACE("length " + std::to_string(length) + ", " + std::to_string(cuts.size()) + " cuts");
            EXPECT_EQ(hashWithCuts(message, cuts), whole);
        }
    }
}

TEST_P(Sha256EngineTest, FinishLeavesBlockEmptyAndInitStartsAfresh) {
    Sha256 sha;
    sha.init();
    sha.update("abc", 3);
    std::uint8_t digest[kSha256DigestSize];
    sha.finish(digest);
    // finish must leave no bytes buffered in the block.
    EXPECT_EQ(sha.blockFill, 0u);
    sha.init();
    sha.update("abc", 3);
    // After a fresh init, three bytes count as 24 bits and sit unprocessed in the block, which
    // shows init cleared what the first digest left.
    EXPECT_EQ(sha.bitCount, 24u);
    EXPECT_EQ(sha.blockFill, 3u);
    sha.finish(digest);
    EXPECT_EQ(toHex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_P(Sha256EngineTest, TransformOfOnePaddedBlockIsTheDigestOfAbc) {
    // "abc" padded by hand: the compression function alone must give the digest.
    std::uint8_t block[kSha256BlockSize] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    Sha256 sha;
    sha.init();
    sha.transform(block);
    const std::uint32_t expected[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                       0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
    // Before finish writes any bytes, the eight state words already equal the digest read as
    // big-endian words.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sha.state[i], expected[i]) << "word " << i;
}

TEST(Sha256Hex, WritesTwoLowerCaseDigitsPerByteInOrder) {
    struct Case {
        std::uint8_t first, last;
        std::string prefix, suffix;
    };
    // Only the first and last bytes are set, so the middle 60 digits must stay zeros, while the
    // ends show order and the leading zero of values below 0x10.
    const Case cases[] = {
        {0x0a, 0x00, "0a", "00"},
        {0x00, 0xff, "00", "ff"},
        {0xab, 0x5c, "ab", "5c"},
        {0xf0, 0x0f, "f0", "0f"},
    };
    for (const auto& c : cases) {
        std::uint8_t digest[kSha256DigestSize] = {};
        digest[0] = c.first;
        digest[kSha256DigestSize - 1] = c.last;
        const std::string hex = toHex(digest);
        ASSERT_EQ(hex.size(), 64u);
        EXPECT_EQ(hex.substr(0, 2), c.prefix);
        EXPECT_EQ(hex.substr(62), c.suffix);
        EXPECT_EQ(hex.substr(2, 60), std::string(60, '0'));
    }
    std::uint8_t counting[kSha256DigestSize];
    // Bytes 1, 9, 17 (0x11) and so on up to 249 (0xf9) check every position in order.
    for (std::size_t i = 0; i < kSha256DigestSize; ++i) counting[i] = static_cast<std::uint8_t>(i * 8 + 1);
    EXPECT_EQ(toHex(counting), "0109111921293139414951596169717981899199a1a9b1b9c1c9d1d9e1e9f1f9");
}

TEST(Sha256Engine, CpuCheckAgreesWithTheKernelsFlagsAndAutomaticUsesIt) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
    bool kernelSaysSha = false;
    for (std::string line; std::getline(cpuinfo, line);) {
        // Only the first flags line is read. A trailing space is added so that sha_ni at the very
        // end of the line still matches.
        if (line.rfind("flags", 0) == 0) {
            kernelSaysSha = (line + " ").find(" sha_ni ") != std::string::npos;
            break;
        }
    }
    EXPECT_EQ(sha256HasShaExtensions(), kernelSaysSha);

    // Automatic must pick the SHA-instruction engine exactly when the kernel reports it, and
    // forcing that engine must fail without it, while Portable is accepted.
    ASSERT_TRUE(setSha256Engine(Sha256Engine::Automatic));
    EXPECT_EQ(activeSha256Engine(), kernelSaysSha ? Sha256Engine::ShaExtensions : Sha256Engine::Portable);
    EXPECT_EQ(setSha256Engine(Sha256Engine::ShaExtensions), kernelSaysSha);
    ASSERT_TRUE(setSha256Engine(Sha256Engine::Portable));
    EXPECT_EQ(activeSha256Engine(), Sha256Engine::Portable);
    // Restores the default engine for later tests.
    setSha256Engine(Sha256Engine::Automatic);
}

}  // namespace
