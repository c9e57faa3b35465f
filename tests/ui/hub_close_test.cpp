// Closing the shown hub, or killing the launcher, while a program it started
// or a save it made still runs: the built launcher under its own Xvfb, its
// window closed as a window manager closes it. The game's settings read at opening hangs (the
// stand-in's "hang" mode), or the release check's curl receives a reply that
// trickles on without end; the launcher must not leave either running behind
// it, nor a download that goes on growing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/background_save.h"
#include "disc/work_folders.h"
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
                          ("latest.json." + brimel::launcher::runNameOf(launcher.pid()) + ".part");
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
        EXPECT_EQ(launcher.wait(), -1) << launcher.err();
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

// Where the hub's parts lie on a page W x H points wide and high, as the page
// lays them out (points from the window's top left corner).
struct HubLayout {
    float W, H;
    float tabsTop() const { return 14.0f + std::min(0.46f * W, 560.0f) * 2.0f / 9.0f + 2.0f + 52.0f; }
    float tabCentreX(int index) const { return (W - 642.0f) / 2.0f + 164.0f * index + 75.0f; }
    float tabCentreY() const { return tabsTop() + 21.0f; }
    float contentTop() const { return tabsTop() + 42.0f; }
    // The Settings tab: its page list, the panel of the shown page, the
    // status bar with Reset all.
    float margin() const { return std::max((W - 1000.0f) / 2.0f, 40.0f); }
    float listLeft() const { return W > 1080.0f ? margin() - 4.0f : 36.0f; }
    float areaLeft() const { return W > 1080.0f ? margin() + 198.0f : 238.0f; }
    float areaRight() const { return W - margin(); }
    float pagePitch() const {
        return std::clamp(((H - 64.0f) - (contentTop() + 24.0f)) / static_cast<float>(kPages), 44.0f, 50.0f);
    }
    float pageButtonX() const { return listLeft() + 4.0f + 90.0f; }
    float pageButtonY(int page) const {
        return contentTop() + 24.0f + pagePitch() * static_cast<float>(page) + (pagePitch() - 8.0f) / 2.0f;
    }
    // The Launcher page's tick box, below its heading.
    float launcherBoxX() const { return areaLeft() + 39.0f; }
    float launcherBoxY() const { return contentTop() + 24.0f + 92.0f; }

    // The stand-in game's three groups, then Texture Packs, HD Models, Launcher.
    static constexpr int kPages = 6;
    static constexpr int kLauncherPage = 5;
};

// What the test needs of a box on the screen, in pixels of the window.
struct PixelBox {
    const char* name;
    int x0, y0, x1, y1;
};

// The toast above the page's bottom bar, its orange text over the dark
// strip: at least this many orange pixels in its band.
constexpr int kToastTextPixels = 50;
constexpr int kBlackest = 30;  // the bare screen where no window is

// An installation on a drive whose flush of launcher.conf hangs until the
// test lets it go (a frozen network home), its hub open on the Launcher page
// with the box clicked through the X server: the save hangs at its flush.
// The hub shows at `scale`, its window resized to `width` x `height` points.
class HangingSave {
protected:
    void start(float scale = 1.0f, float width = 1180.0f, float height = 780.0f) {
        this->scale = scale;
        layout = {width, height};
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
        env["TARVEX_LAUNCHER_UI_SCALE"] = std::to_string(scale);
        launcher = std::make_unique<BackgroundProgram>(std::vector<std::string>{(install / "tarvex-launcher").string()},
                                                       env, install, home / "output");
        const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
        ASSERT_EQ(windows.size(), 1u) << launcher->out() << launcher->err();
        window = windows.front();
        const int pixelWidth = pixels(width);
        const int pixelHeight = pixels(height);
        x.tool({"/usr/bin/xdotool", "windowsize", window, std::to_string(pixelWidth), std::to_string(pixelHeight)});
        ASSERT_TRUE(testsupport::waitUntil([&] {
            const auto box = x.geometry(window);
            if (box) frame = *box;
            return box && box->width == pixelWidth && box->height == pixelHeight;
        })) << "the window did not take its size";
        // Settings, its Launcher page, the tick box; again until the save
        // starts (a click before the page drew lands on nothing).
        const fs::path part = drive->stored(install / "launcher.conf.part");
        bool started = false;
        for (int attempt = 0; attempt < 12 && !started; ++attempt) {
            click(layout.tabCentreX(2), layout.tabCentreY());
            click(layout.pageButtonX(), layout.pageButtonY(HubLayout::kLauncherPage));
            click(layout.launcherBoxX(), layout.launcherBoxY());
            started = testsupport::waitUntil([&] { return fs::exists(part); }, std::chrono::seconds(5));
        }
        ASSERT_TRUE(started) << "the save did not start\n" << launcher->out() << launcher->err();
    }

    void finish() {
        testsupport::writeFile(release, "");
        if (launcher) (void)launcher->wait();
    }

    int pixels(float points) const { return static_cast<int>(points * scale + 0.5f); }
    void click(float px, float py) const { x.click(window, pixels(px), pixels(py)); }

    Screenshot::Pixel pixel(const Screenshot& shot, int wx, int wy) const { return shot.at(frame.x + wx, frame.y + wy); }

    // The saving message has come since `before`: orange text, new in the
    // window.
    bool toastShown(const Screenshot& shot, const Screenshot& before) const {
        int orange = 0;
        for (int wy = 0; wy < frame.height; ++wy) {
            for (int wx = 0; wx < frame.width; ++wx) {
                const Screenshot::Pixel p = pixel(shot, wx, wy);
                if (p.r > 200 && p.g > 120 && p.b < 120 && p != pixel(before, wx, wy)) ++orange;
            }
        }
        return orange >= kToastTextPixels;
    }

    // One press of the window's close button, once the screen has settled;
    // true once the saving message shows.
    bool closeAndSeeTheToast() const {
        const Screenshot before = settledScreen();
        if (!x.requestClose(window)) return false;
        return waitForScreen([&](const Screenshot& shot) { return toastShown(shot, before); });
    }

    // Polls the screen until `shown` holds for it.
    template <typename Shown>
    bool waitForScreen(Shown shown) const {
        return testsupport::waitUntil([&] { return shown(x.screenshot()); });
    }

    // The screen once it has stopped changing for a second: a frame of the
    // large window, drawn without a graphics card, may take a good part of it.
    Screenshot settledScreen() const {
        Screenshot last = x.screenshot();
        int unchanged = 0;
        for (int look = 0; look < 120 && unchanged < 4; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            Screenshot now = x.screenshot();
            unchanged = now.rgb == last.rgb ? unchanged + 1 : 0;
            last = std::move(now);
        }
        return last;
    }

    // The launcher's main thread has not ended: the process is neither gone
    // nor a zombie that waits for a thread still held in the drive.
    bool mainThreadRuns() const {
        std::string stat;
        try {
            stat = testsupport::readFile("/proc/" + std::to_string(launcher->pid()) + "/stat");
        } catch (const std::runtime_error&) {
            return false;
        }
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' && stat[end + 2] != 'X';
    }

    XServer x{2400, 1600};
    float scale = 1.0f;
    HubLayout layout{1180.0f, 780.0f};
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

class HubCloseDuringHangingSave : public HangingSave, public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { finish(); }
};

// One press of the close button, sent as a window manager sends it: the
// window stays and says it closes once the choice is saved; once the drive
// answers it shows the save's outcome and closes by itself.
TEST_F(HubCloseDuringHangingSave, OnePressWaitsForTheSaveWithTheWindowShown) {
    ASSERT_TRUE(closeAndSeeTheToast()) << "the saving message never showed\n" << launcher->out() << launcher->err();
    x.saveScreenshot(home / "saving.png");
    // The window still answers: the Games tab replaces the Settings page.
    const int buttonX = pixels(layout.pageButtonX());
    const int buttonY = pixels(layout.pageButtonY(HubLayout::kLauncherPage));
    const Screenshot::Pixel settingsButton = pixel(x.screenshot(), buttonX, buttonY);
    click(layout.tabCentreX(0), layout.tabCentreY());
    EXPECT_TRUE(waitForScreen([&](const Screenshot& shot) {
        const Screenshot::Pixel now = pixel(shot, buttonX, buttonY);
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
    ASSERT_TRUE(closeAndSeeTheToast()) << launcher->out() << launcher->err();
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

// A drive that never answers: a SIGTERM after the window has closed still
// ends the launcher, once the time a forced end gives the save has passed
// (its main thread ends then; the thread in the flush goes when the drive
// lets it). The part file of the save it gave up is cleared by the next
// start, and launcher.conf is as it was.
TEST_F(HubCloseDuringHangingSave, ADriveThatNeverAnswersStillLetsASignalEndIt) {
    ASSERT_TRUE(closeAndSeeTheToast()) << launcher->out() << launcher->err();
    ASSERT_TRUE(x.requestClose(window));
    ASSERT_TRUE(x.waitForNoWindow(testsupport::kHubWindowTitle)) << launcher->out() << launcher->err();
    // The launcher counts the forced end's time from the signal, which
    // reaches it after this clock is read: however slow the machine, its
    // end comes no sooner than that time after, unless the signal cut the
    // save off.
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !mainThreadRuns(); }, std::chrono::seconds(90)))
        << "the launcher did not end while its drive never answered";
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, brimel::launcher::kForcedEndSaveWait)
        << "the signal cut the save off at once\n" << launcher->err();

    testsupport::writeFile(release, "");
    EXPECT_EQ(launcher->wait(), -1) << launcher->err();
    const fs::path part = install / "launcher.conf.part";
    EXPECT_TRUE(fs::exists(part)) << "the save was not cut off";
    auto again = env;
    again["TARVEX_LAUNCHER_TEST_PRESS"] = "kofi";
    const auto next = testsupport::runProgram({(install / "tarvex-launcher").string()}, again, install);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_FALSE(fs::exists(part)) << "the next start left the part file";
    EXPECT_EQ(testsupport::readFile(install / "launcher.conf"), "update_check=on\nshortcuts=declined\n");
}

// How the window goes away while its choice is being saved, and the exit
// status of the launcher once the save has ended.
struct TakenAway {
    const char* name;
    void (*take)(const XServer& x, const std::string& window, pid_t launcher);
    int status;  // -1: ended by the signal it was sent
};

void PrintTo(const TakenAway& way, std::ostream* out) { *out << way.name; }

void destroyWindow(const XServer& x, const std::string& window, pid_t) {
    const testsupport::ProcessResult xdotool = x.tool({"/usr/bin/xdotool", "windowclose", window});
    EXPECT_EQ(xdotool.status, 0) << xdotool.err;
}

void killConnection(const XServer& x, const std::string& window, pid_t) {
    const testsupport::ProcessResult xdotool = x.tool({"/usr/bin/xdotool", "windowkill", window});
    EXPECT_EQ(xdotool.status, 0) << xdotool.err;
}

// The second press closes the window; the save runs on without it.
template <int Signal>
void closeThenSignal(const XServer& x, const std::string& window, pid_t launcher) {
    ASSERT_TRUE(x.requestClose(window));
    ASSERT_TRUE(x.waitForNoWindow(testsupport::kHubWindowTitle));
    ASSERT_EQ(::kill(launcher, Signal), 0);
}

class HubTakenAwayDuringHangingSave : public HangingSave, public ::testing::TestWithParam<TakenAway> {
protected:
    void SetUp() override { start(); }
    void TearDown() override { finish(); }
};

// The window destroyed by another program (xdotool windowclose), the
// launcher's connection killed by the X server (XKillClient, as xkill does),
// or a SIGTERM or SIGHUP once two presses have closed the window: the
// launcher waits for the drive; once it answers the choice is in
// launcher.conf, no part file is left, and the launcher ends.
TEST_P(HubTakenAwayDuringHangingSave, TheChoiceIsSavedBeforeTheLauncherEnds) {
    const TakenAway& way = GetParam();
    if (way.status == -1) {
        ASSERT_TRUE(closeAndSeeTheToast()) << launcher->out() << launcher->err();
    }
    way.take(x, window, launcher->pid());
    ASSERT_TRUE(x.waitForNoWindow(testsupport::kHubWindowTitle)) << launcher->out() << launcher->err();
    EXPECT_TRUE(mainThreadRuns()) << "ended before its save\n" << launcher->err();
    EXPECT_TRUE(fs::exists(drive->stored(install / "launcher.conf.part")));

    // Only the launcher's own thread can finish the save the drive held: a
    // launcher that ended before it, however late, leaves the part file and
    // launcher.conf without the choice.
    testsupport::writeFile(release, "");
    EXPECT_EQ(launcher->wait(), way.status) << launcher->err();
    EXPECT_TRUE(contains(testsupport::readFile(install / "launcher.conf"), "update_check = off"))
        << "ended before its save\n" << testsupport::readFile(install / "launcher.conf") << launcher->err();
    EXPECT_FALSE(fs::exists(install / "launcher.conf.part"));
}

INSTANTIATE_TEST_SUITE_P(Ways, HubTakenAwayDuringHangingSave,
                         ::testing::Values(TakenAway{"WindowDestroyed", destroyWindow, 0},
                                           TakenAway{"ConnectionKilled", killConnection, 1},
                                           TakenAway{"SigtermAfterClose", closeThenSignal<SIGTERM>, -1},
                                           TakenAway{"SighupAfterClose", closeThenSignal<SIGHUP>, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The saving message on every page of the Settings tab, at the hub's smallest
// window and its usual one, at scale 1 and 2: each page photographed with the
// save under way, before the close press and with the message shown after
// it. The message shows, and every control of the page (the page list, the
// page's panel, the status bar with Reset all, the tabs, the support link)
// looks exactly as it did without it.
struct ToastCase {
    float scale, width, height;
    const char* folder = "Game";  // the installation's, inside the drive
};

void PrintTo(const ToastCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << " at scale " << c.scale << " in " << c.folder;
}

// With the drive's own path, a folder of 59 characters or more.
constexpr const char* kLongFolder = "Shared/Games/Project Quillfen";

class SavingToast : public HangingSave, public ::testing::TestWithParam<ToastCase> {
protected:
    void SetUp() override {
        install = base / "drive" / GetParam().folder;
        start(GetParam().scale, GetParam().width, GetParam().height);
    }
    void TearDown() override { finish(); }

    // Shows a page of the Settings tab; the screen once it shows.
    Screenshot showPage(int page) const {
        const Screenshot before = x.screenshot();
        click(layout.pageButtonX(), layout.pageButtonY(page));
        (void)waitForScreen([&](const Screenshot& shot) { return shot.rgb != before.rgb; });
        return settledScreen();
    }

    PixelBox box(const char* name, float x0, float y0, float x1, float y1) const {
        return {name, pixels(x0), pixels(y0), pixels(x1), pixels(y1)};
    }

    // Pixels of the window inside `where` that differ between the two screens.
    int changedPixels(const Screenshot& a, const Screenshot& b, const PixelBox& where) const {
        int changed = 0;
        for (int wy = std::max(where.y0, 0); wy < std::min(where.y1, frame.height); ++wy) {
            for (int wx = std::max(where.x0, 0); wx < std::min(where.x1, frame.width); ++wx) {
                const Screenshot::Pixel p = pixel(a, wx, wy);
                const Screenshot::Pixel q = pixel(b, wx, wy);
                if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 24) ++changed;
            }
        }
        return changed;
    }
};

TEST_P(SavingToast, CoversNoControlOnAnySettingsPage) {
    const float W = layout.W;
    const float H = layout.H;
    const float top = layout.contentTop();
    const std::vector<PixelBox> controls = {
        box("tabs", (W - 642.0f) / 2.0f, layout.tabsTop(), (W + 642.0f) / 2.0f, top),
        box("page list", layout.listLeft(), top + 20.0f, layout.listLeft() + 202.0f, H - 60.0f),
        box("page's panel", layout.areaLeft(), top + 24.0f, layout.areaRight(), H - 134.0f),
        box("status bar", layout.areaLeft(), H - 122.0f, layout.areaRight(), H - 64.0f),
        box("support link", W - 160.0f, H - 38.0f, W - 14.0f, H - 12.0f),
    };
    std::vector<Screenshot> without;
    for (int page = 0; page < HubLayout::kPages; ++page) without.push_back(showPage(page));
    ASSERT_TRUE(closeAndSeeTheToast()) << launcher->out() << launcher->err();

    const PixelBox window{"window", 0, 0, frame.width, frame.height};
    const char* shots = std::getenv("TARVEX_TEST_SCREENSHOTS");
    for (int page = 0; page < HubLayout::kPages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const Screenshot with = showPage(page);
        if (shots != nullptr) {
            const std::string folder = GetParam().folder == kLongFolder ? "-long-folder" : "";
            x.saveScreenshot(fs::path(shots) / ("saving-toast-" + std::to_string(static_cast<int>(W)) + "x" +
                                                std::to_string(static_cast<int>(H)) + "-scale" +
                                                std::to_string(static_cast<int>(scale)) + folder + "-page" +
                                                std::to_string(page) + ".png"));
        }
        EXPECT_GT(changedPixels(with, without[static_cast<std::size_t>(page)], window), kToastTextPixels)
            << "the saving message is not shown";
        for (const PixelBox& control : controls) {
            EXPECT_EQ(changedPixels(with, without[static_cast<std::size_t>(page)], control), 0)
                << "the saving message covers the " << control.name;
        }
    }
    testsupport::writeFile(release, "");
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
}

INSTANTIATE_TEST_SUITE_P(Sizes, SavingToast,
                         ::testing::Values(ToastCase{1.0f, 960.0f, 720.0f}, ToastCase{1.0f, 1180.0f, 780.0f},
                                           ToastCase{2.0f, 960.0f, 720.0f}, ToastCase{2.0f, 1180.0f, 780.0f},
                                           ToastCase{1.0f, 960.0f, 720.0f, kLongFolder},
                                           ToastCase{2.0f, 960.0f, 720.0f, kLongFolder}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.width)) + "x" +
                                    std::to_string(static_cast<int>(info.param.height)) + "Scale" +
                                    std::to_string(static_cast<int>(info.param.scale)) +
                                    (info.param.folder == kLongFolder ? "LongFolder" : "");
                         });

}  // namespace closing_during_save

}  // namespace
