// An installation on a drive whose folders' entries do not reach the device
// (a FUSE drive on which every flush of a folder fails): the built launcher's
// Host press writes online.conf and would start the game, and the game's
// settings command saves its settings. Where the flush fails with a drive's
// error neither may count as done: the game does not start, and the settings
// reply says they could not be saved, not "Saved." (the Online tab's
// sentence is checked in tests/online_tab_test.cpp). On a drive that has no
// such flush at all (EINVAL) both work as on any drive.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/altering_drive.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;

struct DriveCase {
    const char* name;
    int folderFlushError;
    bool kept;  // what the drive is given counts as written
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class FolderFlushDrive : public ts::LauncherUnderXvfb, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(FolderFlushDrive, HostAndTheGamesSettingsSaveOnlyWhatTheDriveKeeps) {
    const DriveCase& c = GetParam();
    ts::TempDir root;
    ts::AlteringDrive drive(root / "drive", root / "stored", ts::failingFolderFlush(c.folderFlushError));
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    const fs::path install = root / "drive/ProjectQuillfen";
    road::makeFlatInstallation(install);

    // A press that starts nothing leaves the hub open: a click on nothing
    // closes it.
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "host";
    const ts::ProcessResult hosted = runIn(install);
    EXPECT_EQ(hosted.status, 0) << hosted.err;
    EXPECT_EQ(ts::contains(hosted.out, ts::kStandinStarted), c.kept) << hosted.out;
    EXPECT_EQ(fs::exists(install / "tarvex-run.txt"), c.kept);

    const ts::ProcessResult set = ts::runProgram({(install / "tarvex").string(), "--settings-set", "2", "1", "0"},
                                                 road::cleanEnvironment(root / "home"), install);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(ts::contains(set.out, "\"message\":\"Saved.\""), c.kept) << set.out;
    EXPECT_EQ(ts::contains(set.out, "\"message\":\"Could not save the settings.\""), !c.kept) << set.out;
}

INSTANTIATE_TEST_SUITE_P(Drives, FolderFlushDrive,
                         ::testing::Values(DriveCase{"folder_flush_fails", EIO, false},
                                           DriveCase{"drive_is_full", ENOSPC, false},
                                           DriveCase{"no_flush_for_folders", EINVAL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
