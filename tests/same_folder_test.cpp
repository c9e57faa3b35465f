// Knowing a folder again: by its identity on a drive that keeps inode
// numbers, by its path on one that gives each look-up a new number (the
// test drive with shifting numbers), never taking two folders for one.
#include "core/same_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/altering_drive.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brimel::launcher;
using testsupport::TempDir;

// One folder by other paths, and another folder, under `root`.
void expectFoldersKnown(const fs::path& root) {
    fs::create_directories(root / "Game/assets");
    fs::create_directories(root / "Other");
    fs::create_directory_symlink("Game", root / "link");
    const fs::path game = root / "Game";
    EXPECT_TRUE(isSameFolder(game, game));
    EXPECT_TRUE(isSameFolder(game, root / "Game/"));
    EXPECT_TRUE(isSameFolder(game, root / "Game/assets/.."));
    EXPECT_TRUE(isSameFolder(game, root / "link"));
    EXPECT_FALSE(isSameFolder(game, root / "Other"));
    EXPECT_FALSE(isSameFolder(game, root / "Game/assets"));
    EXPECT_FALSE(isSameFolder(game, root / "Missing"));
    struct stat info {};
    ASSERT_EQ(::stat(game.c_str(), &info), 0);
    EXPECT_TRUE(hasIdentity(game, info.st_dev, info.st_ino));
    EXPECT_FALSE(hasIdentity(game, info.st_dev + 1, info.st_ino));
}

TEST(SameFolder, AFolderIsKnownByItsIdentityWhereTheDriveKeepsInodeNumbers) {
    TempDir root;
    EXPECT_TRUE(inodeNumbersHold(root.path()));
    expectFoldersKnown(root.path());
    struct stat info {};
    ASSERT_EQ(::stat(root.path().c_str(), &info), 0);
    fs::create_directories(root / "Game2");
    EXPECT_FALSE(hasIdentity(root / "Game2", info.st_dev, info.st_ino)) << "another folder of the same drive";
}

TEST(SameFolder, AFolderIsKnownByItsPathWhereEveryLookUpGivesANewNumber) {
    TempDir place;
    testsupport::AlteringDriveOptions shifting;
    shifting.shiftingInodes = true;
    testsupport::AlteringDrive drive(place / "Share", place / "stored", shifting);
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    EXPECT_FALSE(inodeNumbersHold(place / "Share"));
    EXPECT_TRUE(inodeNumbersHold(place.path())) << "the drive below is taken for the shifting one";
    expectFoldersKnown(place / "Share");
    EXPECT_FALSE(isSameFolder(place / "Share/Game", place / "stored/Game")) << "a folder of another drive";
}

}  // namespace
