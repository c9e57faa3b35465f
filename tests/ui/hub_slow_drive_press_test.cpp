// The hub's presses whose work looks at a drive that answers late, as a
// home or an installation on a network drive whose server is far away or
// stalls: a FUSE drive (tests/fixtures/altering_drive.c) makes every look-up,
// listing and open wait, from the moment the test lets it. Add to Steam
// pressed with HOME there looks for Steam there; Move pressed with the
// installation there scans and copies it. Meanwhile the window answers each
// click on a tab within a second, as it does when nothing is slow.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/altering_drive.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::contains;
using testsupport::Screenshot;
using testsupport::TempDir;
using testsupport::XServer;

// Where the hub's controls lie at scale 1, in pixels from the window's top
// left corner: the four tabs, 150 wide and 164 apart, centred on the page;
// the Add to Steam button below the Games card.
constexpr int kTabCount = 4;
constexpr int kTabPitch = 164;
constexpr int kTabWidth = 150;
constexpr int kTabRowWidth = kTabPitch * (kTabCount - 1) + kTabWidth;
constexpr int kTabCentreY = 210;
constexpr int kGamesTab = 0;
constexpr int kMoveTab = 3;
constexpr int kSteamButtonX = 590;
constexpr int kSteamButtonY = 702;
// The Move Install tab's Browse and Move buttons, beside their labels.
constexpr int kBrowseX = 880;
constexpr int kBrowseY = 501;
constexpr int kMoveButtonX = 800;
constexpr int kMoveButtonY = 569;
// A click answered later than this is a window that waits for the drive:
// the drive's answers keep a waiting window still for far longer (looking
// for Steam under HOME makes more than a dozen requests, the Move's scan of
// the installation hundreds), and a hub that draws beside the work answers
// in a few frames, even on two cores shared by several window tests in the
// sanitizer build.
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// Every request to the drive waits this long while the drive is slow.
constexpr long kLatencyMilliseconds = 500;
// The drive stays slow for this many answered clicks, which covers the
// press's look-ups; then it answers at once, so that the Move's copy does
// not take the slow drive's time for every file.
constexpr int kSlowClicks = 4;

class HubPressOnASlowDrive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        testsupport::AlteringDriveOptions options;
        options.late = {kLatencyMilliseconds, slowFlag()};
        drive = std::make_unique<testsupport::AlteringDrive>(parent.path() / "drive", parent.path() / "stored",
                                                              options);
        if (!drive->fuseAvailable()) GTEST_SKIP() << drive->whyNot();
        ASSERT_TRUE(drive->mounted()) << drive->whyNot();
    }

    fs::path slowFlag() const { return parent.path() / "slow"; }
    fs::path onDrive() const { return parent.path() / "drive"; }

    // The hub of the installation in `folder`, with HOME `home`, at scale 1.
    void start(const fs::path& folder, const fs::path& home, int shownTab = kGamesTab, const std::string& path = {}) {
        env = road::cleanEnvironment(home, path);
        env["DISPLAY"] = x.display();
        env["TARVEX_OFFLINE"] = "1";
        env["TARVEX_LAUNCHER_UI_SCALE"] = "1";
        launcher = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{(folder / "tarvex-launcher").string()}, env, folder, parent.path() / "output");
        const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
        ASSERT_EQ(windows.size(), 1u) << launcher->out() << launcher->err();
        window = windows.front();
        const auto box = x.geometry(window);
        ASSERT_TRUE(box.has_value());
        frame = *box;
        ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return tabLit(shot, shownTab); },
                                testsupport::kGenerousWait))
            << "the hub never showed its Games tab\n"
            << launcher->out() << launcher->err();
    }

    Screenshot::Pixel pixel(const Screenshot& shot, int wx, int wy) const {
        return shot.at(frame.x + wx, frame.y + wy);
    }

    // An accented button's lit face at (wx, wy): green 143 where a plain
    // button's is 109 and a disabled one's 101.
    bool buttonLit(const Screenshot& shot, int wx, int wy) const {
        const Screenshot::Pixel p = pixel(shot, wx, wy);
        return p.g > 130 && p.g > 2 * p.r;
    }

    int tabX(int index) const { return (frame.width - kTabRowWidth) / 2 + kTabPitch * index + kTabWidth / 2; }

    // The tab's button is the accented one, read beside its label.
    bool tabLit(const Screenshot& shot, int index) const {
        return buttonLit(shot, tabX(index) - kTabWidth / 2 + 8, kTabCentreY);
    }

    template <typename Shown>
    bool waitForShot(Shown shown, std::chrono::milliseconds limit) const {
        return testsupport::waitUntil([&] { return shown(x.screenshot()); }, limit);
    }

    // Clicks the tabs `away` and `back` in turn until `done` holds, each
    // click answered (its tab lit) within kAnswerLimit; the drive turns fast
    // after kSlowClicks of them. The number of clicks made, or -1 after one
    // that went unanswered.
    template <typename Done>
    int clickTabsUntil(int away, int back, Done done, std::string& unanswered) {
        int clicks = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < end) {
            const int index = clicks % 2 == 0 ? away : back;
            const auto clicked = std::chrono::steady_clock::now();
            x.click(window, tabX(index), kTabCentreY);
            const int left = clicks % 2 == 0 ? back : away;
            if (!waitForShot([&](const Screenshot& shot) { return tabLit(shot, index) && !tabLit(shot, left); },
                             kAnswerLimit)) {
                if (done()) break;  // the work ended meanwhile and the window with it
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - clicked);
                unanswered = "click " + std::to_string(clicks + 1) + " on tab " + std::to_string(index) +
                             " unanswered after " + std::to_string(took.count()) + " ms";
                return -1;
            }
            if (++clicks == kSlowClicks) fs::remove(slowFlag());
        }
        return clicks;
    }

    XServer x;
    TempDir parent;
    std::unique_ptr<testsupport::AlteringDrive> drive;
    std::map<std::string, std::string> env;
    std::unique_ptr<BackgroundProgram> launcher;
    std::string window;
    testsupport::WindowBox frame;
};

// HOME on the slow drive, without Steam: Add to Steam looks for it there,
// then says it found none.
TEST_F(HubPressOnASlowDrive, AddToSteamLooksForSteamBesideTheFrames) {
    const fs::path install = parent.path() / "Game";
    road::makeFlatInstallation(install);
    testsupport::writeFile(install / "launcher.conf", "update_check=off\nshortcuts=declined\n");
    const fs::path home = onDrive() / "home";
    fs::create_directories(home);
    ASSERT_NO_FATAL_FAILURE(start(install, home));
    testsupport::writeFile(slowFlag(), "");

    x.click(window, kSteamButtonX, kSteamButtonY);
    const std::string found = "Add to Steam: no Steam folder\n";
    std::string unanswered;
    const int clicks =
        clickTabsUntil(kMoveTab, kGamesTab, [&] { return contains(launcher->out(), found); }, unanswered);
    fs::remove(slowFlag());
    EXPECT_GE(clicks, 2) << "Steam was looked for before the window could be asked anything\n" << launcher->out();
    EXPECT_NE(clicks, -1) << unanswered << "\n" << launcher->out() << launcher->err();
    EXPECT_TRUE(launcher->waitForOutput(found)) << launcher->out() << launcher->err();
    x.requestClose(window);
}

// The installation on the slow drive, moved to a folder off it, chosen
// with the folder chooser: the press scans and copies it beside the frames,
// and the move lands (the launcher then restarts from there).
TEST_F(HubPressOnASlowDrive, MoveScansTheInstallationBesideTheFrames) {
    const fs::path install = onDrive() / "Game";
    road::makeFlatInstallation(install);
    testsupport::writeFile(install / "launcher.conf", "update_check=off\nshortcuts=declined\n");
    for (int i = 0; i < 20; ++i)
        testsupport::writeFile(install / "save/card0" / ("slot" + std::to_string(i) + ".sav"), "saved");
    const fs::path target = parent.path() / "Elsewhere";
    fs::create_directories(target);
    const fs::path home = parent.path() / "home";
    const fs::path tools = parent.path() / "tools";
    testsupport::writeScript(tools / "zenity", "printf '%s\\n' '" + target.string() + "'\n");
    ASSERT_NO_FATAL_FAILURE(start(install, home, kGamesTab, tools.string()));
    x.click(window, tabX(kMoveTab), kTabCentreY);
    ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return tabLit(shot, kMoveTab); }, testsupport::kGenerousWait));
    x.click(window, kBrowseX, kBrowseY);
    ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return buttonLit(shot, kMoveButtonX, kMoveButtonY); },
                            testsupport::kGenerousWait))
        << "Move never became pressable\n" << launcher->out() << launcher->err();
    testsupport::writeFile(slowFlag(), "");

    x.click(window, kMoveButtonX, kMoveButtonY);
    const fs::path marker = target / "assets/.brimel-assets";
    std::string unanswered;
    const int clicks = clickTabsUntil(kGamesTab, kMoveTab, [&] { return fs::exists(marker); }, unanswered);
    fs::remove(slowFlag());
    EXPECT_GE(clicks, 2) << "the move ended before the window could be asked anything\n" << launcher->out();
    EXPECT_NE(clicks, -1) << unanswered << "\n" << launcher->out() << launcher->err();
    EXPECT_TRUE(testsupport::waitUntil([&] { return road::holdsCompleteInstallation(target); }))
        << launcher->out() << launcher->err();
}

}  // namespace
