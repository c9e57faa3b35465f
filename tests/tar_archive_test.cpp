/*
 * Checks listTarball and extractTarball against real archives made with writeTarGz. The tests
 * cover the counts, sizes and flags a listing reports, the reason strings on failure, the entry
 * limit, the behaviour without tar and with TAR_OPTIONS set, and the permissions that extraction
 * leaves. Each test builds its archives in its own TempDir.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/test_support.h"
#include "support/update_archives.h"
#include "update/tar_archive.h"
#include "update/update_package.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

using Kind = ArchiveMember::Kind;

// Four entries whose listed sizes sum to 1013: the folder counts 0, the launcher script 10 bytes,
// the library 1000 and the odd name 3. That name holds a quote and a line feed, to test how names
// are quoted in the listing.
std::vector<ArchiveMember> plainPackage() {
    return {folderMember("pkg"), fileMember("pkg/tarvex-launcher", "#!/bin/sh\n", 0755),
            fileMember("pkg/lib/libx.so", std::string(1000, 'x')), fileMember("pkg/odd \"name\"\n.txt", "abc")};
}

}  // namespace

TEST(TarArchive, ListsAGoodPackage) {
    TempDir dir;
    writeTarGz(dir / "p.tar.gz", plainPackage());
    TarListing listing;
    std::string reason = "untouched";
    // The 5000 is the entry limit. On success, reason keeps whatever value it had before the call.
    ASSERT_TRUE(listTarball(dir / "p.tar.gz", listing, 5000, kMaxUnpackedBytes, reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(listing.entryCount, 4u);
    EXPECT_EQ(listing.totalSize, 10u + 1000u + 3u);
    EXPECT_FALSE(listing.hasLinks || listing.hasOtherTypes || listing.hasUnsafeNames);
}

TEST(TarArchive, ListingFlagsTable) {
    TempDir dir;
    struct Case {
        ArchiveMember member;
        bool links;
        bool other;
        bool unsafe;
    } cases[] = {
        {linkMember(Kind::Symlink, "s", "/etc"), true, false, false},
        {linkMember(Kind::HardLink, "h", "pkg/tarvex-launcher"), true, false, false},
        {{"fifo", Kind::Fifo, "", "", 0644}, false, true, false},
        {fileMember("/abs"), false, false, true},
        {fileMember("a/../../x"), false, false, true},
        {fileMember("..\\x/ok"), false, false, false},
    };
    // Each case adds one member to the four from plainPackage, hence five entries. The symlink to
    // "/etc" sets only hasLinks, because its own name "s" is fine. "..\x/ok" stays safe because a
    // backslash is not a path separator, so "..\x" is an ordinary component.
    for (const Case& c : cases) {
        std::vector<ArchiveMember> members = plainPackage();
        members.push_back(c.member);
        writeTarGz(dir / "p.tar.gz", members);
        TarListing listing;
        std::string reason;
        ASSERT_TRUE(listTarball(dir / "p.tar.gz", listing, 5000, kMaxUnpackedBytes, reason)) << c.member.name << ": " << reason;
        EXPECT_EQ(listing.hasLinks, c.links) << c.member.name;
        EXPECT_EQ(listing.hasOtherTypes, c.other) << c.member.name;
        EXPECT_EQ(listing.hasUnsafeNames, c.unsafe) << c.member.name;
        EXPECT_EQ(listing.entryCount, 5u) << c.member.name;
    }
}

TEST(TarArchive, ListingFailureTable) {
    TempDir dir;
    writeFile(dir / "text.tar.gz", "this is not gzip\n");
    writeTarGz(dir / "device.tar.gz", {fileMember("a"), {"dev", Kind::CharDevice, "", "", 0644}});
    // The first 20 bytes of a valid archive make a cut gzip stream that tar fails on.
    writeFile(dir / "cut.tar.gz", readFile(dir / "device.tar.gz").substr(0, 20));
    // A name far longer than any path tar could unpack makes a line that is refused unread.
    writeTarGz(dir / "long.tar.gz", {fileMember(std::string(20000, 'n'))});
    struct Case {
        std::string file;
        std::string reason;
    } cases[] = {
        {"text.tar.gz", "exit status 2"},
        {"missing.tar.gz", "exit status 2"},
        {"cut.tar.gz", "exit status 2"},
        {"device.tar.gz", "an unreadable listing"},
        {"long.tar.gz", "an unreadable listing"},
    };
    // "exit status 2" is tar's own failure status, here for a file that is not gzip, is missing or
    // is cut short. The device archive is read by tar but then refused, because tar prints a
    // character device's size as "1,3" and the line parser does not accept that.
    for (const Case& c : cases) {
        TarListing listing;
        std::string reason;
        EXPECT_FALSE(listTarball(dir / c.file, listing, 5000, kMaxUnpackedBytes, reason)) << c.file;
        EXPECT_EQ(reason, c.reason) << c.file;
    }
}

TEST(TarArchive, ListingStopsOnePastTheLimit) {
    TempDir dir;
    std::vector<ArchiveMember> members;
    for (int i = 0; i < 50; ++i) members.push_back(fileMember("f" + std::to_string(i)));
    writeTarGz(dir / "many.tar.gz", members);
    TarListing listing;
    std::string reason;
    ASSERT_TRUE(listTarball(dir / "many.tar.gz", listing, 10, kMaxUnpackedBytes, reason));
    // With a limit of 10, reading stops at the eleventh entry so that the caller can tell the
    // limit was passed, yet the call still succeeds. A limit equal to the count gives the full 50.
    EXPECT_EQ(listing.entryCount, 11u);
    ASSERT_TRUE(listTarball(dir / "many.tar.gz", listing, 50, kMaxUnpackedBytes, reason));
    EXPECT_EQ(listing.entryCount, 50u);
}

TEST(TarArchive, WithoutTarBothStepsSayWhy) {
    TempDir dir;
    TempDir emptyPath;
    writeTarGz(dir / "p.tar.gz", plainPackage());
    fs::create_directories(dir / "out");
    // An empty folder as PATH means tar cannot be found. Listing reports this as status 127, while
    // extraction gives its own message.
    ScopedEnv path("PATH", emptyPath.path().string());
    TarListing listing;
    std::string reason;
    EXPECT_FALSE(listTarball(dir / "p.tar.gz", listing, 5000, kMaxUnpackedBytes, reason));
    EXPECT_EQ(reason, "exit status 127");
    EXPECT_FALSE(extractTarball(dir / "p.tar.gz", dir / "out", reason));
    EXPECT_EQ(reason, "tar is not installed");
}

TEST(TarArchive, TarOptionsFromTheEnvironmentAreNotUsed) {
    TempDir dir;
    writeTarGz(dir / "p.tar.gz", plainPackage());
    fs::create_directories(dir / "out");
    // Either option would change what tar does if it reached tar.
    ScopedEnv options("TAR_OPTIONS", "--no-such-option --exclude=*");
    TarListing listing;
    std::string reason;
    // GNU tar reads extra options from TAR_OPTIONS. Listing all four entries and then extracting
    // both files shows that the variable does not reach tar.
    ASSERT_TRUE(listTarball(dir / "p.tar.gz", listing, 5000, kMaxUnpackedBytes, reason)) << reason;
    EXPECT_EQ(listing.entryCount, 4u);
    ASSERT_TRUE(extractTarball(dir / "p.tar.gz", dir / "out", reason)) << reason;
    EXPECT_EQ(readFile(dir / "out/pkg/lib/libx.so"), std::string(1000, 'x'));
    EXPECT_EQ(readFile(dir / "out/pkg/odd \"name\"\n.txt"), "abc");
}

TEST(TarArchive, ExtractionKeepsNoSpecialBitsAndLeavesTheDestinationAlone) {
    TempDir dir;
    writeTarGz(dir / "p.tar.gz", {folderMember(".", 0), fileMember("setuid", "x", 04755),
                                  fileMember("tarvex-launcher", "#!/bin/sh\n", 0755)});
    fs::create_directories(dir / "out");
    // The destination is set to 0700 first, and the archive's "." entry with mode 0 must not
    // change it.
    fs::permissions(dir / "out", fs::perms::owner_all);
    std::string reason;
    ASSERT_TRUE(extractTarball(dir / "p.tar.gz", dir / "out", reason)) << reason;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((dir / "out/setuid").c_str(), &info), 0);
    // The 04755 member comes out without its special bits, while the launcher keeps owner execute.
    EXPECT_EQ(info.st_mode & 07000, 0u);
    ASSERT_EQ(::stat((dir / "out/tarvex-launcher").c_str(), &info), 0);
    EXPECT_NE(info.st_mode & 0100, 0u);
}

TEST(TarArchive, ExtractionFailureGivesTarsStatus) {
    TempDir dir;
    writeFile(dir / "text.tar.gz", "this is not gzip\n");
    fs::create_directories(dir / "out");
    std::string reason;
    EXPECT_FALSE(extractTarball(dir / "text.tar.gz", dir / "out", reason));
    EXPECT_EQ(reason, "exit status 2");
}
