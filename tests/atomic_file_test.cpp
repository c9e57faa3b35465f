/*
 * Tests for the file helpers that write, read, copy and create folders. writeFileAtomically writes
 * to a temporary name beside the target, the target name plus a suffix that defaults to ".part",
 * and then puts it in the target's place. It fills the caller's error string only when it fails,
 * and every message has the form "Could not write "path": reason.". readWholeFile reports whether
 * the file is missing. copyFileFlushed and copyFileAtomically report an error code that is false
 * on success. When root writes into another user's folder, the owner of what it makes follows that
 * folder and any file it replaces.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/other_users.h"
#include "support/test_support.h"

using namespace brimel::launcher;
using namespace testsupport;

TEST(AtomicFile, WritesNewAndReplacesOldFilesWithoutLeavingTheTemporaryFile) {
    TempDir dir;
    fs::path target = dir / "launcher.conf";
    // The cases are plain text, an empty file, bytes with an embedded NUL and CRLF, and a
    // 200000-byte file. The NUL case needs its explicit length of 9, or the string would stop at
    // the NUL. Each pass replaces the file the previous pass wrote.
    const std::string contents[] = {"first\n", "", std::string("bin\0ary\r\n", 9), std::string(200000, 'z')};
    for (const auto& bytes : contents) {
        // The error starts non-empty so the check below proves that a successful write leaves it
        // alone.
        std::string error = "untouched";
        ASSERT_TRUE(writeFileAtomically(target, bytes, error)) << error;
        EXPECT_EQ(error, "untouched");
        EXPECT_TRUE(readFile(target) == bytes);
        EXPECT_FALSE(fs::exists(dir / "launcher.conf.part"));
    }
}

TEST(AtomicFile, UsesTheGivenSuffixAndMode) {
    TempDir dir;
    fs::path target = dir / "entry.desktop";
    // A stale file already holds the temporary name, so the write must replace it rather than
    // fail, and must not leave it behind.
    writeFile(dir / "entry.desktop.new", "stale temporary file");
    AtomicWriteOptions options;
    options.suffix = ".new";
    options.mode = 0600;
    std::string error;
    ASSERT_TRUE(writeFileAtomically(target, "[Desktop Entry]\n", error, options)) << error;
    EXPECT_EQ(readFile(target), "[Desktop Entry]\n");
    EXPECT_FALSE(fs::exists(dir / "entry.desktop.new"));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Only the permission bits are compared, because st_mode also carries the file-type bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AtomicFile, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile) {
    TempDir dir;
    // The rename fails: a non-empty folder stands where the file should go.
    fs::path target = dir / "settings";
    writeFile(target / "inside", "keep");
    std::string error;
    EXPECT_FALSE(writeFileAtomically(target, "new", error));
    // The reason text is the one the system gives for the failed rename onto a directory.
    EXPECT_EQ(error, "Could not write \"" + target.string() + "\": Is a directory.");
    // The folder's contents are untouched, which shows the failed rename changed nothing.
    EXPECT_EQ(readFile(target / "inside"), "keep");
    EXPECT_FALSE(fs::exists(dir / "settings.part"));

    // The temporary file cannot be made: its folder does not exist.
    fs::path nowhere = dir / "missing" / "file";
    EXPECT_FALSE(writeFileAtomically(nowhere, "x", error));
    EXPECT_EQ(error, "Could not write \"" + nowhere.string() + "\": No such file or directory.");
}

TEST(AtomicFile, WriteErrorsAreReportedAndTheOldFileStays) {
    TempDir dir;
    fs::path target = dir / "out.txt";
    writeFile(target, "old contents");
    // A file size limit makes the write itself fail (EFBIG) in this process.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit limit {}, saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // A 4-byte cap means the 20-byte payload cannot be written whole.
    limit.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string error;
    // The limit and the handler are put back straight after this call, before any check runs.
    bool ok = writeFileAtomically(target, "more than four bytes", error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Could not write \"" + target.string() + "\": File too large.");
    // The old contents survive because the failed write never reached the target name.
    EXPECT_EQ(readFile(target), "old contents");
    EXPECT_FALSE(fs::exists(dir / "out.txt.part"));
}

TEST(AtomicFile, NeverWritesThroughALinkInThePlaceOfTheTemporaryFile) {
    TempDir dir;
    writeFile(dir / "elsewhere", "not yours");
    // A link stands at the temporary name. The write must replace the link itself, not write into
    // the file it points to.
    fs::create_symlink(dir / "elsewhere", dir / "out.txt.part");
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir / "out.txt", "mine", error)) << error;
    EXPECT_EQ(readFile(dir / "elsewhere"), "not yours");
    EXPECT_EQ(readFile(dir / "out.txt"), "mine");
    // The finished target is a regular file, not the planted link moved into place.
    EXPECT_FALSE(fs::is_symlink(dir / "out.txt"));
}

TEST(ReadWholeFile, ReadsOrTellsWhyNot) {
    TempDir dir;
    std::string big(300000, 'b');
    writeFile(dir / "big", big);
    std::string bytes = "old", error = "untouched";
    // missing starts true so the success case proves it is cleared.
    bool missing = true;
    ASSERT_TRUE(readWholeFile(dir / "big", bytes, error, &missing));
    EXPECT_TRUE(bytes == big);
    EXPECT_FALSE(missing);
    EXPECT_EQ(error, "untouched");

    struct Case {
        fs::path path;
        bool missing;
        std::string error;
    } cases[] = {
        {dir / "absent", true, "Could not read \"" + (dir / "absent").string() + "\": No such file or directory."},
        {dir / "big/below", true, "Could not read \"" + (dir / "big/below").string() + "\": Not a directory."},
        {dir.path(), false, "Could not read \"" + dir.path().string() + "\": it is not a regular file."},
        {dir / "fifo", false, "Could not read \"" + (dir / "fifo").string() + "\": it is not a regular file."},
    };
    // The FIFO is made after the table, but before the loop reads it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        bytes = "old";
        EXPECT_FALSE(readWholeFile(c.path, bytes, error, &missing));
        EXPECT_EQ(missing, c.missing);
        EXPECT_EQ(error, c.error);
        // A failed read leaves the caller's buffer as it was.
        EXPECT_EQ(bytes, "old");
    }
}

TEST(AtomicFile, CopiesKeepTheSourcesBitsAndNeverWriteThroughALink) {
    TempDir dir;
    // The source is a little over 3 MiB, so the copy must handle more than a small single read.
    writeFile(dir / "source", std::string(3 * 1024 * 1024 + 5, 's'));
    // The 0750 bits are checked on the copy below, so a copy carries the source's mode.
    fs::permissions(dir / "source", fs::perms(0750), fs::perm_options::replace);
    writeFile(dir / "target", "old");
    writeFile(dir / "target.new", "stale");
    // A false error code means success. The stale ".new" file must be replaced and then gone.
    ASSERT_FALSE(copyFileAtomically(dir / "source", dir / "target", ".new"));
    EXPECT_EQ(readFile(dir / "target"), readFile(dir / "source"));
    EXPECT_EQ(fs::status(dir / "target").permissions(), fs::perms(0750));
    EXPECT_FALSE(fs::exists(dir / "target.new"));

    // A fresh copy refuses a name that is taken, a link above all.
    writeFile(dir / "elsewhere", "precious");
    fs::create_symlink(dir / "elsewhere", dir / "link");
    // A fresh copy refuses any existing name, and returns file_exists for a link even though the
    // link's target exists.
    EXPECT_EQ(copyFileFlushed(dir / "source", dir / "link"), std::errc::file_exists);
    EXPECT_EQ(readFile(dir / "elsewhere"), "precious");
    EXPECT_EQ(copyFileFlushed(dir / "missing", dir / "fresh"), std::errc::no_such_file_or_directory);
    // A missing source leaves no empty destination file behind.
    EXPECT_FALSE(fs::exists(dir / "fresh"));
    EXPECT_FALSE(copyFileFlushed(dir / "source", dir / "fresh"));
    EXPECT_EQ(readFile(dir / "fresh"), readFile(dir / "source"));
}

// Root writing into a folder of another user's (started with a player's
// HOME) leaves nothing that user cannot change: a new file or folder is the
// folder owner's, a replaced file keeps its owner. Root's own folders stay
// root's.
TEST(AtomicFile, RootLeavesWhatItMakesToTheFoldersOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give files away";
    std::string why;
    ASSERT_TRUE(ensureOtherUsers(why)) << why;
    struct OwnerCase {
        const char* name;
        std::string folderOwner;
        std::string replacedOwner;  // "" when there is no file to replace
        std::string expected;
    };
    // A new file goes to the folder's owner. A replaced file keeps its old owner, even root's file
    // in a player's folder. A player's file replaced in root's folder stays the player's.
    const std::vector<OwnerCase> cases = {
        {"new file in the player's folder", kPlayerUser, "", kPlayerUser},
        {"the player's file replaced", kPlayerUser, kPlayerUser, kPlayerUser},
        {"root's file in the player's folder replaced", kPlayerUser, "root", "root"},
        {"another user's file in the player's folder replaced", kPlayerUser, kOtherUser, kOtherUser},
        {"new file in root's folder", "root", "", "root"},
        {"the player's file in root's folder replaced", "root", kPlayerUser, kPlayerUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path folder = dir / "folder";
        fs::create_directories(folder);
        giveTo(folder, c.folderOwner, c.folderOwner);
        const fs::path target = folder / "launcher.conf";
        if (!c.replacedOwner.empty()) {
            writeFile(target, "old");
            giveTo(target, c.replacedOwner, c.replacedOwner);
        }
        std::string error;
        ASSERT_TRUE(writeFileAtomically(target, "new", error)) << error;
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(ownerOf(target), c.expected);
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        // The group is checked against the expected owner's group, because giveTo hands over both
        // user and group.
        EXPECT_EQ(info.st_gid, gidOf(c.expected));

        std::error_code ec;
        // Folders made inside the given folder belong to that folder's owner, even when root makes
        // them.
        ASSERT_TRUE(createDirectoriesDurably(folder / "share" / "applications", ec)) << ec.message();
        EXPECT_EQ(ownerOf(folder / "share"), c.folderOwner);
        EXPECT_EQ(ownerOf(folder / "share" / "applications"), c.folderOwner);
    }
}
