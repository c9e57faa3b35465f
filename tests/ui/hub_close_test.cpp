// Closing the shown hub while the game still answers a settings command: the
// built launcher under its own Xvfb, its window closed as a window manager
// closes it. The game's settings read at opening hangs (the stand-in's
// "hang" mode); the launcher must not leave it running behind it.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::contains;
using testsupport::TempDir;
using testsupport::XServer;

constexpr const char* kHubTitle = "Project Quillfen (Open Tarvex)";

TEST(HubClose, AHangingReadOfTheSettingsEndsWithTheLauncher) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempDir folder;
    TempDir home;
    road::makeFlatInstallation(folder.path());
    auto env = road::cleanEnvironment(home.path());
    env["DISPLAY"] = x.display();
    env["TARVEX_OFFLINE"] = "1";
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "hang";
    const fs::path log = home.path() / "settings.log";
    env["TARVEX_STANDIN_SETTINGS_LOG"] = log.string();

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(kHubTitle);
    ASSERT_EQ(windows.size(), 1u) << launcher.out() << launcher.err();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return fs::exists(log) && contains(testsupport::readFile(log), "--settings-dump ");
    })) << "the settings were never read\n"
        << launcher.err();

    EXPECT_TRUE(x.requestClose(windows.front()));
    EXPECT_EQ(launcher.wait(), 0) << launcher.err();
    const std::vector<pid_t> left = testsupport::processesRunning(folder.path() / "tarvex", "--settings-");
    EXPECT_TRUE(left.empty()) << left.size() << " settings commands outlived the launcher";
    for (pid_t pid : left) ::kill(pid, SIGKILL);
}

}  // namespace
