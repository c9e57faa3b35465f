// A package of compressed zeros: a small file whose listing names 2 GiB.
// It must be refused as soon as tar lists the size, not after tar inflated
// all of it, and the hub must get its turns while tar runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/update_archives.h"
#include "update/tar_archive.h"
#include "update/update_package.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

constexpr std::uint64_t kBombBytes = 2147483648;  // 2 GiB of zeros

struct Timed {
    bool ok = false;
    TarListing listing;
    std::string reason;
    std::uint64_t keepAliveCalls = 0;
    double seconds = 0;
};

Timed timedListing(const fs::path& archive) {
    Timed t;
    const auto start = std::chrono::steady_clock::now();
    t.ok = listTarball(archive, t.listing, kMaxUpdateEntries, kMaxUnpackedBytes, t.reason,
                       [&] { ++t.keepAliveCalls; });
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return t;
}

}  // namespace

TEST(PackageBomb, ListingStopsAtTheSizeLimitAndKeepsTheHubAlive) {
    TempDir tmp;
    ScopedEnv cache("XDG_CACHE_HOME", (tmp / "cache").string());
    const fs::path bomb = tmp / "bomb.tar.gz";
    writeZeroBombTarGz(bomb, {{"ProjectQuillfen/tarvex", kBombBytes}});
    ASSERT_LT(fs::file_size(bomb), 8u << 20) << "the bomb is small on the disk";

    // A normal package: the launcher, the stand-in game and the VR files.
    const fs::path download = tmp / "ProjectQuillfen";
    road::makeFlatPackage(download);
    // Copies of their own: the fixture's hard links share the built programs'
    // status, which other tests change while tar reads.
    for (const char* name : {"tarvex-launcher", "tarvex"}) {
        const std::string bytes = readFile(download / name);
        fs::remove(download / name);
        writeFile(download / name, bytes);
    }
    writeFile(download / "vr" / "actions.json", "{}");
    writeFile(download / "libopenvr_api.so", "openvr");
    const fs::path normal = tmp / "normal.tar.gz";
    const ProcessResult packed =
        runProgram({"/usr/bin/tar", "-czf", normal.string(), "-C", tmp.path().string(), "ProjectQuillfen"});
    ASSERT_EQ(packed.status, 0) << packed.err;

    // Side by side, normal package first, then the bomb, three rounds each.
    double normalSeconds = 0;
    double bombSeconds = 0;
    for (int round = 0; round < 3; ++round) {
        Timed n = timedListing(normal);
        ASSERT_TRUE(n.ok) << n.reason;
        EXPECT_EQ(n.listing.entryCount, 6u);
        Timed b = timedListing(bomb);
        ASSERT_TRUE(b.ok) << b.reason;
        EXPECT_GT(b.listing.totalSize, kMaxUnpackedBytes) << "the listing reports the size past the limit";
        EXPECT_EQ(b.listing.entryCount, 1u);
        EXPECT_GT(b.keepAliveCalls, 0u) << "the hub got no turn while tar ran";
        normalSeconds += n.seconds;
        bombSeconds += b.seconds;
    }
    const double ratio = bombSeconds / normalSeconds;
    std::printf("gzip bomb (%llu bytes of zeros, %llu bytes on disk): listing took %.3f s against %.3f s for a "
                "normal package of %llu bytes (3 rounds each); ratio %.2f\n",
                static_cast<unsigned long long>(kBombBytes), static_cast<unsigned long long>(fs::file_size(bomb)),
                bombSeconds, normalSeconds, static_cast<unsigned long long>(fs::file_size(normal)), ratio);
    RecordProperty("bomb_to_normal_listing_ratio", std::to_string(ratio));

    // The whole check refuses it with the sentence for too much, before
    // anything is unpacked, and gives the hub its turns.
    std::uint64_t calls = 0;
    std::string reason;
    fs::path folder;
    EXPECT_FALSE(unpackUpdate(bomb, "tarvex-launcher", folder, reason, [&] { ++calls; }));
    EXPECT_EQ(reason, "That file unpacks to far more than a Project Quillfen download: it isn't one.");
    EXPECT_GT(calls, 0u);
    EXPECT_FALSE(fs::exists(updateUnpackFolder()));
}

// Many members that are each below the limit but add up past it are stopped
// at the member that passes it, not at the end.
TEST(PackageBomb, ManyMembersAddingUpPastTheLimitStopTheListing) {
    TempDir tmp;
    const fs::path bomb = tmp / "many.tar.gz";
    std::vector<std::pair<std::string, std::uint64_t>> members;
    for (int i = 0; i < 8; ++i) members.push_back({"part" + std::to_string(i), 300u << 20});
    writeZeroBombTarGz(bomb, members);
    TarListing listing;
    std::string reason;
    ASSERT_TRUE(listTarball(bomb, listing, kMaxUpdateEntries, kMaxUnpackedBytes, reason));
    EXPECT_EQ(listing.entryCount, 4u) << "the fourth member passes 1 GiB; the other four are never inflated";
    EXPECT_EQ(listing.totalSize, 4ull * (300 << 20));
}
