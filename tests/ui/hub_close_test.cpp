// Closing the shown hub, or killing the launcher, while a program it started
// or a save it made still runs: the built launcher under its own Xvfb, its
// window closed as a window manager closes it. The game's settings read at opening hangs (the
// stand-in's "hang" mode), or the release check's curl receives a reply that
// trickles on without end; the launcher must not leave either running behind
// it, nor a download that goes on growing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/altering_drive.h"
#include "support/road_fixture.h"
#include "support/test_support.h"
#include "support/update_http_server.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::contains;
using testsupport::Screenshot;
using testsupport::TempDir;
using testsupport::XServer;


// A flat installation in `folder`; its launcher's environment: a private
// home, the display of `x`, offline.
std::map<std::string, std::string> hubEnvironment(const XServer& x, const TempDir& folder, const TempDir& home) {
    road::makeFlatInstallation(folder.path());
    auto env = road::cleanEnvironment(home.path());
    env["DISPLAY"] = x.display();
    env["TARVEX_OFFLINE"] = "1";
    return env;
}

TEST(HubClose, AHangingReadOfTheSettingsEndsWithTheLauncher) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempDir folder;
    TempDir home;
    auto env = hubEnvironment(x, folder, home);
    env["TARVEX_STANDIN_SETTINGS_MODE"] = "hang";
    const fs::path log = home.path() / "settings.log";
    env["TARVEX_STANDIN_SETTINGS_LOG"] = log.string();

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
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

// How the launcher ends while its release check downloads.
enum class Ending { WindowClosed, Killed };

std::string PrintToString(Ending e) { return e == Ending::WindowClosed ? "WindowClosed" : "Killed"; }

// Whether process `pid` still runs with `argument` among its arguments (an
// ended one that nobody reaped yet has none).
bool runsWith(pid_t pid, const std::string& argument) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg == argument) return true;
    }
    return false;
}

class HubEndDuringReleaseCheck : public ::testing::TestWithParam<Ending> {};

// The release server sends a few bytes every tenth of a second and never
// ends, so curl would run its whole five seconds; the launcher ends soon
// after curl started. curl ends with it, at once, and its part stops growing.
TEST_P(HubEndDuringReleaseCheck, NoDownloadOutlivesTheLauncher) {
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    TempDir folder;
    TempDir home;
    auto env = hubEnvironment(x, folder, home);
    const std::string address = server.url("/trickle/latest.json");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = address;
    // curl as the launcher finds it on PATH, telling the test its pid.
    const fs::path tools = home.path() / "tools";
    const fs::path curlPids = home.path() / "curl.pids";
    testsupport::writeScript(tools / "curl", "echo $$ >> '" + curlPids.string() + "'\nexec /usr/bin/curl \"$@\"");
    env["PATH"] = tools.string();

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
    ASSERT_EQ(windows.size(), 1u) << launcher.out() << launcher.err();
    const fs::path part = home.path() / ".cache" / "project-quillfen" /
                          ("latest.json." + std::to_string(launcher.pid()) + ".part");
    pid_t curl = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::error_code ec;
        if (fs::file_size(part, ec) == 0 || ec) return false;
        curl = std::stoi(testsupport::readFile(curlPids));
        return true;
    })) << "the release check did not start downloading\n"
        << launcher.out() << launcher.err();
    ASSERT_TRUE(runsWith(curl, address));

    if (GetParam() == Ending::WindowClosed) {
        EXPECT_TRUE(x.requestClose(windows.front()));
        EXPECT_EQ(launcher.wait(), 0) << launcher.err();
    } else {
        ASSERT_EQ(::kill(launcher.pid(), SIGKILL), 0);
        EXPECT_EQ(launcher.wait(), -1);
    }
    // Left alone, curl would run on until five seconds after its start.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !runsWith(curl, address); }, std::chrono::seconds(2)))
        << "curl outlived the launcher";
    if (runsWith(curl, address)) ::kill(curl, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Ends, HubEndDuringReleaseCheck, ::testing::Values(Ending::WindowClosed, Ending::Killed),
                         [](const auto& info) { return PrintToString(info.param); });

// The hub closed during a save that hangs.
namespace closing_during_save {

// Where the hub's controls lie at scale 1, in pixels from the window's top
// left corner: the tabs (150 wide, 164 apart, centred), the Settings tab's
// Launcher page button and that page's tick box; and what the page prints
// of its toasts and its save.
constexpr int kTabPitch = 164;
constexpr int kTabWidth = 150;
constexpr int kTabRowWidth = kTabPitch * 3 + kTabWidth;
constexpr int kTabCentreY = 210;
constexpr int kLauncherPageButton[2] = {179, 525};
constexpr int kLauncherPageBox[2] = {327, 347};
// The toast above the page's bottom bar, its orange text over the dark
// strip: at least this many orange pixels in its band.
constexpr int kToastBand[4] = {400, 604, 780, 636};
constexpr int kToastTextPixels = 50;
constexpr int kBlackest = 30;  // the bare screen where no window is

// An installation on a drive whose flush of launcher.conf hangs until the
// test lets it go (a frozen network home), its hub open on the Launcher page
// with the box clicked through the X server: the save hangs at its flush.
class HubCloseDuringHangingSave : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        fs::create_directories(gate);
        testsupport::AlteringDriveOptions options;
        options.hold = {"launcher.conf", gate};
        drive = std::make_unique<testsupport::AlteringDrive>(base / "drive", base / "backing", options);
        if (!drive->fuseAvailable()) GTEST_SKIP() << drive->whyNot();
        ASSERT_TRUE(drive->mounted());
        road::makeFlatInstallation(install);
        testsupport::writeFile(install / "launcher.conf", "update_check=on\nshortcuts=declined\n");
        env = road::cleanEnvironment(home.path());
        env["DISPLAY"] = x.display();
        env["TARVEX_OFFLINE"] = "1";
        env["TARVEX_LAUNCHER_UI_SCALE"] = "1";
        launcher = std::make_unique<BackgroundProgram>(std::vector<std::string>{(install / "tarvex-launcher").string()},
                                                       env, install, home / "output");
        const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
        ASSERT_EQ(windows.size(), 1u) << launcher->out() << launcher->err();
        window = windows.front();
        const auto box = x.geometry(window);
        ASSERT_TRUE(box.has_value());
        // Settings, its Launcher page, the tick box; again until the save
        // starts (a click before the page drew lands on nothing).
        frame = *box;
        const fs::path part = drive->stored(install / "launcher.conf.part");
        bool started = false;
        for (int attempt = 0; attempt < 12 && !started; ++attempt) {
            x.click(window, tabCentre(2), kTabCentreY);
            x.click(window, kLauncherPageButton[0], kLauncherPageButton[1]);
            x.click(window, kLauncherPageBox[0], kLauncherPageBox[1]);
            started = testsupport::waitUntil([&] { return fs::exists(part); }, std::chrono::seconds(5));
        }
        ASSERT_TRUE(started) << "the save did not start\n" << launcher->out() << launcher->err();
    }

    void TearDown() override {
        testsupport::writeFile(release, "");
        if (launcher) (void)launcher->wait();
    }

    int tabCentre(int index) const { return (frame.width - kTabRowWidth) / 2 + kTabPitch * index + kTabWidth / 2; }

    Screenshot::Pixel pixel(const Screenshot& shot, int wx, int wy) const { return shot.at(frame.x + wx, frame.y + wy); }

    bool toastShown(const Screenshot& shot) const {
        int orange = 0;
        for (int wy = kToastBand[1]; wy < kToastBand[3]; ++wy) {
            for (int wx = kToastBand[0]; wx < kToastBand[2]; ++wx) {
                const Screenshot::Pixel p = pixel(shot, wx, wy);
                if (p.r > 200 && p.g > 120 && p.b < 120) ++orange;
            }
        }
        return orange >= kToastTextPixels;
    }

    // Polls the screen until `shown` holds for it.
    template <typename Shown>
    bool waitForScreen(Shown shown) const {
        return testsupport::waitUntil([&] { return shown(x.screenshot()); });
    }

    XServer x;
    testsupport::WindowBox frame;
    TempDir base;
    TempDir home;
    fs::path gate = home / "flush-gate";
    fs::path release = gate / "flush-go";  // made when the drive may flush
    fs::path install = base / "drive/Game";
    std::unique_ptr<testsupport::AlteringDrive> drive;
    std::map<std::string, std::string> env;
    std::unique_ptr<BackgroundProgram> launcher;
    std::string window;
};

// One press of the close button, sent as a window manager sends it: the
// window stays and says it closes once the choice is saved; once the drive
// answers it shows the save's outcome and closes by itself.
TEST_F(HubCloseDuringHangingSave, OnePressWaitsForTheSaveWithTheWindowShown) {
    ASSERT_TRUE(x.requestClose(window));
    ASSERT_TRUE(waitForScreen([&](const Screenshot& shot) { return toastShown(shot); }))
        << "the saving message never showed\n" << launcher->out() << launcher->err();
    x.saveScreenshot(home / "saving.png");
    // The window still answers: the Games tab replaces the Settings page.
    const Screenshot::Pixel settingsButton = pixel(x.screenshot(), kLauncherPageButton[0], kLauncherPageButton[1]);
    x.click(window, tabCentre(0), kTabCentreY);
    EXPECT_TRUE(waitForScreen([&](const Screenshot& shot) {
        const Screenshot::Pixel now = pixel(shot, kLauncherPageButton[0], kLauncherPageButton[1]);
        return now != settingsButton && now.r + now.g + now.b > kBlackest;
    })) << "the window closed at once";
    EXPECT_EQ(x.windowsNamed(testsupport::kHubWindowTitle).size(), 1u);

    testsupport::writeFile(release, "");
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
    EXPECT_TRUE(x.waitForNoWindow(testsupport::kHubWindowTitle));
    EXPECT_TRUE(contains(testsupport::readFile(install / "launcher.conf"), "update_check = off"));
}

// A second press closes the window while the save still hangs: the launcher
// without a window still writes into the installation, so it keeps it, and
// another launcher's Move says so; once the save ends the Move goes ahead.
TEST_F(HubCloseDuringHangingSave, ALauncherClosedDuringItsSaveIsNamedByAMoveElsewhere) {
    ASSERT_TRUE(x.requestClose(window));
    ASSERT_TRUE(waitForScreen([&](const Screenshot& shot) { return toastShown(shot); }))
        << launcher->out() << launcher->err();
    ASSERT_TRUE(x.requestClose(window));
    ASSERT_TRUE(x.waitForNoWindow(testsupport::kHubWindowTitle)) << launcher->out() << launcher->err();

    TempDir elsewhere;
    auto moving = env;
    moving["TARVEX_LAUNCHER_TEST_PRESS"] = "move";
    moving["TARVEX_LAUNCHER_TEST_MOVE_TO"] = (elsewhere / "Quillfen").string();
    moving["TARVEX_LAUNCHER_TEST_MOVE_EXDEV"] = "1";
    const auto refused = testsupport::runProgram({(install / "tarvex-launcher").string()}, moving, install);
    EXPECT_EQ(refused.status, 0) << refused.out << refused.err;
    EXPECT_TRUE(contains(refused.out, "move: failed (A launcher whose window was closed is still saving a choice into " +
                                          install.string() + ": press Move again once it has finished.)\n"))
        << refused.out << refused.err;
    EXPECT_FALSE(fs::exists(elsewhere / "Quillfen"));

    testsupport::writeFile(release, "");
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
    const auto moved = testsupport::runProgram({(install / "tarvex-launcher").string()}, moving, install);
    EXPECT_EQ(moved.status, 5) << moved.out << moved.err;
    EXPECT_TRUE(contains(moved.out, "move: done (copied)")) << moved.out << moved.err;
}

}  // namespace closing_during_save

}  // namespace
