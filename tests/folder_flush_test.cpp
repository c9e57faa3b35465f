// The writers that put a file or a folder in place and flush its folder, on
// real drives: a FUSE drive whose folders' flushes fail with a given error,
// and the drives players have (tmpfs, FAT and exFAT through their drivers).
// An error that says the entries did not reach the device fails the write;
// one that says the folder has no such flush does not.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "support/altering_drive.h"
#include "support/test_drives.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using namespace brimel::launcher;

struct FlushCase {
    const char* name;
    int folderFlushError;  // what every flush of a folder on the drive fails with; 0: none fails
    bool durable;          // the writes count as done
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

// Each writer once on `drive`: a file written, a folder tree made, a file
// copied. `failure` is the error each must give, none when they succeed.
void expectWritersOn(const fs::path& drive, int failure) {
    const std::error_code expected = failure ? std::error_code(failure, std::system_category()) : std::error_code();

    std::string error;
    const bool written = writeFileAtomically(drive / "launcher.conf", "update_check = off\n", error);
    EXPECT_EQ(written, failure == 0) << error;
    if (failure != 0) {
        EXPECT_EQ(error, "Could not write \"" + (drive / "launcher.conf").string() + "\": " +
                             std::strerror(failure) + ".");
    }
    EXPECT_FALSE(fs::exists(drive / "launcher.conf.part"));

    std::error_code made;
    EXPECT_EQ(createDirectoriesDurably(drive / "share/applications", made), failure == 0);
    EXPECT_EQ(made, expected);

    ts::writeFile(drive / "source.bin", std::string(70000, 'x'));
    EXPECT_EQ(copyFileAtomically(drive / "source.bin", drive / "copy.bin"), expected);
    EXPECT_FALSE(fs::exists(drive / "copy.bin.part"));
    if (failure == 0) {
        EXPECT_EQ(ts::readFile(drive / "launcher.conf"), "update_check = off\n");
        EXPECT_TRUE(fs::is_directory(drive / "share/applications"));
        EXPECT_EQ(ts::readFile(drive / "copy.bin"), std::string(70000, 'x'));
    }
}

class FolderFlushOnADrive : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FolderFlushOnADrive, AFailedFlushOfTheFolderIsAFailedWrite) {
    const FlushCase& c = GetParam();
    ts::TempDir root;
    ts::AlteringDrive drive(root / "drive", root / "stored", ts::failingFolderFlush(c.folderFlushError));
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    expectWritersOn(root / "drive", c.durable ? 0 : c.folderFlushError);
    // The folder's flush decides alone: the same flush of a folder on its own.
    EXPECT_EQ(flushFolder(root / "drive").value(), c.durable ? 0 : c.folderFlushError);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FolderFlushOnADrive,
    ::testing::Values(FlushCase{"flushes", 0, true}, FlushCase{"io_error", EIO, false},
                      FlushCase{"full", ENOSPC, false}, FlushCase{"over_quota", EDQUOT, false},
                      FlushCase{"gave_up_read_only", EROFS, false},
                      FlushCase{"no_flush_for_folders", EINVAL, true},
                      FlushCase{"flush_not_supported", EOPNOTSUPP, true}),
    [](const auto& info) { return std::string(info.param.name); });

class FolderFlushOnPlayersDrives : public ::testing::TestWithParam<ts::DriveKind> {};

TEST_P(FolderFlushOnPlayersDrives, EveryWriterSucceeds) {
    ts::TempDir root;
    ts::TestDrive drive(GetParam(), root / "drive", root / "images");
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot();
    expectWritersOn(root / "drive", 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, FolderFlushOnPlayersDrives,
                         ::testing::Values(ts::DriveKind::Tmpfs, ts::DriveKind::Fat, ts::DriveKind::Exfat),
                         [](const auto& info) {
                             std::string name = ts::driveName(info.param);
                             for (char& ch : name) if (ch == ' ') ch = '_';
                             return name;
                         });

// A kernel file system with no flush at all answers EINVAL: nothing there is
// less durable than it can be.
TEST(FolderFlush, AFolderWithoutAnyFlushCountsAsFlushed) {
    EXPECT_FALSE(flushFolder("/proc"));
    EXPECT_EQ(flushFolder("/no/such/folder/here"), std::errc::no_such_file_or_directory);
}

}  // namespace
