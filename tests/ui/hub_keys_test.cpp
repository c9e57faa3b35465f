// Real key taps on the shown hub: the built launcher under its own Xvfb,
// driven by xdotool as a player's keyboard would drive it. Each tap is a
// press and a release sent back to back (no hold), so both usually arrive
// between two frames; every tap must still reach the page.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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


// Where the hub's controls lie at scale 1, in pixels from the window's top
// left corner. The four tabs are 150 wide, 164 apart, centred on the page,
// below the header; the Join input is the left half of the Join column of the
// Online tab, whose height depends on the wrapped texts above it.
constexpr int kTabCount = 4;
constexpr int kTabPitch = 164;
constexpr int kTabWidth = 150;
constexpr int kTabRowWidth = kTabPitch * (kTabCount - 1) + kTabWidth;
constexpr int kTabCentreY = 210;
constexpr int kOnlineTab = 1;
constexpr int kJoinInputX = 770;
constexpr int kJoinInputY = 526;
// The release notice sits at the top right corner once a newer release is
// known: its right edge 18 from the window's, 18 to 58 from the top.
constexpr int kNoticeInsetX = 40;
constexpr int kNoticeY = 38;
constexpr int kLitGreen = 120;  // the notice's green, lit or hovered; dimmed below
// A point of the game card, which What's new covers with its dark panel.
constexpr int kCardX = 590;
constexpr int kCardY = 480;
constexpr Screenshot::Pixel kPanel{10, 39, 15};
constexpr int kKeyTolerance = 8;
constexpr int kTabCentreX = 590;

// The hub of a flat installation, shown at scale 1 on a display of its own.
class HubKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        road::makeFlatInstallation(folder.path());
        env = road::cleanEnvironment(home.path());
        env["DISPLAY"] = x.display();
        env["TARVEX_OFFLINE"] = "1";
        env["TARVEX_LAUNCHER_UI_SCALE"] = "1";
    }

    void start() {
        launcher = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{(folder.path() / "tarvex-launcher").string()}, env, folder.path(),
            home / "output");
        const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
        ASSERT_EQ(windows.size(), 1u) << launcher->out() << launcher->err();
        window = windows.front();
        const auto box = x.geometry(window);
        ASSERT_TRUE(box.has_value());
        frame = *box;
    }

    Screenshot::Pixel pixel(const Screenshot& shot, int wx, int wy) const {
        return shot.at(frame.x + wx, frame.y + wy);
    }

    // Polls the screen until `shown` holds for it; false after 20 seconds.
    template <typename Shown>
    bool waitForShot(Shown shown) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (shown(x.screenshot())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The hub drew its page: the tabs are no longer the bare (black) window.
    bool waitForHubDrawn() const {
        return waitForShot([&](const Screenshot& shot) { return pixel(shot, kTabCentreX, kTabCentreY).g > 0; });
    }

    // What's new covers the game card with its dark panel.
    bool whatsNewShown(const Screenshot& shot) const {
        const Screenshot::Pixel p = pixel(shot, kCardX, kCardY);
        return std::abs(p.r - kPanel.r) <= kKeyTolerance && std::abs(p.g - kPanel.g) <= kKeyTolerance &&
               std::abs(p.b - kPanel.b) <= kKeyTolerance;
    }

    void tabClick(int index) {
        const int left = (frame.width - kTabRowWidth) / 2;
        x.click(window, left + kTabPitch * index + kTabWidth / 2, kTabCentreY);
    }

    // Taps each key once, back to back, in one xdotool call, through the X
    // server's test extension as a keyboard would (the window under the
    // pointer has the focus). Not sent to the window directly: such events
    // carry no time, and SDL takes a release followed at once by a press of
    // the same key for the key's automatic repeat, which a keyboard's taps,
    // each with its own time, never are.
    void tap(const std::vector<std::string>& keys) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool", "key"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        x.tool(argv);
    }

    void type(const std::string& text) const { x.tool({"/usr/bin/xdotool", "type", text}); }

    // The hub started, on the Online tab, with the Join input in focus.
    void openJoinInput() {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(waitForHubDrawn()) << launcher->out() << launcher->err();
        tabClick(kOnlineTab);
        x.click(window, kJoinInputX, kJoinInputY);
    }

    // Return joins: the game starts online with exactly `net`, after `keys`,
    // within `bound`.
    void expectJoined(const std::string& net, const std::string& keys,
                      std::chrono::milliseconds bound = testsupport::kGenerousWait) {
        tap({"Return"});
        ASSERT_TRUE(launcher->waitForOutput(testsupport::kStandinStarted, bound))
            << "the Join input did not hold the address after the " << keys << "\n"
            << launcher->out() << launcher->err();
        EXPECT_EQ(launcher->wait(), 0) << launcher->err();
        EXPECT_TRUE(contains(launcher->out(), "Starting the game online: BRIMEL_NET=" + net + "\n"))
            << launcher->out();
    }

    XServer x{1280, 800};
    TempDir home;
    TempDir folder;
    std::map<std::string, std::string> env;
    std::unique_ptr<BackgroundProgram> launcher;
    std::string window;
    testsupport::WindowBox frame;
};

// Eight quick Backspace taps in the Join input delete eight characters: the
// input holds exactly the address, which Return then joins.
TEST_F(HubKeys, EightQuickBackspaceTapsDeleteEightCharacters) {
    const std::string net = "join:10.0.0.5:47800";
    ASSERT_NO_FATAL_FAILURE(openJoinInput());
    type("10.0.0.5abcdefgh");
    tap(std::vector<std::string>(8, "BackSpace"));
    ASSERT_NO_FATAL_FAILURE(expectJoined(net, "taps"));
    EXPECT_EQ(road::readRunRecord(folder.path() / "tarvex-run.txt")["BRIMEL_NET"], net);
}

// Keys sent 1 ms apart, as an on-screen keyboard or a paste helper sends
// them (SDL takes such taps of one key for its automatic repeat): Home and
// eight Deletes remove the eight letters in front, End and eight BackSpaces
// the eight behind, and the input holds exactly the address.
TEST_F(HubKeys, KeysSentOneMillisecondApartAllReachTheInput) {
    const std::string net = "join:10.0.0.5:47800";
    ASSERT_NO_FATAL_FAILURE(openJoinInput());
    type("abcdefgh10.0.0.5ijklmnop");
    std::vector<std::string> argv = {"/usr/bin/xdotool", "key", "--delay", "1", "Home"};
    for (int i = 0; i < 8; ++i) argv.push_back("Delete");
    argv.push_back("End");
    for (int i = 0; i < 8; ++i) argv.push_back("BackSpace");
    x.tool(argv);
    ASSERT_NO_FATAL_FAILURE(expectJoined(net, "keys"));
}

// A hub too busy to draw between a player's moves: the launcher is stopped
// while the Online tab is clicked, then the Join input, and the address is
// typed, so every event waits in one batch. Each click lands where it was
// made although the pointer had moved on by the time the hub read it.
TEST_F(HubKeys, ClicksMadeWhileTheHubIsBusyLandWhereTheyWereMade) {
    const std::string net = "join:10.0.0.5:47800";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitForHubDrawn()) << launcher->out() << launcher->err();
    ASSERT_EQ(::kill(launcher->pid(), SIGSTOP), 0);
    tabClick(kOnlineTab);
    x.click(window, kJoinInputX, kJoinInputY);
    type("10.0.0.5");
    ASSERT_EQ(::kill(launcher->pid(), SIGCONT), 0);
    ASSERT_NO_FATAL_FAILURE(expectJoined(net, "clicks made while the hub was stopped"));
}

// A held BackSpace keeps deleting at the key's automatic repeat: twenty
// letters typed before the address are all gone after holding it for longer
// than the repeat needs (the X server repeats a held key 25 times a second
// after 660 ms), and the address typed afterwards is whole.
TEST_F(HubKeys, AHeldBackSpaceKeepsDeleting) {
    const std::string net = "join:10.0.0.5:47800";
    ASSERT_NO_FATAL_FAILURE(openJoinInput());
    type(std::string(20, 'x'));
    x.tool({"/usr/bin/xdotool", "keydown", "BackSpace"});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    x.tool({"/usr/bin/xdotool", "keyup", "BackSpace"});
    type("10.0.0.5");
    // Each repeated press takes the hub two frames (a release is put before
    // it), so the sixty or so repeats of the hold drain slowly where frames
    // are slow: on a loaded machine, in the sanitizer build.
    ASSERT_NO_FATAL_FAILURE(expectJoined(net, "held key", 3 * testsupport::kGenerousWait));
}

// Escape closes What's new each time it is tapped, three times out of three.
TEST_F(HubKeys, EscapeClosesWhatsNewEveryTime) {
    testsupport::ReleaseFileServer server;
    ASSERT_TRUE(server.running());
    server.put("latest.json",
               R"({"version": "9.9.9", "date": "2026-12-01", "url": "https://projectquillfen.org/releases/9.9.9",)"
               R"( "notes": ["# Big update", "Brighter water", "Faster loading"]})");
    env["TARVEX_LAUNCHER_TEST_UPDATE_URL"] = server.url("/file/latest.json");
    env["PATH"] = road::makeToolFolder(home.path() / "tools", {"curl"}).string();
    start();
    const int noticeX = frame.width - kNoticeInsetX;
    ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return pixel(shot, noticeX, kNoticeY).g > kLitGreen; }))
        << "no release notice\n"
        << launcher->out() << launcher->err();
    constexpr int kTries = 3;
    for (int i = 0; i < kTries; ++i) {
        SCOPED_TRACE("try " + std::to_string(i + 1));
        x.click(window, noticeX, kNoticeY);
        ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return whatsNewShown(shot); })) << "What's new did not open";
        tap({"Escape"});
        ASSERT_TRUE(waitForShot([&](const Screenshot& shot) { return !whatsNewShown(shot); }))
            << "What's new stayed open after Escape";
    }
    EXPECT_TRUE(x.requestClose(window));
    EXPECT_EQ(launcher->wait(), 0) << launcher->err();
}

}  // namespace
