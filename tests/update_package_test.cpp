#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"
#include "core/folders.h"
#include "disc/work_folders.h"
#include "support/update_archives.h"
#include "update/update_package.h"

using namespace brimel::launcher;
using namespace testsupport;

namespace {

using Kind = ArchiveMember::Kind;

const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kDownloadAgain = " Download it again from projectquillfen.org.";
const std::string kLinks =
    "That file holds links, which a Project Quillfen download never does: it isn't one." + kDownloadAgain;
const std::string kOtherEntries =
    "That file holds entries that are neither files nor folders, which a Project Quillfen download never does: "
    "it isn't one." + kDownloadAgain;
const std::string kUnsafeNames =
    "That file holds names that point outside its own folder, which a Project Quillfen download never does: "
    "it isn't one." + kDownloadAgain;
const std::string kTooMuch = "That file unpacks to far more than a Project Quillfen download: it isn't one.";
const std::string kCantRead = "The file can't be read.";
const std::string kTooLarge =
    "That file is far larger than a Project Quillfen download (they are well under 100 MB).";
const std::string kNoLauncher =
    "That file has no Project Quillfen launcher in it: choose the Project Quillfen download itself.";

std::string couldNotRead(const std::string& why) {
    return "The download couldn't be read (" + why + ")." + kDownloadAgain;
}

// Each test gets its own cache folder, so the work folder lies inside it.
class UpdatePackageTest : public ::testing::Test {
protected:
    UpdatePackageTest() : cacheHome("XDG_CACHE_HOME", (root / "cache").string()) {
        fs::create_directories(root / "packages");
    }

    fs::path package(const std::string& name) const { return root / "packages" / name; }

    // What the update road does: hash while copying, then unpack the copy.
    bool stageAndUnpack(const fs::path& download, fs::path& folder, std::string& reason) {
        std::string copyError;
        if (downloadSha256(download, reason, copyError).empty() || !copyError.empty()) return false;
        return unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason);
    }

    // A folder for the user "nobody" that can read `archive` (see
    // runWherePermissionsBind).
    fs::path homeForAnotherUser(const fs::path& archive) {
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
        fs::permissions(root / "packages", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(archive, fs::perms::owner_all | fs::perms::others_read);
        fs::create_directories(root / "home");
        return root / "home";
    }

    TempDir root;
    ScopedEnv cacheHome;
};

// The digest as the road asks for it, where the cache folder takes the copy.
std::string digestOf(const fs::path& download, std::string& reason) {
    std::string copyError;
    std::string digest = downloadSha256(download, reason, copyError);
    EXPECT_EQ(copyError, "") << download;
    return digest;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(UpdatePackageName, TarballNameTable) {
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {"Update.TAR.GZ", true},   {"a.tgz", true},           {"/x/y/q-0.4.0.tar.gz", true},
        {".tgz", false},           {".tar.gz", false},        {"a.tar.gz.sha256", false},
        {"/x/a.tar.gz/", false},   {"a.zip", false},          {"a.tar", false},
        {"a.gz", false},           {"", false},               {"x.TGZ", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isTarballName(c.path), c.accepted) << c.path;
}

TEST_F(UpdatePackageTest, FoldersLieInTheCacheFolder) {
    EXPECT_EQ(updateWorkFolder(), root / ("cache/project-quillfen/update." + runNameOf(::getpid())));
    EXPECT_EQ(stagedDownloadPath().parent_path(), updateWorkFolder());
    EXPECT_EQ(updateUnpackFolder().parent_path(), updateWorkFolder());
    EXPECT_NE(stagedDownloadPath(), updateUnpackFolder());
}

// The work folders of ended runs go (also with a folder inside that the
// package left without permissions), the fixed-name one of older versions
// too; a running launcher's folder, this process's own, and anything else
// in the cache stay.
TEST_F(UpdatePackageTest, OnlyTheWorkFoldersOfEndedRunsAreRemoved) {
    const fs::path cache = root / "cache/project-quillfen";
    const std::string ended = std::to_string(testsupport::endedProcessId());
    const std::string running = std::to_string(::getppid());
    writeFile(cache / ("update." + ended) / "files/a/b.txt", "left by a killed run");
    fs::permissions(cache / ("update." + ended) / "files/a", fs::perms::owner_read | fs::perms::owner_exec);
    writeFile(cache / "update/download.tar.gz", "left by an older version");
    writeFile(cache / ("update." + running) / "download.tar.gz", "another launcher's download");
    writeFile(updateWorkFolder() / "download.tar.gz", "this launcher's own");
    writeFile(cache / "update.x1" / "keep", "not a work folder's name");
    writeFile(cache / ("update." + ended + ".txt"), "not a work folder's name");
    // A link named as an ended run's folder is not followed.
    const std::string endedToo = std::to_string(testsupport::endedProcessId());
    ASSERT_NE(endedToo, ended);
    writeFile(cache / "elsewhere" / "keep", "not the launcher's");
    fs::create_directory_symlink(cache / "elsewhere", cache / ("update." + endedToo));

    removeLeftUpdateWorkFolders();

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"elsewhere", "update." + running, updateWorkFolder().filename().string(),
                                         "update." + endedToo, "update." + ended + ".txt", "update.x1"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(readFile(cache / ("update." + running) / "download.tar.gz"), "another launcher's download");
    EXPECT_EQ(readFile(stagedDownloadPath()), "this launcher's own");
    EXPECT_EQ(readFile(cache / "elsewhere" / "keep"), "not the launcher's");

    clearUpdateWorkFolder();
    EXPECT_FALSE(fs::exists(updateWorkFolder()));
    EXPECT_TRUE(fs::exists(cache / ("update." + running)));
}

TEST_F(UpdatePackageTest, DigestCopiesExactlyTheHashedBytesPrivately) {
    writeFile(package("abc.tar.gz"), "abc");
    std::string reason = "untouched";
    EXPECT_EQ(digestOf(package("abc.tar.gz"), reason), kAbcDigest);
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(readFile(stagedDownloadPath()), "abc");
    struct stat info {};
    ASSERT_EQ(::stat(stagedDownloadPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(updateWorkFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second download replaces the copy; changing the original afterwards
    // does not change what would be unpacked.
    std::string big(3 * kDigestBlockBytes + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    writeFile(package("big.tar.gz"), big);
    ProcessResult sum = runProgram({"/usr/bin/env", "sha256sum", package("big.tar.gz").string()});
    ASSERT_EQ(sum.status, 0) << sum.err;
    EXPECT_EQ(digestOf(package("big.tar.gz"), reason), sum.out.substr(0, 64));
    writeFile(package("big.tar.gz"), "changed");
    EXPECT_EQ(readFile(stagedDownloadPath()), big);
}

TEST_F(UpdatePackageTest, DigestRefusesWhatCannotBeRead) {
    fs::create_directories(root / "folder.tar.gz");
    ASSERT_EQ(::mkfifo(package("fifo.tar.gz").c_str(), 0600), 0);
    for (const fs::path& path : {package("missing.tar.gz"), root / "folder.tar.gz", package("fifo.tar.gz")}) {
        std::string reason;
        EXPECT_EQ(digestOf(path, reason), "") << path;
        EXPECT_EQ(reason, "it can't be read") << path;
        EXPECT_FALSE(fs::exists(stagedDownloadPath())) << path;
    }
}

// A cache folder that cannot take the copy is no fault of the download: the
// digest is still the file's, its reason stays untouched, no partial copy
// stays, and the copy's failure comes back as the work-folder sentence. The
// full disk is a file-size limit in a child process, which makes the copy's
// writes fail part-way.
TEST_F(UpdatePackageTest, ACacheThatCannotTakeTheCopyStillGivesTheDigest) {
    std::string bytes(3 * kDigestBlockBytes + 5, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    writeFile(package("p.tar.gz"), bytes);
    ProcessResult sum = runProgram({"/usr/bin/env", "sha256sum", package("p.tar.gz").string()});
    ASSERT_EQ(sum.status, 0) << sum.err;
    const std::string expected = sum.out.substr(0, 64);

    {
        SCOPED_TRACE("XDG_CACHE_HOME is a file");
        writeFile(root / "cache-file", "not a folder");
        ScopedEnv cacheFile("XDG_CACHE_HOME", (root / "cache-file").string());
        std::string reason = "untouched";
        std::string copyError;
        EXPECT_EQ(downloadSha256(package("p.tar.gz"), reason, copyError), expected);
        EXPECT_EQ(reason, "untouched");
        const fs::path folder = root / ("cache-file/project-quillfen/update." + runNameOf(::getpid()));
        EXPECT_EQ(copyError,
                  "The launcher couldn't make its folder for the update (" + folder.string() + "): Not a directory.");
        EXPECT_EQ(readFile(root / "cache-file"), "not a folder");
    }
    {
        SCOPED_TRACE("the disk fills part-way through the copy");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kDigestBlockBytes + 100, kDigestBlockBytes + 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string reason = "untouched";
            std::string copyError;
            const std::string digest = downloadSha256(package("p.tar.gz"), reason, copyError);
            int code = 0;
            if (digest != expected) code |= 1;
            if (reason != "untouched") code |= 2;
            if (copyError != "The launcher couldn't make its folder for the update (" + updateWorkFolder().string() +
                                 "): File too large.")
                code |= 4;
            if (fs::exists(stagedDownloadPath())) code |= 8;
            ::_exit(code);
        }
        int raw = 0;
        ASSERT_EQ(::waitpid(child, &raw, 0), child);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 0) << "1 digest, 2 reason, 4 sentence, 8 a partial copy stayed";
    }
}

TEST_F(UpdatePackageTest, OversizedDownloadIsHashedWholeButNotCopied) {
    {
        std::ofstream grow(package("huge.tar.gz"));
    }
    fs::resize_file(package("huge.tar.gz"), kMaxPackageBytes + 1);
    // The file is all zeros; Python's hashlib hashes as many zeros in memory.
    ProcessResult sum = runProgram({kSystemPython, "-c",
                                    "import hashlib, sys\n"
                                    "h = hashlib.sha256()\n"
                                    "block = bytes(1 << 20)\n"
                                    "whole, rest = divmod(int(sys.argv[1]), len(block))\n"
                                    "for _ in range(whole): h.update(block)\n"
                                    "h.update(bytes(rest))\n"
                                    "print(h.hexdigest())\n",
                                    std::to_string(kMaxPackageBytes + 1)});
    ASSERT_EQ(sum.status, 0) << sum.err;
    std::string reason;
    EXPECT_EQ(digestOf(package("huge.tar.gz"), reason) + "\n", sum.out);
    struct stat info {};
    ASSERT_EQ(::stat(stagedDownloadPath().c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), kMaxPackageBytes + 1);
    EXPECT_LT(info.st_blocks, 1024);  // a placeholder, not half a gigabyte on the disk
    fs::path folder;
    EXPECT_FALSE(unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason));
    EXPECT_EQ(reason, kTooLarge);
}

TEST_F(UpdatePackageTest, DigestComparisonTable) {
    const std::string digest = kAbcDigest;
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other(64, 'e');
    ReleaseInfo listed;
    listed.sha256 = digest;
    ReleaseInfo elsewhere;
    elsewhere.sha256 = other;
    ReleaseInfo none;
    struct Case {
        const ReleaseInfo* release;
        std::optional<std::string> side;  // nullopt: no side file
        DigestStatus status;
    } cases[] = {
        {&listed, other, DigestStatus::ListedByRelease},
        {&listed, std::nullopt, DigestStatus::ListedByRelease},
        {&elsewhere, digest, DigestStatus::MatchesSideFile},
        {nullptr, digest + "  q.tar.gz\n", DigestStatus::MatchesSideFile},
        {nullptr, "\n\t  " + upper + "\n", DigestStatus::MatchesSideFile},
        {&none, other + " q.tar.gz", DigestStatus::DiffersFromSideFile},
        {nullptr, "", DigestStatus::NothingToCompare},
        {nullptr, std::nullopt, DigestStatus::NothingToCompare},
        {&elsewhere, std::nullopt, DigestStatus::NothingToCompare},
        {nullptr, "sha256 " + digest, DigestStatus::NothingToCompare},
        {nullptr, digest + "0", DigestStatus::NothingToCompare},
        {nullptr, digest.substr(1), DigestStatus::NothingToCompare},
        {nullptr, std::string(200000, 'a'), DigestStatus::NothingToCompare},
    };
    int row = 0;
    for (const Case& c : cases) {
        fs::path archive = package("q" + std::to_string(row++) + ".tar.gz");
        writeFile(archive, "abc");
        if (c.side) writeFile(archive.string() + ".sha256", *c.side);
        EXPECT_EQ(checkDownloadDigest(archive, digest, c.release), c.status) << "row " << row;
    }
    // A side file that is a FIFO is not waited on.
    ASSERT_EQ(::mkfifo((package("f.tar.gz").string() + ".sha256").c_str(), 0600), 0);
    EXPECT_EQ(checkDownloadDigest(package("f.tar.gz"), digest, nullptr), DigestStatus::NothingToCompare);
}

TEST(UpdatePackageDigest, StatusWords) {
    const auto& words = digestStatusWords();
    EXPECT_EQ(words[0], "is the one projectquillfen.org lists");
    EXPECT_EQ(words[1], "matches only the .sha256 beside it (intact; not proof of origin)");
    EXPECT_EQ(words[2], "DIFFERS from the .sha256 beside it");
    EXPECT_EQ(words[3], "has nothing to compare it with");
}

TEST_F(UpdatePackageTest, LauncherSearchTable) {
    struct Case {
        std::vector<ArchiveMember> members;
        std::string folder;  // relative to the unpack folder; "-" when refused
    } cases[] = {
        {launcherPackage(""), ""},
        {launcherPackage("a/"), "a"},
        {launcherPackage("a/b/"), "a/b"},
        {launcherPackage("a/b/c/"), "-"},
        {{fileMember("pkg/tarvex-launcher.real", "elf", 0755)}, "pkg"},
        {{folderMember("pkg/tarvex-launcher"), fileMember("pkg/tarvex-launcher/x")}, "-"},
        {{fileMember("pkg/README.txt")}, "-"},
    };
    for (const Case& c : cases) {
        writeTarGz(package("p.tar.gz"), c.members);
        fs::path folder = "stale";
        std::string reason = "untouched";
        bool ok = stageAndUnpack(package("p.tar.gz"), folder, reason);
        if (c.folder == "-") {
            EXPECT_FALSE(ok) << c.members[0].name;
            EXPECT_EQ(reason, kNoLauncher);
            EXPECT_EQ(folder, fs::path());
            EXPECT_FALSE(fs::exists(updateWorkFolder()));
        } else {
            ASSERT_TRUE(ok) << c.members[0].name << ": " << reason;
            EXPECT_EQ(reason, "untouched");
            EXPECT_EQ(folder, c.folder.empty() ? updateUnpackFolder() : updateUnpackFolder() / c.folder);
            EXPECT_TRUE(fs::is_regular_file(folder / "tarvex-launcher") ||
                        fs::is_regular_file(folder / "tarvex-launcher.real"));
        }
    }
}

TEST_F(UpdatePackageTest, TheHashedCopyIsWhatIsUnpacked) {
    writeTarGz(package("p.tar.gz"), launcherPackage("first/"));
    std::string reason;
    ASSERT_FALSE(digestOf(package("p.tar.gz"), reason).empty()) << reason;
    // The download is swapped after its digest was taken.
    writeTarGz(package("p.tar.gz"), launcherPackage("second/"));
    fs::path folder;
    ASSERT_TRUE(unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason)) << reason;
    EXPECT_EQ(folder, updateUnpackFolder() / "first");
    EXPECT_FALSE(fs::exists(updateUnpackFolder() / "second"));
}

TEST_F(UpdatePackageTest, ArchiveSizeTable) {
    struct Case {
        std::uint64_t size;
        std::string reason;
    } cases[] = {
        {0, kCantRead},
        {kMaxPackageBytes, couldNotRead("exit status 2")},  // passes the size test; zeros are no gzip
        {kMaxPackageBytes + 1, kTooLarge},
    };
    for (const Case& c : cases) {
        {
            std::ofstream make(package("zeros.tar.gz"), std::ios::trunc);
        }
        fs::resize_file(package("zeros.tar.gz"), c.size);
        fs::path folder;
        std::string reason;
        EXPECT_FALSE(unpackUpdate(package("zeros.tar.gz"), "tarvex-launcher", folder, reason)) << c.size;
        EXPECT_EQ(reason, c.reason) << c.size;
    }
    fs::path folder;
    std::string reason;
    EXPECT_FALSE(unpackUpdate(package("missing.tar.gz"), "tarvex-launcher", folder, reason));
    EXPECT_EQ(reason, kCantRead);
}

TEST_F(UpdatePackageTest, EntryAndSizeLimitsHoldExactly) {
    std::vector<ArchiveMember> members = launcherPackage("");
    while (members.size() < kMaxUpdateEntries) members.push_back(fileMember("f" + std::to_string(members.size())));
    writeTarGz(package("5000.tar.gz"), members);
    fs::path folder;
    std::string reason;
    EXPECT_TRUE(stageAndUnpack(package("5000.tar.gz"), folder, reason)) << reason;

    // GNU tar's listing counts the "./" folder too: three entries in all.
    for (std::uint64_t extra : {0, 1}) {
        TempDir tree;
        writeFile(tree / "tarvex-launcher", "#!/bin/sh\n");
        {
            std::ofstream make(tree / "big");
        }
        fs::resize_file(tree / "big", kMaxUnpackedBytes - 10 + extra);
        writeTarGzWithGnuTar(package("gib.tar.gz"), tree.path());
        bool ok = stageAndUnpack(package("gib.tar.gz"), folder, reason);
        EXPECT_EQ(ok, extra == 0) << extra << ": " << reason;
        if (!ok) {
            EXPECT_EQ(reason, kTooMuch);
        }
    }
}

TEST_F(UpdatePackageTest, WithoutTarTheListingFailsFirst) {
    writeTarGz(package("p.tar.gz"), launcherPackage(""));
    std::string reason;
    ASSERT_FALSE(digestOf(package("p.tar.gz"), reason).empty());
    TempDir emptyPath;
    ScopedEnv path("PATH", emptyPath.path().string());
    fs::path folder;
    EXPECT_FALSE(unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason));
    EXPECT_EQ(reason, couldNotRead("exit status 127"));
}

// Each hostile package is refused with its sentence, and nothing outside the
// work folder changes: the sentinel beside the cache keeps its bytes.
TEST_F(UpdatePackageTest, HostileArchiveTable) {
    const fs::path sentinel = root / "sentinel.txt";
    writeFile(sentinel, "keep me");
    const std::string fromUnpackFolder = "../../../../sentinel.txt";
    ASSERT_EQ(fs::weakly_canonical(updateUnpackFolder() / fromUnpackFolder), fs::weakly_canonical(sentinel));

    std::vector<ArchiveMember> many = launcherPackage("");
    while (many.size() <= kMaxUpdateEntries) many.push_back(fileMember("m/" + std::to_string(many.size())));

    auto with = [](std::vector<ArchiveMember> extra) {
        std::vector<ArchiveMember> members = launcherPackage("");
        members.insert(members.end(), extra.begin(), extra.end());
        return members;
    };
    struct Case {
        std::string label;
        std::vector<ArchiveMember> members;  // empty: the file is made below
        std::string reason;
        bool tarRan;
    } cases[] = {
        {"absolute path", with({fileMember(sentinel.string(), "owned")}), kUnsafeNames, false},
        {"dot-dot", with({fileMember(fromUnpackFolder, "owned")}), kUnsafeNames, false},
        {"hidden dot-dot", with({fileMember("a/./../../" + fromUnpackFolder, "owned")}), kUnsafeNames, false},
        {"symlink then a file through it",
         with({linkMember(Kind::Symlink, "escape", root.path().string()), fileMember("escape/sentinel.txt", "owned")}),
         kLinks, false},
        {"hard link out", with({linkMember(Kind::HardLink, "h", sentinel.string()), fileMember("h", "owned")}),
         kLinks, false},
        {"link to the folder itself", with({linkMember(Kind::Symlink, "self", "."), fileMember("self/x", "owned")}),
         kLinks, false},
        {"5,001 entries", many, kTooMuch, false},
        {"a FIFO", with({{"fifo", Kind::Fifo, "", "", 0644}}), kOtherEntries, false},
        {"a device", with({{"dev", Kind::CharDevice, "", "", 0644}}), couldNotRead("an unreadable listing"), false},
        {"sparse member over the size limit", {}, kTooMuch, false},
        {"0-byte file", {}, kCantRead, false},
        {"not gzip", {}, couldNotRead("exit status 2"), false},
    };
    for (const Case& c : cases) {
        fs::path archive = package("hostile.tar.gz");
        if (!c.members.empty()) {
            writeTarGz(archive, c.members);
        } else if (c.label == "sparse member over the size limit") {
            TempDir tree;
            writeFile(tree / "tarvex-launcher", "#!/bin/sh\n");
            {
                std::ofstream make(tree / "big");
            }
            fs::resize_file(tree / "big", 4 * kMaxUnpackedBytes);
            writeTarGzWithGnuTar(archive, tree.path());
            ASSERT_LT(fs::file_size(archive), 4096u);
        } else if (c.label == "0-byte file") {
            writeFile(archive, "");
        } else {
            writeFile(archive, "a shell script, not a package\n");
        }
        fs::path folder = "stale";
        std::string reason;
        // An empty download has a digest like any other; the unpacking refuses it.
        std::string digest = digestOf(archive, reason);
        ASSERT_FALSE(digest.empty()) << c.label << ": " << reason;
        EXPECT_FALSE(unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason)) << c.label;
        EXPECT_EQ(reason, c.reason) << c.label;
        EXPECT_EQ(folder, fs::path()) << c.label;
        EXPECT_EQ(readFile(sentinel), "keep me") << c.label;
        EXPECT_EQ(namesIn(root.path()), (std::set<std::string>{"cache", "packages", "sentinel.txt"})) << c.label;
        EXPECT_FALSE(fs::exists(updateUnpackFolder())) << c.label << ": tar must not have run";
        clearUpdateWorkFolder();
    }
}

TEST_F(UpdatePackageTest, UnpackedTreeWalkTable) {
    struct Case {
        std::string label;
        std::string reason;  // "" when accepted
    } cases[] = {
        {"plain", ""},      {"symlink", kLinks},           {"dangling symlink", kLinks},
        {"hard link", kLinks}, {"fifo", kOtherEntries},     {"socket", kOtherEntries},
        {"5000 entries", ""}, {"5001 entries", kTooMuch},  {"1 GiB", ""},
        {"1 GiB and a byte", kTooMuch},
    };
    for (const Case& c : cases) {
        TempDir tree;
        writeFile(tree / "pkg/tarvex-launcher", "#!/bin/sh\n");  // two entries: pkg and the file
        if (c.label == "symlink") fs::create_symlink("/etc", tree / "pkg/etc");
        if (c.label == "dangling symlink") fs::create_symlink("nowhere", tree / "pkg/x");
        if (c.label == "hard link") fs::create_hard_link(tree / "pkg/tarvex-launcher", tree / "other");
        if (c.label == "fifo") {
            ASSERT_EQ(::mkfifo((tree / "pkg/fifo").c_str(), 0600), 0);
        }
        if (c.label == "socket") {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::string path = (tree / "s").string();
            ASSERT_LT(path.size(), sizeof address.sun_path);
            path.copy(address.sun_path, path.size());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        if (c.label == "5000 entries" || c.label == "5001 entries") {
            int files = c.label == "5000 entries" ? 4998 : 4999;
            for (int i = 0; i < files; ++i) writeFile(tree / "pkg" / std::to_string(i), "");
        }
        if (c.label.starts_with("1 GiB")) {
            {
                std::ofstream make(tree / "big");
            }
            fs::resize_file(tree / "big", kMaxUnpackedBytes - 10 + (c.label == "1 GiB" ? 0 : 1));
        }
        std::string reason = "untouched";
        bool ok = checkUnpackedTree(tree.path(), reason);
        EXPECT_EQ(ok, c.reason.empty()) << c.label;
        EXPECT_EQ(reason, c.reason.empty() ? "untouched" : c.reason) << c.label;
    }
    std::string reason;
    EXPECT_FALSE(checkUnpackedTree(root / "missing", reason));
    EXPECT_EQ(reason, "The extracted download couldn't be read (No such file or directory).");
}

namespace {

// Runs `body` where folder permissions bind: as user "nobody" in a child
// when the tests run as root (root passes every permission check), else
// in the test process itself. `home` becomes nobody's. Returns body's code.
int runWherePermissionsBind(const fs::path& home, const std::function<int()>& body) {
    if (::geteuid() != 0) return body();
    constexpr uid_t kNobody = 65534;
    fs::permissions(home.parent_path(), fs::perms::owner_all | fs::perms::others_exec);
    if (::chown(home.c_str(), kNobody, kNobody) != 0) return 100;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(101);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

}  // namespace

TEST_F(UpdatePackageTest, WorkFolderWithLockedFoldersIsStillRemoved) {
    fs::path home = root / "home";
    fs::create_directories(home);
    int code = runWherePermissionsBind(home, [&]() {
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        fs::path files = updateUnpackFolder();
        fs::create_directories(files / "a/b/c");
        fs::create_directories(files / "d");
        writeFile(files / "a/b/c/f", "x");
        writeFile(files / "d/g", "x");
        fs::permissions(files / "a/b/c", fs::perms::owner_read | fs::perms::owner_exec);  // no write
        fs::permissions(files / "a/b", fs::perms::none);                                 // no search
        fs::permissions(files / "d", fs::perms::owner_write | fs::perms::owner_read);    // no search
        fs::permissions(files, fs::perms::owner_read | fs::perms::owner_exec);
        clearUpdateWorkFolder();
        return fs::exists(updateWorkFolder()) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UpdatePackageTest, PackageWithAnUnsearchableFolderIsRefusedAndRemoved) {
    writeTarGz(package("locked.tar.gz"),
               {fileMember("tarvex-launcher", "#!/bin/sh\n", 0755), folderMember("locked", 0), fileMember("locked/x")});
    fs::path home = homeForAnotherUser(package("locked.tar.gz"));
    int code = runWherePermissionsBind(home, [&]() {
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        fs::path folder;
        std::string reason;
        std::string copyError;
        if (downloadSha256(package("locked.tar.gz"), reason, copyError).empty() || !copyError.empty()) return 1;
        if (unpackUpdate(stagedDownloadPath(), "tarvex-launcher", folder, reason)) return 2;
        if (reason != "The extracted download couldn't be read (Permission denied).") return 3;
        return fs::exists(updateWorkFolder()) ? 4 : 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(UpdatePackageTest, WorkFolderThatCannotBeMadeIsSaidInWords) {
    writeTarGz(package("p.tar.gz"), launcherPackage(""));
    fs::path home = homeForAnotherUser(package("p.tar.gz"));
    int code = runWherePermissionsBind(home, [&]() {
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        fs::permissions(cacheDir(), fs::perms::owner_read | fs::perms::owner_exec);
        fs::path folder;
        std::string reason;
        if (unpackUpdate(package("p.tar.gz"), "tarvex-launcher", folder, reason)) return 1;
        std::string expected = "The launcher couldn't make its folder for the update (" +
                               updateUnpackFolder().string() + "): Permission denied.";
        return reason == expected ? 0 : 2;
    });
    EXPECT_EQ(code, 0);
}
