/*
 * Tests the background search for a supported disc image. peekImageGameCode reads a game code from
 * where each image form keeps it. discSearchRoots builds the ordered folders to search, with their
 * depths and labels. findDiscImage walks those roots under a time budget, a cancel flag, a set of
 * network mounts to avoid and an injectable clock. discSearchThread and startDiscSearch run the
 * walk on a thread that logs one line and publishes into a shared DiscSearch record. makeEntry
 * builds folder trees of sparse images from short kind names, so each case lists only paths and
 * kinds.
 */
#include "disc/disc_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "disc/disc_identity.h"
#include "support/disc_fixture.h"
#include "support/test_support.h"

namespace brimel::launcher {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A whole fixture image with the given code and the fixture's other defaults.
std::string rawDisc(const std::string& code) {
    ts::DiscFixtureOptions options;
    options.gameCode = code;
    return ts::buildDiscImage(ts::sampleGameFiles(), options).image;
}

// A WIA or RVZ file as far as the search looks at one: the magic, then the
// disc header's copy 0x58 bytes in.
std::string wiaLike(std::string_view magic, const std::string& code) {
    std::string bytes(0x100, '\0');
    bytes.replace(0, magic.size(), magic);
    bytes.replace(0x58, code.size(), code);
    return bytes;
}

// Writes `bytes` and makes the file `size` long with a hole after them, so a
// 16 MiB image costs a few kilobytes of disk.
void writeImage(const fs::path& path, const std::string& bytes, std::uint64_t size = 16 * kMiB) {
    ts::writeFile(path, bytes);
    // The file is never made shorter than the bytes just written.
    fs::resize_file(path, std::max<std::uint64_t>(size, bytes.size()));
}

// Bytes this thread has read through read() and pread() so far, or nothing
// when the kernel keeps no per-thread account. The read of the account file
// itself is counted on the next call; `ownRead` says how much it was.
std::optional<std::uint64_t> threadBytesRead(std::uint64_t& ownRead) {
    std::ifstream io("/proc/thread-self/io");
    // Without the account file, or without an rchar line in it, nothing is returned.
    if (!io) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    // The whole text is read here; its length is what the next call will find already counted.
    ownRead = text.size();
    const auto at = text.find("rchar: ");
    if (at == std::string::npos) return std::nullopt;
    // stoull stops at the newline after the number.
    return std::stoull(text.substr(at + 7));
}

// Builds a folder tree from a compact description: "usa", "eu" (raw images),
// "usa-ciso", "eu-wia", "usa-rvz", "junk" (code bytes that are no code),
// "usa-10mib", "gcz" (16 MiB of nothing), "dir", "fifo", "link:TARGET".
void makeEntry(const fs::path& base, const std::string& rel, const std::string& kind) {
    const fs::path path = base / rel;
    fs::create_directories(path.parent_path());
    // A failing ASSERT_EQ or FAIL in this chain only leaves makeEntry; the calling test carries on
    // without the entry.
    if (kind == "usa") writeImage(path, rawDisc("GQXE01"));
    else if (kind == "eu") writeImage(path, rawDisc("GQXP01"));
    else if (kind == "usa-ciso") writeImage(path, ts::buildCiso(rawDisc("GQXE01")));
    else if (kind == "eu-wia") writeImage(path, wiaLike({"WIA\x01", 4}, "GQXP01"));
    else if (kind == "usa-rvz") writeImage(path, wiaLike({"RVZ\x01", 4}, "GQXE01"));
    else if (kind == "junk") writeImage(path, rawDisc("GQX-01"));
    else if (kind == "usa-10mib") writeImage(path, rawDisc("GQXE01"), 10 * kMiB);
    else if (kind == "gcz") writeImage(path, "", 16 * kMiB);
    else if (kind == "dir") fs::create_directories(path);
    else if (kind == "fifo") ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else if (kind.starts_with("link:")) fs::create_symlink(kind.substr(5), path);
    else FAIL() << "unknown fixture kind " << kind;
}

struct Entry {
    std::string path;
    std::string kind;
};

TEST(PeekImageGameCode, ReadsTheCodeWhereEachFormKeepsIt) {
    ts::TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    // The cases show the rules. A code is refused when a byte is a dash, a space or above 0x7F. A
    // code need not be supported: GZLE01 is read. The WIA and RVZ magics with version byte 1 move
    // the code to 0x58. A file too short to hold the code gives nothing.
    const std::vector<Case> cases = {
        {"raw usa", rawDisc("GQXE01"), "GQXE01"},
        {"raw europe", rawDisc("GQXP01"), "GQXP01"},
        {"ciso", ts::buildCiso(rawDisc("GQXE01")), "GQXE01"},
        {"ciso 32k blocks", ts::buildCiso(rawDisc("GQXP01"), {32768, false}), "GQXP01"},
        {"wia", wiaLike({"WIA\x01", 4}, "GQXP01"), "GQXP01"},
        {"rvz", wiaLike({"RVZ\x01", 4}, "GQXE01"), "GQXE01"},
        {"other game", rawDisc("GZLE01"), "GZLE01"},
        {"code with a dash", rawDisc("GQX-01"), ""},
        {"code with a space", rawDisc("GQX 01"), ""},
        {"code with a high byte", rawDisc("GQX\xC3" "01"), ""},
        // Not the WIA magic: the code is looked for at 0, where "WIA\2" is no code.
        {"wia version 2 magic", wiaLike({"WIA\x02", 4}, "GQXE01"), ""},
        {"rvz without header", std::string("RVZ\x01", 4) + "GQ", ""},
        {"three bytes", "GQX", ""},
        {"five bytes", "GQXE0", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (c.name + ".img");
        ts::writeFile(file, c.bytes);
        EXPECT_EQ(peekImageGameCode(file), c.expected);
    }
}

// peekImageGameCode must give the same code as readDiscId for a raw image, an NKit CISO and a CISO
// with 64 KiB blocks.
TEST(PeekImageGameCode, AgreesWithTheDiscReader) {
    ts::TempDir dir;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"raw.iso", rawDisc("GQXP01")},
             {"nkit.ciso", ts::buildCiso(rawDisc("GQXE01"), {2048, true})},
             {"big.ciso", ts::buildCiso(rawDisc("GQXE01"), {65536, false})}}) {
        SCOPED_TRACE(name);
        writeImage(dir / name, bytes);
        DiscId id;
        std::string error;
        ASSERT_TRUE(readDiscId(dir / name, id, error)) << error;
        EXPECT_EQ(peekImageGameCode(dir / name), id.gameCode);
    }
}

// WIA and RVZ images as dolphin-tool really writes them, found by the search.
TEST(PeekImageGameCode, ReadsWiaAndRvzImagesMadeByDolphinTool) {
    // Fails instead of skipping when dolphin-tool is not installed.
    const fs::path dolphinTool = "/usr/games/dolphin-tool";
    ASSERT_TRUE(fs::exists(dolphinTool));
    ts::TempDir dir;
    ts::DiscFixtureOptions options;
    options.gameCode = "GQXP01";
    options.revision = 0;
    options.minimumSize = 2 * kMiB;
    ts::writeFile(dir / "disc.iso", ts::buildDiscImage(ts::sampleGameFiles(), options).image);
    for (const auto& [format, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"wia", {"-b", "2097152", "-c", "lzma", "-l", "5"}}, {"rvz", {"-b", "131072", "-c", "zstd", "-l", "5"}}}) {
        SCOPED_TRACE(format);
        const fs::path image = dir / ("Downloads/Disc." + format);
        fs::create_directories(image.parent_path());
        std::vector<std::string> argv = {dolphinTool.string(), "convert", "-i", (dir / "disc.iso").string(),
                                         "-o", image.string(), "-f", format};
        // Each format's block size, compressor and level go after the common arguments.
        argv.insert(argv.end(), args.begin(), args.end());
        const ts::ProcessResult made = ts::runProgram(argv);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        EXPECT_EQ(peekImageGameCode(image), "GQXP01");
        fs::resize_file(image, 16 * kMiB);  // real ones are far larger than this small disc
        const NetworkMounts noMounts;
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        // One root of depth 2 labelled Downloads, no network mounts, and the clock member left
        // empty.
        EXPECT_TRUE(findDiscImage({{dir / "Downloads", 2, "Downloads"}}, kDiscSearchBudgetMs, cancel, found,
                                  {&noMounts, {}}));
        EXPECT_EQ(found.image, image);
        // Removed so the RVZ pass does not find the WIA image left behind.
        fs::remove(image);
    }
}

// Only a regular file is opened: a symbolic link to a real image, a named pipe, a missing path and
// a folder all give an empty code.
TEST(PeekImageGameCode, OpensNoLinkPipeOrMissingFile) {
    ts::TempDir dir;
    writeImage(dir / "real.iso", rawDisc("GQXE01"));
    fs::create_symlink(dir / "real.iso", dir / "link.iso");
    ASSERT_EQ(::mkfifo((dir / "pipe.iso").c_str(), 0600), 0);
    EXPECT_EQ(peekImageGameCode(dir / "real.iso"), "GQXE01");
    EXPECT_EQ(peekImageGameCode(dir / "link.iso"), "");
    EXPECT_EQ(peekImageGameCode(dir / "pipe.iso"), "");  // returns at once: no writer is waited for
    EXPECT_EQ(peekImageGameCode(dir / "missing.iso"), "");
    EXPECT_EQ(peekImageGameCode(dir.path()), "");
}

// The whole search as the launcher runs it outside the test hook: the usual
// roots of a made-up home, a launcher folder in it, removable drives below a
// made-up system root, against real files.
TEST(FindDiscImage, SearchesAMadeUpHomeAsTheLauncherWould) {
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string image;  // relative to the home; empty: nothing found
        std::string label;
        std::string code;
        // nullopt unsets USER; drive cases set it to name the user folder below run/media and
        // media.
        std::optional<std::string> user = std::nullopt;
    };
    // A USA image ends the search and beats a European one found earlier. Among European images,
    // the first in root order wins. A root's own files come before its subfolders, and depth 2
    // reaches one level below. A GCZ counts only when its name holds the game word in any case; it
    // has no code and loses to any European image. Other extensions, a 10 MiB image, links, pipes,
    // and hidden or system folders are passed over; system names match in any case but only as
    // whole names.
    const std::vector<Case> cases = {
        {"usa in Games beats europe in Downloads",
         {{"Downloads/eu.iso", "eu"}, {"Games/Disc.ISO", "usa"}},
         "Games/Disc.ISO", "Games", "GQXE01"},
        {"first european in root order",
         {{"Documents/second.iso", "eu"}, {"Desktop/first.GCM", "eu"}},
         "Desktop/first.GCM", "the Desktop", "GQXP01"},
        {"a root's own files before its subfolders",
         {{"Downloads/a/deep.iso", "eu"}, {"Downloads/z.iso", "eu"}},
         "Downloads/z.iso", "Downloads", "GQXP01"},
        {"one level below a root", {{"Downloads/a/disc.iso", "usa"}}, "Downloads/a/disc.iso", "Downloads", "GQXE01"},
        {"two levels below a root", {{"Downloads/a/b/disc.iso", "usa"}}, "", "", ""},
        {"gcz named with the game word", {{"Downloads/brimel-disc.gcz", "gcz"}},
         "Downloads/brimel-disc.gcz", "Downloads", ""},
        {"gcz game word in any case", {{"Desktop/My BRIMEL.GCZ", "gcz"}}, "Desktop/My BRIMEL.GCZ", "the Desktop", ""},
        {"gcz without the game word", {{"Downloads/disc.gcz", "gcz"}}, "", "", ""},
        {"european beats a gcz met before",
         {{"Downloads/brimel.gcz", "gcz"}, {"Games/eu.iso", "eu"}},
         "Games/eu.iso", "Games", "GQXP01"},
        {"ciso", {{"Downloads/disc.ciso", "usa-ciso"}}, "Downloads/disc.ciso", "Downloads", "GQXE01"},
        {"wia", {{"Downloads/disc.WIA", "eu-wia"}}, "Downloads/disc.WIA", "Downloads", "GQXP01"},
        {"rvz", {{"Games/disc.rvz", "usa-rvz"}}, "Games/disc.rvz", "Games", "GQXE01"},
        {"code bytes that are no code", {{"Downloads/junk.iso", "junk"}}, "", "", ""},
        {"10 MiB game.iso", {{"Downloads/game.iso", "usa-10mib"}}, "", "", ""},
        {"other extensions", {{"Downloads/disc.img", "usa"}, {"Downloads/disc", "usa"}, {"Downloads/iso", "usa"}},
         "", "", ""},
        {"link to a real image",
         {{"Elsewhere/real.iso", "usa"}, {"Downloads/link.iso", "link:../Elsewhere/real.iso"}}, "", "", ""},
        {"image in a linked folder",
         {{"Elsewhere/real.iso", "usa"}, {"Downloads/linked", "link:../Elsewhere"}}, "", "", ""},
        {"pipe named like an image", {{"Downloads/disc.iso", "fifo"}}, "", "", ""},
        {"hidden, recycle bin and system folders",
         {{"Downloads/.cache/a.iso", "usa"},
          {"Downloads/$RECYCLE.BIN/b.iso", "usa"},
          {"Downloads/PROGRAM FILES/c.iso", "usa"},
          {"Desktop/Program Files (x86)/d.iso", "usa"},
          {"Documents/AppData/e.iso", "usa"},
          {"Documents/windows/f.iso", "usa"},
          {"Games/System Volume Information/g.iso", "usa"}},
         "", "", ""},
        {"a folder that only looks like a system one", {{"Games/Windows Games/disc.iso", "eu"}},
         "Games/Windows Games/disc.iso", "Games", "GQXP01"},
        {"launcher's folder", {{"Tools/quillfen/disc.iso", "eu"}}, "Tools/quillfen/disc.iso",
         "the launcher's folder", "GQXP01"},
        {"launcher's subfolder", {{"Tools/quillfen/sub/disc.iso", "usa"}}, "", "", ""},
        {"folder above the launcher", {{"Tools/disc.iso", "eu"}}, "Tools/disc.iso", "the folder above the launcher",
         "GQXP01"},
        {"folder above the launcher's other folders", {{"Tools/other/disc.iso", "usa"}}, "", "", ""},
        {"drive of the user", {{"sys/run/media/alice/USB KEY/disc.iso", "usa"}}, "sys/run/media/alice/USB KEY/disc.iso",
         "the drive USB KEY", "GQXE01", "alice"},
        {"drive under /media", {{"sys/media/alice/SD/games/disc.iso", "eu"}}, "sys/media/alice/SD/games/disc.iso",
         "the drive SD", "GQXP01", "alice"},
        {"user folder itself is no drive", {{"sys/run/media/alice/disc.iso", "usa"}}, "", "", "", "alice"},
        {"without USER the user folder is a drive", {{"sys/run/media/alice/disc.iso", "usa"}},
         "sys/run/media/alice/disc.iso", "the drive alice", "GQXE01"},
        {"home before drives",
         {{"sys/run/media/alice/KEY/disc.iso", "eu"}, {"Documents/disc.iso", "eu"}},
         "Documents/disc.iso", "Documents", "GQXP01", "alice"},
        {"nothing at all", {}, "", "", ""},
    };
    const NetworkMounts noNetworkMounts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir home;
        for (const Entry& e : c.entries) makeEntry(home.path(), e.path, e.kind);
        ts::ScopedEnv homeEnv("HOME", home.path().string());
        ts::ScopedEnv userEnv("USER", c.user);
        // The test-roots variable is unset so discSearchRoots builds the usual roots.
        ts::ScopedEnv testRoots(kTestDiscRootsVariable, std::nullopt);
        // The launcher folder and the system root both sit inside the made-up home, so drives are
        // searched below home/sys.
        const std::vector<DiscRoot> roots = discSearchRoots(home / "Tools/quillfen", home / "sys");
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        const bool ok = findDiscImage(roots, kDiscSearchBudgetMs, cancel, found, {&noNetworkMounts, {}});
        EXPECT_EQ(ok, !c.image.empty());
        EXPECT_EQ(found.image, c.image.empty() ? fs::path() : home / c.image);
        EXPECT_EQ(found.rootLabel, c.label);
        EXPECT_EQ(found.gameCode, c.code);
    }
}

// One line per root: its path relative to base, its depth and its label.
std::vector<std::string> describe(const std::vector<DiscRoot>& roots, const fs::path& base) {
    std::vector<std::string> out;
    for (const DiscRoot& r : roots) {
        out.push_back(r.root.lexically_relative(base).string() + " " + std::to_string(r.depth) + " " + r.label);
    }
    return out;
}

// First come the four home folders at depth 2, then the launcher's folder and the one above it at
// depth 1. Drives follow at depth 2: each folder under run/media, with the user's folder standing
// for the folders inside it, then the folders inside media/USER. A plain file is no drive; a link
// to a folder is.
TEST(DiscSearchRoots, HomeLauncherAndDrivesInOrder) {
    ts::TempDir base;
    fs::create_directories(base / "sys/run/media/alice/KEY");
    fs::create_directories(base / "sys/run/media/usb");
    fs::create_directories(base / "sys/media/alice");
    fs::create_directories(base / "card");
    fs::create_symlink(base / "card", base / "sys/media/alice/SD");  // a link to a folder counts
    ts::writeFile(base / "sys/media/alice/notes.txt", "not a drive");
    ts::ScopedEnv testRoots(kTestDiscRootsVariable, std::nullopt);
    {
        ts::ScopedEnv home("HOME", (base / "home").string());
        ts::ScopedEnv user("USER", "alice");
        EXPECT_THAT(describe(discSearchRoots(base / "apps/launcher", base / "sys"), base.path()),
                    ::testing::ElementsAre("home/Downloads 2 Downloads", "home/Desktop 2 the Desktop",
                                           "home/Documents 2 Documents", "home/Games 2 Games",
                                           "apps/launcher 1 the launcher's folder",
                                           "apps 1 the folder above the launcher", "sys/run/media/usb 2 the drive usb",
                                           "sys/run/media/alice/KEY 2 the drive KEY",
                                           "sys/media/alice/SD 2 the drive SD"));
    }
    {
        // No HOME, no launcher folder, no USER: only /run/media is listed, and
        // the folder named like the user is a drive of its own.
        ts::ScopedEnv home("HOME", "");
        ts::ScopedEnv user("USER", std::nullopt);
        // The order among these drives is not checked.
        EXPECT_THAT(describe(discSearchRoots({}, base / "sys"), base.path()),
                    ::testing::UnorderedElementsAre("sys/run/media/usb 2 the drive usb",
                                                    "sys/run/media/alice 2 the drive alice"));
    }
    {
        ts::ScopedEnv home("HOME", std::nullopt);
        ts::ScopedEnv user("USER", "alice");
        // No HOME and a system root that does not exist give no roots at all.
        EXPECT_THAT(describe(discSearchRoots({}, base / "nothing-here"), base.path()), ::testing::IsEmpty());
    }
}

TEST(DiscSearchRoots, TestRootsReplaceEveryOther) {
    ts::TempDir base;
    fs::create_directories(base / "sys/run/media/usb");
    ts::ScopedEnv home("HOME", (base / "home").string());
    ts::ScopedEnv user("USER", std::nullopt);
    {
        // The value splits at '|', empty pieces are dropped, and each root gets depth 2 and its
        // last component as label.
        ts::ScopedEnv testRoots(kTestDiscRootsVariable, "/x/Alpha||/y/Beta Games|");
        EXPECT_THAT(describe(discSearchRoots(base / "apps/launcher", base / "sys"), "/"),
                    ::testing::ElementsAre("x/Alpha 2 Alpha", "y/Beta Games 2 Beta Games"));
    }
    {
        ts::ScopedEnv testRoots(kTestDiscRootsVariable, "rel/folder/");
        const auto roots = discSearchRoots(base / "apps/launcher", base / "sys");
        ASSERT_EQ(roots.size(), 1u);
        // A relative path is kept as given; its trailing slash leaves an empty last component, so
        // the label is empty.
        EXPECT_EQ(roots[0].root, fs::path("rel/folder/"));
        EXPECT_EQ(roots[0].depth, 2);
        EXPECT_EQ(roots[0].label, "");
    }
    {
        ts::ScopedEnv testRoots(kTestDiscRootsVariable, "");  // empty: the usual roots
        // Seven usual roots here: four home folders, the launcher's folder, the one above it, and
        // the drive usb, with USER unset.
        EXPECT_EQ(discSearchRoots(base / "apps/launcher", base / "sys").size(), 7u);
    }
}

TEST(NetworkMounts, ReadsNetworkFileSystemsAndDecodesTheirMountPoints) {
    const std::string table =
        "proc /proc proc rw,relatime 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "/dev/sdb1 /run/media/deck/SD\\040Card fuseblk rw 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "server:/old /mnt/old nfs rw 0 0\n"
        "//nas/share /home/deck/My\\040Games cifs rw 0 0\n"
        "//nas/smb /mnt/smb smb3 rw 0 0\n"
        "deck@host:/ /home/deck/remote\\011tab fuse.sshfs rw 0 0\n"
        "deck@host:/ /mnt/back\\134slash sshfs rw 0 0\n"
        "drvfs /mnt/c 9p rw 0 0\n"
        "AFS /afs afs rw 0 0\n"
        "portal /run/user/1000/doc fuse.portal rw 0 0\n"
        "tmpfs\t/mnt/tabbed\tnfs\trw 0 0\n"
        "short-line nfs\n"
        "\n"
        "odd /mnt/odd\\04 nfs rw 0 0\n"
        "odd /mnt/octal\\777 nfs rw 0 0\n"
        "overlay / overlay rw 0 0";
    // Only network types are kept: nfs, nfs4, cifs, smb3, fuse.sshfs, sshfs, 9p, afs and
    // fuse.portal here. Fields may be split by tabs, and short and blank lines are dropped. The
    // octal escapes \040, \011 and \134 are decoded, while an incomplete or out-of-range escape is
    // kept as written.
    EXPECT_THAT(NetworkMounts::fromMountTable(table).mountPoints(),
                ::testing::UnorderedElementsAre("/mnt/nfs", "/mnt/old", "/home/deck/My Games", "/mnt/smb",
                                                "/home/deck/remote\ttab", "/mnt/back\\slash", "/mnt/c", "/afs",
                                                "/run/user/1000/doc", "/mnt/tabbed", "/mnt/odd\\04",
                                                "/mnt/octal\\777"));
    // A table that cannot be read gives no mount points.
    EXPECT_TRUE(NetworkMounts::fromFile("/nonexistent/mounts").mountPoints().empty());
}

TEST(NetworkMounts, MatchesAPathWithASpaceThroughLinksAndDots) {
    ts::TempDir dir;
    const fs::path share = dir / "My Games";
    fs::create_directories(share / "sub");
    fs::create_symlink(share, dir / "shortcut");
    std::string escaped = share.string();
    // Spaces are written as \040, as mount tables store them.
    for (std::size_t at; (at = escaped.find(' ')) != std::string::npos;) escaped.replace(at, 1, "\\040");
    ts::writeFile(dir / "mounts", "//nas/games " + escaped + " cifs rw 0 0\n");
    const NetworkMounts mounts = NetworkMounts::fromFile(dir / "mounts");

    // The match is on the resolved path: a link to the share and a path through sub/.. both count,
    // while a folder below the share does not.
    EXPECT_TRUE(isNetworkMountPoint(share, mounts));
    EXPECT_TRUE(isNetworkMountPoint(share / "sub/..", mounts));
    EXPECT_TRUE(isNetworkMountPoint(dir / "shortcut", mounts));
    EXPECT_FALSE(isNetworkMountPoint(share / "sub", mounts));  // below a mount point is not one
    EXPECT_FALSE(isNetworkMountPoint(dir.path(), mounts));
    EXPECT_FALSE(isNetworkMountPoint(share, NetworkMounts()));
}

// A network mount on a subfolder removes only that subfolder, one on a root removes the whole
// root, and with both roots on network mounts nothing is found.
TEST(FindDiscImage, StaysOffNetworkMounts) {
    ts::TempDir dir;
    makeEntry(dir.path(), "Downloads/NAS share/disc.iso", "usa");
    makeEntry(dir.path(), "Games/disc.iso", "eu");
    auto tableFor = [&](const fs::path& mountPoint) {
        std::string escaped = mountPoint.string();
        for (std::size_t at; (at = escaped.find(' ')) != std::string::npos;) escaped.replace(at, 1, "\\040");
        // smbfs counts as a network type, as the expected results require.
        return NetworkMounts::fromMountTable("//nas/x " + escaped + " smbfs rw 0 0\n");
    };
    // Downloads is searched first, so without exclusions its subfolder's USA image is found; Games
    // holds a European fallback.
    const std::vector<DiscRoot> roots = {{dir / "Downloads", 2, "Downloads"}, {dir / "Games", 2, "Games"}};
    const std::atomic<bool> cancel{false};
    struct Case {
        std::string name;
        NetworkMounts mounts;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no network mount", NetworkMounts(), "Downloads/NAS share/disc.iso"},
        {"subfolder whose name holds a space", tableFor(dir / "Downloads/NAS share"), "Games/disc.iso"},
        {"root", tableFor(dir / "Downloads"), "Games/disc.iso"},
        {"every root", NetworkMounts::fromMountTable("a " + (dir / "Downloads").string() + " nfs rw 0 0\nb " +
                                                     (dir / "Games").string() + " 9p rw 0 0\n"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FoundDisc found;
        EXPECT_EQ(findDiscImage(roots, kDiscSearchBudgetMs, cancel, found, {&c.mounts, {}}), !c.expected.empty());
        EXPECT_EQ(found.image, c.expected.empty() ? fs::path() : dir / c.expected);
    }
}

// /dev/shm is a file system of its own below /dev on Linux systems: an image
// there is found from /dev/shm but not from /dev.
TEST(FindDiscImage, StaysOnTheRootsDevice) {
    struct stat dev {}, shm {};
    // Skipped unless /dev/shm exists, is writable and lies on a different device from /dev.
    if (::stat("/dev", &dev) != 0 || ::stat("/dev/shm", &shm) != 0 || dev.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "/dev/shm is no writable file system of its own here";
    }
    // The process id keeps parallel test processes from sharing one file name.
    const fs::path image = "/dev/shm/tarvex-disc-search-" + std::to_string(::getpid()) + ".iso";
    writeImage(image, rawDisc("GQXE01"));
    const NetworkMounts noNetworkMounts;
    const std::atomic<bool> cancel{false};
    FoundDisc fromDev;
    const bool foundFromDev = findDiscImage({{"/dev", 2, "dev"}}, kDiscSearchBudgetMs, cancel, fromDev,
                                            {&noNetworkMounts, {}});
    FoundDisc fromShm;
    const bool foundFromShm = findDiscImage({{"/dev/shm", 2, "shm"}}, kDiscSearchBudgetMs, cancel, fromShm,
                                            {&noNetworkMounts, {}});
    // Removed before the checks so a failing expectation does not leave the image behind.
    fs::remove(image);
    EXPECT_FALSE(foundFromDev) << fromDev.image;
    // Another test process may have its own image there at the same time.
    EXPECT_TRUE(foundFromShm);
    EXPECT_THAT(fromShm.image.string(), ::testing::StartsWith("/dev/shm/tarvex-disc-search-"));
    EXPECT_EQ(fromShm.gameCode, "GQXE01");
}

// A clock that moves on by one millisecond each time it is asked, and may
// run something on a given reading (the first reading sets the deadline).
struct SteppingClock {
    Clock::time_point start = Clock::now();
    int readings = 0;
    // actAt is -1 by default, a reading that never comes, so act runs only when set.
    int actAt = -1;
    std::function<void()> act;

    // The returned function keeps a pointer to this clock, which must outlive every search that
    // uses it.
    std::function<Clock::time_point()> fn() {
        return [this] {
            const int n = readings++;
            if (n == actAt && act) act();
            return start + milliseconds(n);
        };
    }
};

TEST(FindDiscImage, BudgetAndCancelKeepWhatWasNoted) {
    ts::TempDir dir;
    makeEntry(dir.path(), "First/eu.iso", "eu");
    makeEntry(dir.path(), "Second/usa.iso", "usa");
    const std::vector<DiscRoot> roots = {{dir / "First", 2, "First"}, {dir / "Second", 2, "Second"}};
    const NetworkMounts noMounts;
    {
        // With 1000 ms the search reaches the second root, where the USA image replaces the
        // European one.
        SCOPED_TRACE("enough time: the USA image wins");
        SteppingClock clock;
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        EXPECT_TRUE(findDiscImage(roots, 1000, cancel, found, {&noMounts, clock.fn()}));
        EXPECT_EQ(found.image, dir / "Second/usa.iso");
    }
    {
        // Deadline at +1 ms: the first entry is read at +1 (not past it), the
        // next at +2 (past it).
        SCOPED_TRACE("budget spent after the European image");
        SteppingClock clock;
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        EXPECT_TRUE(findDiscImage(roots, 1, cancel, found, {&noMounts, clock.fn()}));
        EXPECT_EQ(found.image, dir / "First/eu.iso");
        EXPECT_EQ(found.gameCode, "GQXP01");
        // Three readings: the deadline, the European image's entry, and the next entry, where the
        // budget was found spent.
        EXPECT_EQ(clock.readings, 3);
    }
    {
        SCOPED_TRACE("budget spent before anything");
        SteppingClock clock;
        const std::atomic<bool> cancel{false};
        FoundDisc found;
        found.rootLabel = "untouched";
        // A budget of 0 puts the deadline at +0; the first entry's reading at +1 is past it, so
        // nothing is examined and found is left as it was.
        EXPECT_FALSE(findDiscImage(roots, 0, cancel, found, {&noMounts, clock.fn()}));
        EXPECT_EQ(found.rootLabel, "untouched");
        EXPECT_EQ(clock.readings, 2);
    }
    {
        // Cancelled while the European image is examined: the search stops
        // before the next entry and still gives what it noted.
        SCOPED_TRACE("cancelled after the European image");
        std::atomic<bool> cancel{false};
        SteppingClock clock;
        clock.actAt = 1;
        clock.act = [&] { cancel.exchange(true); };
        FoundDisc found;
        EXPECT_TRUE(findDiscImage(roots, 1000, cancel, found, {&noMounts, clock.fn()}));
        EXPECT_EQ(found.image, dir / "First/eu.iso");
        // Two readings show the search stopped at the next entry without asking the clock again.
        EXPECT_EQ(clock.readings, 2);
    }
    {
        SCOPED_TRACE("cancelled before it began");
        const std::atomic<bool> cancel{true};
        FoundDisc found;
        // A cancel flag already set ends the search before anything is found; the clock is left
        // empty.
        EXPECT_FALSE(findDiscImage(roots, 1000, cancel, found, {&noMounts, {}}));
        EXPECT_EQ(found.image, fs::path());
    }
}

// Only candidates are read, ten bytes each: the raw, WIA, junk and CISO images. The 10 MiB image,
// the GCZ (picked by name), the .txt file, the image two levels down and the one in a hidden
// folder cost no read.
TEST(FindDiscImage, ReadsTenBytesFromEachCandidateAndNothingElse) {
    ts::TempDir dir;
    const std::vector<Entry> entries = {
        {"Downloads/raw.iso", "eu"},         {"Downloads/disc.ciso", "usa-ciso"}, {"Downloads/a/disc.wia", "eu-wia"},
        {"Downloads/a/junk.gcm", "junk"},    {"Downloads/small.iso", "usa-10mib"}, {"Downloads/brimel.gcz", "gcz"},
        {"Downloads/big.txt", "gcz"},        {"Downloads/a/b/deep.iso", "usa"},   {"Downloads/.hidden/h.iso", "usa"},
    };
    for (const Entry& e : entries) makeEntry(dir.path(), e.path, e.kind);
    // The CISO image is USA and would end the search; make it the one met last
    // by giving it a root of its own after the others.
    fs::create_directories(dir / "Later");
    fs::rename(dir / "Downloads/disc.ciso", dir / "Later/disc.ciso");
    const std::vector<DiscRoot> roots = {{dir / "Downloads", 2, "Downloads"}, {dir / "Later", 2, "Later"}};
    const NetworkMounts noMounts;
    const std::atomic<bool> cancel{false};

    std::uint64_t ownRead = 0;
    const auto before = threadBytesRead(ownRead);
    if (!before) GTEST_SKIP() << "no per-thread read account here";
    // Saved because the next call to threadBytesRead finds this read of the account file already
    // counted.
    const std::uint64_t accountRead = ownRead;
    FoundDisc found;
    const bool ok = findDiscImage(roots, kDiscSearchBudgetMs, cancel, found, {&noMounts, {}});
    const auto after = threadBytesRead(ownRead);
    ASSERT_TRUE(after);
    EXPECT_TRUE(ok);
    // The CISO image in the last root is USA and ends the search, after every other candidate was
    // read.
    EXPECT_EQ(found.image, dir / "Later/disc.ciso");
    // raw.iso, disc.wia, junk.gcm and disc.ciso: 4 + 6 bytes each.
    EXPECT_EQ(*after - *before - accountRead, 4u * 10u);

    const std::atomic<bool> cancelled{true};
    const auto beforeCancelled = threadBytesRead(ownRead);
    const std::uint64_t accountRead2 = ownRead;
    FoundDisc none;
    EXPECT_FALSE(findDiscImage(roots, kDiscSearchBudgetMs, cancelled, none, {&noMounts, {}}));
    // A search cancelled before it starts reads nothing.
    EXPECT_EQ(*threadBytesRead(ownRead) - *beforeCancelled - accountRead2, 0u);
}

// discSearchThread prints one line, "disc search: " followed by the code and path, a GCZ's path,
// or "nothing found", with the root label and the elapsed milliseconds. It then publishes done,
// found, image, rootLabel and gameCode into the record.
TEST(DiscSearchThread, LogsAndPublishesItsResult) {
    ts::TempDir dir;
    makeEntry(dir.path(), "Games/brimel-disc.gcz", "gcz");
    makeEntry(dir.path(), "USA/Disc.iso", "usa");
    struct Case {
        std::string name;
        DiscRoot root;
        bool cancelled;
        std::string line;  // before the elapsed time
        std::string image;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"usa", {dir / "USA", 2, "USA"}, false, "disc search: GQXE01 " + (dir / "USA/Disc.iso").string() + " in USA (",
         "USA/Disc.iso", "GQXE01"},
        {"gcz", {dir / "Games", 2, "Games"}, false,
         "disc search: a GCZ named " + (dir / "Games/brimel-disc.gcz").string() + " in Games (",
         "Games/brimel-disc.gcz", ""},
        {"cancelled", {dir / "USA", 2, "USA"}, true, "disc search: nothing found (", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto search = std::make_shared<DiscSearch>();
        // A cancel flag set beforehand makes the thread find nothing, yet it still logs and marks
        // the search done.
        search->cancel.exchange(c.cancelled);
        ::testing::internal::CaptureStdout();
        discSearchThread({c.root}, search);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_THAT(out, ::testing::StartsWith(c.line));
        // min keeps substr valid when the output is shorter than the expected start; the rest must
        // be a number, " ms)" and a newline.
        EXPECT_THAT(out.substr(std::min(out.size(), c.line.size())), ::testing::MatchesRegex("[0-9]+ ms\\)\n"));
        EXPECT_TRUE(search->done.load());
        EXPECT_EQ(search->found, !c.image.empty());
        EXPECT_EQ(search->image, c.image.empty() ? fs::path() : dir / c.image);
        // rootLabel stays empty when nothing is found.
        EXPECT_EQ(search->rootLabel, c.image.empty() ? "" : c.root.label);
        EXPECT_EQ(search->gameCode, c.code);
    }
}

// startDiscSearch returns false and leaves the record null when an image is already chosen, or
// when the third argument is true and no test roots are set. Otherwise its first call starts a
// search. Any later call with a record already present returns false and keeps the same record,
// even after that search is done.
TEST(StartDiscSearch, StartsOncePerWindowAndNotOverAChosenImage) {
    ts::TempDir dir;
    makeEntry(dir.path(), "Games/disc.iso", "eu");
    ts::ScopedEnv testRoots(kTestDiscRootsVariable, std::nullopt);
    ts::ScopedEnv home("HOME", dir.path().string());
    ::testing::internal::CaptureStdout();
    {
        std::shared_ptr<DiscSearch> search;
        EXPECT_FALSE(startDiscSearch(search, "/chosen/disc.iso", false));
        EXPECT_EQ(search, nullptr);
        EXPECT_FALSE(startDiscSearch(search, "", true));  // a snapshot run without test roots
        EXPECT_EQ(search, nullptr);
    }
    std::shared_ptr<DiscSearch> search;
    ASSERT_TRUE(startDiscSearch(search, "", false));
    const DiscSearch* first = search.get();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(startDiscSearch(search, "", false));
    EXPECT_EQ(search.get(), first);
    // waitUntil polls until the thread has published.
    EXPECT_TRUE(ts::waitUntil([&] { return search->done.load(); }));
    EXPECT_TRUE(search->found);
    EXPECT_EQ(search->image, dir / "Games/disc.iso");
    EXPECT_EQ(search->rootLabel, "Games");
    EXPECT_EQ(search->gameCode, "GQXP01");
    EXPECT_FALSE(startDiscSearch(search, "", false));  // taken over: never again in this window
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::HasSubstr("disc search: GQXP01 " + (dir / "Games/disc.iso").string() + " in Games ("));

    // With test roots set, the run with the third argument true does start, and it searches only
    // that folder.
    ts::ScopedEnv snapshotRoots(kTestDiscRootsVariable, (dir / "Games").string());
    std::shared_ptr<DiscSearch> snapshot;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(startDiscSearch(snapshot, "", true));
    EXPECT_TRUE(ts::waitUntil([&] { return snapshot->done.load(); }));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(snapshot->image, dir / "Games/disc.iso");
    EXPECT_EQ(snapshot->rootLabel, "Games");
}

// The window may let go of the record while the search runs: the thread
// keeps the record alive with its own reference, publishes into it, and
// frees it when it ends. Holding the standard output's lock keeps the thread
// from finishing (it prints before it publishes), so the window's side is
// done while the thread surely still runs.
TEST(StartDiscSearch, TheThreadOutlivesTheWindowsReference) {
    ts::TempDir dir;
    makeEntry(dir.path(), "Games/disc.iso", "usa");
    ts::ScopedEnv testRoots(kTestDiscRootsVariable, (dir / "Games").string());
    ::testing::internal::CaptureStdout();
    std::weak_ptr<DiscSearch> watch;
    ::flockfile(stdout);
    {
        std::shared_ptr<DiscSearch> search;
        ASSERT_TRUE(startDiscSearch(search, "", false));  // returned without waiting for the thread
        watch = search;
        // done is still false: the standard output lock holds the thread at its log line.
        EXPECT_FALSE(search->done.load());
    }
    EXPECT_FALSE(watch.expired());  // the thread's own reference
    ::funlockfile(stdout);
    // Once the lock is released, the thread logs, publishes and drops the last reference to the
    // record.
    EXPECT_TRUE(ts::waitUntil([&] { return watch.expired(); }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, ::testing::HasSubstr("disc search: GQXE01 " + (dir / "Games/disc.iso").string() + " in Games ("));
}

// A launcher that ends while its search still runs ends at once: nothing
// joins or waits for the thread on the way out.
TEST(StartDiscSearch, TheProcessEndsWithoutWaitingForTheSearch) {
    ts::TempDir dir;
    makeEntry(dir.path(), "Games/disc.iso", "usa");
    ts::ScopedEnv testRoots(kTestDiscRootsVariable, (dir / "Games").string());
    // Flushed so the child does not write buffered output a second time.
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The thread blocks on its log line until the process is gone.
        ::flockfile(stdout);
        std::shared_ptr<DiscSearch> search;
        startDiscSearch(search, "", false);
        // Exit code 0 means startDiscSearch made a record and returned; std::exit must not wait
        // for the blocked thread.
        std::exit(search ? 0 : 3);
    }
    int status = 0;
    // A child still running after waitUntil gives up is killed, so the test fails instead of
    // hanging.
    const bool ended = ts::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brimel::launcher
