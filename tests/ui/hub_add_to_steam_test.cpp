// Add to Steam pressed in the built launcher's hub while Steam's folder lies
// on a drive busy with other writes: a FUSE drive that holds every flush of
// shortcuts.vdf (its backup and its new list) until the test lets it go. The
// hub must draw on meanwhile; a close meanwhile says that the launcher closes
// once the choice is saved, and the entry is written before it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "support/altering_drive.h"
#include "support/launcher_under_xvfb.h"
#include "support/road_fixture.h"
#include "support/steam_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::TempDir;

constexpr const char* kClosingOnceSavedToast = "toast: Saving your choice: the launcher closes once it's saved.\n";
// Frames the hub must show while the flush is held: a hub that waits for the
// drive on its frame thread shows none.
constexpr std::size_t kFramesDuringTheFlush = 20;
constexpr std::uint64_t kLastUsedAccount = 1002;

std::size_t linesIn(const fs::path& file) {
    if (!fs::exists(file)) return 0;
    const std::string text = testsupport::readFile(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class HubAddToSteamOnABusyDrive : public testsupport::LauncherUnderXvfb {};

TEST_F(HubAddToSteamOnABusyDrive, TheListIsWrittenBesideTheFramesAndACloseWaitsForIt) {
    TempDir parent;
    const fs::path install = parent.path() / "Game";
    road::makeFlatInstallation(install);
    testsupport::SteamFixture steam;
    steam.writeThreeAccounts();
    const fs::path stored = parent.path() / "stored";
    const fs::path gate = parent.path() / "gate";
    fs::create_directories(gate);
    fs::copy(steam.steamDir(), stored, fs::copy_options::recursive);
    const fs::path mount = parent.path() / "steam";
    testsupport::AlteringDriveOptions options;
    options.hold = {"shortcuts.vdf", gate};
    testsupport::AlteringDrive drive(mount, stored, options);
    if (!drive.fuseAvailable()) GTEST_SKIP() << drive.whyNot();
    ASSERT_TRUE(drive.mounted()) << drive.whyNot();
    const fs::path list = mount / fs::relative(steam.shortcutsFile(kLastUsedAccount), steam.steamDir());
    const std::string before = testsupport::readFile(list);

    const fs::path frameLog = parent.path() / "frames.log";
    env["TARVEX_LAUNCHER_TEST_FRAME_LOG"] = frameLog.string();
    env["TARVEX_LAUNCHER_TEST_STEAM_DIR"] = mount.string();
    env["BRIMEL_TEST_STEAMOS"] = "0";
    env["TARVEX_LAUNCHER_TEST_PRESS"] = "addsteam";
    // A click where nothing is, and the close that follows it at frame 40.
    env["TARVEX_LAUNCHER_TEST_CLICK"] = "2,2";
    testsupport::BackgroundProgram launcher({(install / "tarvex-launcher").string()}, env, install,
                                            parent.path() / "output");
    const bool held = testsupport::waitUntil([&] { return fs::exists(gate / "flush-held"); });
    const std::size_t framesWhenHeld = linesIn(frameLog);
    const bool framesWentOn = held && testsupport::waitUntil([&] {
        return linesIn(frameLog) >= framesWhenHeld + kFramesDuringTheFlush &&
               contains(launcher.out(), kClosingOnceSavedToast);
    });
    const std::string listWhileHeld = testsupport::readFile(list);
    testsupport::writeFile(gate / "flush-go", "");
    ASSERT_TRUE(held) << "shortcuts.vdf was never flushed\n" << launcher.out() << launcher.err();
    EXPECT_TRUE(framesWentOn) << "the hub stood still while the list was flushed: " << linesIn(frameLog) - framesWhenHeld
                              << " frames\n"
                              << launcher.out();
    EXPECT_EQ(listWhileHeld, before) << "the list changed before its flush had ended";

    ASSERT_EQ(launcher.wait(), 4) << launcher.out() << launcher.err();
    const std::string out = launcher.out();
    const std::size_t closing = out.find(kClosingOnceSavedToast);
    const std::size_t added = out.find("Add to Steam: added to " + list.string() + "\n");
    ASSERT_NE(closing, std::string::npos) << out;
    ASSERT_NE(added, std::string::npos) << out;
    EXPECT_LT(closing, added) << "the close came during the write";
    const std::string after = testsupport::readFile(drive.stored(list));
    EXPECT_TRUE(contains(after, "Project Quillfen")) << "the entry is not on the drive";
    EXPECT_TRUE(contains(after, (install / "tarvex-launcher").string()));
}

}  // namespace
