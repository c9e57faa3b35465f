// The Settings and Move Install tabs' choosers in the built launcher's hub,
// shown on the test's own Xvfb and clicked with xdotool. The hub hands its
// frames one press and one release each and holds the rest for the frames
// after; a second click made before the hub drew (the launcher held still
// meanwhile, as a busy machine holds it) is still held when the first one
// opens the chooser. Once the chooser is gone, that click must not reach
// the tab: the chooser opens once.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/road_fixture.h"
#include "support/test_support.h"
#include "ui/x_display.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BackgroundProgram;
using testsupport::TempDir;
using testsupport::XServer;

struct WindowPoint {
    int x = 0;
    int y = 0;
};

// Points in the hub's window on the test's display (1180 x 780 points at
// scale 0.975), each where a button's body lies beside its label.
struct ChooserCase {
    const char* name;
    std::vector<WindowPoint> path;  // the tab, then a page of it, clicked in turn
    WindowPoint chooserButton;
};

void PrintTo(const ChooserCase& c, std::ostream* out) { *out << c.name; }

const ChooserCase kChooserCases[] = {
    {"TexturePack", {{600, 212}, {100, 420}}, {310, 572}},
    {"MoveFolder", {{755, 212}}, {880, 498}},
};

// Whether the hub shows a button's green body at `p` (the page behind it is
// darker: its green stays below 90).
bool buttonShownAt(const XServer& x, const testsupport::WindowBox& box, WindowPoint p) {
    const testsupport::Screenshot::Pixel pixel = x.screenshot().at(box.x + p.x, box.y + p.y);
    return pixel.g >= 100 && pixel.r < 70;
}

class ChooserInput : public ::testing::TestWithParam<ChooserCase> {};

TEST_P(ChooserInput, AClickHeldWhenTheChooserOpensDoesNotReachTheTab) {
    const ChooserCase& c = GetParam();
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    TempDir folder;
    TempDir home;
    road::makeFlatInstallation(folder.path());
    testsupport::writeFile(folder.path() / "tarvex-settings.conf", "pack crisp\npack retro\nactive crisp\n");
    // The chooser records each time it opens and is cancelled.
    const fs::path tools = home.path() / "tools";
    const fs::path calls = home.path() / "chooser.calls";
    testsupport::writeScript(tools / "zenity", "echo opened >> '" + calls.string() + "'\nexit 1");
    auto env = road::cleanEnvironment(home.path(), tools.string());
    env["DISPLAY"] = x.display();
    env["TARVEX_OFFLINE"] = "1";

    BackgroundProgram launcher({(folder.path() / "tarvex-launcher").string()}, env, folder.path(), home / "output");
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
    ASSERT_EQ(windows.size(), 1u) << launcher.out() << launcher.err();
    const std::string window = windows.front();
    const std::optional<testsupport::WindowBox> box = x.geometry(window);
    ASSERT_TRUE(box.has_value());

    for (const WindowPoint& p : c.path) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return buttonShownAt(x, *box, p); }))
            << "no button at " << p.x << "," << p.y << "\n" << launcher.err();
        x.click(window, p.x, p.y);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return buttonShownAt(x, *box, c.chooserButton); }))
        << "the chooser's button did not show\n" << launcher.err();

    // Two clicks while the launcher stands still: its next frames find both.
    ASSERT_EQ(::kill(launcher.pid(), SIGSTOP), 0);
    x.click(window, c.chooserButton.x, c.chooserButton.y);
    x.click(window, c.chooserButton.x, c.chooserButton.y);
    ASSERT_EQ(::kill(launcher.pid(), SIGCONT), 0);

    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(calls); })) << "the chooser never opened";
    // The close comes after the held click in the window's events: a click
    // that reached the tab would have opened the chooser again before it.
    EXPECT_TRUE(x.requestClose(window));
    EXPECT_EQ(launcher.wait(), 0) << launcher.err();
    EXPECT_EQ(testsupport::readFile(calls), "opened\n");
}

INSTANTIATE_TEST_SUITE_P(Tabs, ChooserInput, ::testing::ValuesIn(kChooserCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
