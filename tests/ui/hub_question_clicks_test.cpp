// A double or triple click on a question's button answers the question and
// nothing else: the hub window runs inside the test process under a window
// manager (openbox) on a display of the test's own, and xdotool clicks the
// question's button two or three times in a row, as a player's habit does.
// The question closes on the first click; the later clicks, which land where
// the question was, must not press what lies beneath it (the Games card's
// PLAY under the Update question's Cancel).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"
#include "ui/x_display.h"

namespace question_clicks {

namespace fs = std::filesystem;
using brimel::launcher::HubWindow;
using testsupport::BackgroundProgram;
using testsupport::Screenshot;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::XServer;

// A question of the hub and the button the player clicks on it.
struct QuestionCase {
    const char* name;
    const char* title;
    const char* message;
    const char* button0;
    const char* button1;
    int button;   // 0 the first (right) one, 1 the second
    int clicks;   // in one multi-click
};

void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kUpdateMessage =
    "Choose the newer Project Quillfen you downloaded from projectquillfen.org: the .tar.gz file as it is, no need to "
    "extract it (if you did, choose the tarvex-launcher in that folder). Your saves, settings, packs and game data "
    "stay as they are.\n\nThis is Project Quillfen.";
constexpr const char* kMoveMessage =
    "The old folder is still in use by another program, so it was kept: remove it yourself once nothing uses it.";

const QuestionCase kCases[] = {
    {"UpdateCancelDoubleClicked", "Updating Project Quillfen", kUpdateMessage, "Choose the download", "Cancel", 1, 2},
    {"UpdateCancelTripleClicked", "Updating Project Quillfen", kUpdateMessage, "Choose the download", "Cancel", 1, 3},
    {"MoveOkDoubleClicked", "Move Install", kMoveMessage, "OK", "", 0, 2},
    {"MoveOkTripleClicked", "Move Install", kMoveMessage, "OK", "", 0, 3},
};

// The card's colours where its lower edge lies: the orange border over the
// dark ring around it.
bool orange(const Screenshot::Pixel& p) { return p.r > 230 && p.g > 140 && p.g < 185 && p.b < 70; }
bool ring(const Screenshot::Pixel& p) { return p.r < 12 && p.g > 6 && p.g < 20 && p.b < 12; }

// Where a question's button is, in window pixels at scale 1: its middle
// across (from the card of HubWindow::Impl::drawModal, centred, 640 points
// wide at most, its buttons at its inner right edge) and, found on the
// screen, its middle down (the card's lower edge, 43 points below it).
class QuestionButton {
public:
    QuestionButton(HubWindow::Impl& hub, const QuestionCase& c) {
        ImFont* font = hub.page->bodyFont;
        const float width = hub.displaySize[0];
        const float cardWidth = std::min(width - 80.0f, 640.0f);
        const float innerRight = (width - cardWidth) / 2.0f + 34.0f + cardWidth - 68.0f;
        const float width0 = std::max(font->CalcTextSizeA(21.0f, FLT_MAX, 0, c.button0).x + 50.0f, 150.0f);
        const float width1 = std::max(font->CalcTextSizeA(21.0f, FLT_MAX, 0, c.button1).x + 50.0f, 130.0f);
        x = static_cast<int>(c.button == 0 ? innerRight - width0 / 2.0f : innerRight - width0 - 14.0f - width1 / 2.0f);
        centre = static_cast<int>(width / 2.0f);
    }

    // The button's middle down once the card shows in `shot` of a window at
    // `box`: the lowest orange row in the window's middle column with the
    // card's dark ring right below it.
    std::optional<int> y(const Screenshot& shot, const testsupport::WindowBox& box) const {
        for (int wy = box.height - 8; wy > 0; --wy) {
            bool ringBelow = true;
            for (int k = 2; k <= 5 && ringBelow; ++k) ringBelow = ring(shot.at(box.x + centre, box.y + wy + k));
            if (ringBelow && orange(shot.at(box.x + centre, box.y + wy))) return wy - 43;
        }
        return std::nullopt;
    }

    int x = 0;
    int centre = 0;
};

class HubQuestionClicks : public ::testing::TestWithParam<QuestionCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        for (const char* name : {"TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK", "TARVEX_LAUNCHER_TEST_PRESS",
                                 "TARVEX_LAUNCHER_TEST_RESCALE", "TARVEX_LAUNCHER_TEST_ANSWER",
                                 "TARVEX_LAUNCHER_TEST_DISPLAY", "GDK_SCALE", "XDG_CACHE_HOME",
                                 "SDL_MOUSE_DOUBLE_CLICK_TIME", "SDL_MOUSE_DOUBLE_CLICK_RADIUS"}) {
            cleared.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        auto env = testsupport::currentEnvironment();
        env["DISPLAY"] = x.display();
        env["HOME"] = home.path().string();
        windowManager = std::make_unique<BackgroundProgram>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                                            env, home.path(), home / "openbox");
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return testsupport::contains(x.tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out,
                                         "window id");
        })) << "the window manager did not start\n"
            << windowManager->err();
    }

    XServer x{1280, 800};
    TempDir home;
    TempDir installation;
    ScopedEnv homeVar{"HOME", home.path().string()};
    ScopedEnv displayVar{"DISPLAY", x.display()};
    ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    ScopedEnv scale{"TARVEX_LAUNCHER_UI_SCALE", "1"};
    ScopedEnv offline{"TARVEX_OFFLINE", "1"};
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    std::unique_ptr<BackgroundProgram> windowManager;
};

TEST_P(HubQuestionClicks, TheRestOfTheMultiClickPressesNothingBeneath) {
    const QuestionCase& c = GetParam();
    // An installed game: the Games card shows PLAY.
    brimel::launcher::HubOptions options;
    options.games[0].installed = true;
    options.games[0].installDir = installation.path().string();
    HubWindow hub;
    std::string error;
    ASSERT_TRUE(hub.open(options, error)) << error;
    HubWindow::Impl& d = hub.impl();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(d.window, &info)) << SDL_GetError();
    const std::string window = std::to_string(info.info.x11.window);
    for (int i = 0; i < 5; ++i) d.frame();
    std::optional<testsupport::WindowBox> box;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        box = x.geometry(window);
        return box && box->x > 0 && box->y > 0;  // placed inside the manager's frame
    })) << "the window manager did not take the window";
    const QuestionButton button(d, c);

    // The multi-click, once the question shows; should its clicks all be
    // lost, the window is closed, so that the question returns and the
    // test fails instead of hanging.
    std::atomic<bool> answered{false};
    std::optional<int> clickedY;
    std::thread player([&] {
        const bool shown = testsupport::waitUntil([&] {
            clickedY = button.y(x.screenshot(), *box);
            return clickedY.has_value();
        });
        if (shown) {
            x.moveTo(window, button.x, *clickedY);
            x.tool({"/usr/bin/xdotool", "click", "--repeat", std::to_string(c.clicks), "1"});
        }
        if (!shown || !testsupport::waitUntil([&] { return answered.load(); })) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    });
    const int answer = hub.ask(c.title, c.message, c.button0, c.button1, false);
    answered = true;
    player.join();
    ASSERT_TRUE(clickedY.has_value()) << "the question never showed";
    EXPECT_EQ(answer, c.button);
    const char* shots = std::getenv("TARVEX_TEST_SCREENSHOTS");

    // Every click of it has reached the window once the pointer's next
    // move has: the frames take the events in their order.
    const int markX = button.x + 1;
    const int markY = *clickedY + 1;
    x.moveTo(window, markX, markY);
    bool seen = false;
    for (int i = 0; i < 600 && !seen && !d.page->closed; ++i) {
        d.frame();
        const ImVec2 pointer = ImGui::GetIO().MousePos;
        seen = std::lround(pointer.x) == markX && std::lround(pointer.y) == markY;
    }
    for (int i = 0; i < 3 && !d.page->closed; ++i) d.frame();
    if (shots != nullptr) x.saveScreenshot(fs::path(shots) / ("question-clicks-" + std::string(c.name) + ".png"));
    EXPECT_TRUE(seen) << "the pointer's move never reached the page";
    EXPECT_FALSE(d.page->closed) << "a click of the question pressed the page beneath (action "
                                 << d.choice.action << ")";
    EXPECT_EQ(d.choice.action, brimel::launcher::kHubClosed);
    EXPECT_EQ(d.page->tab, 0);
    EXPECT_FALSE(d.quit);
}

INSTANTIATE_TEST_SUITE_P(Questions, HubQuestionClicks, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace question_clicks
