// A question of the hub answers only to input made while it is shown. The
// hub window runs inside the test process on a display of the test's own,
// clicked with xdotool from another thread as a player's mouse would: the
// update road waits for the release check without drawing a frame, and
// clicks made meanwhile where "Install it" is about to appear must not
// install an unchecked download.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"
#include "ui/x_display.h"
#include "update/release_check.h"

namespace {

namespace fs = std::filesystem;
using brimel::launcher::HubWindow;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::XServer;

constexpr const char* kQuestionTitle = "Install this download?";
constexpr const char* kMessage =
    "The launcher can't check this file: the update check doesn't list it (it may be another version, or the check "
    "is off) and there is no .sha256 file beside it. Install it only if you downloaded it from projectquillfen.org.";
constexpr const char* kInstall = "Install it";
constexpr const char* kCancel = "Cancel";
// Long enough for the question's first frames to take any clicks queued for
// them; the clicks made once the question shows begin only after it.
constexpr auto kShownFor = std::chrono::seconds(3);
constexpr auto kBetweenClicks = std::chrono::milliseconds(300);

// The middle of the question's first button, in window pixels at scale 1:
// the card of HubWindow::Impl::drawModal, centred, 170 points taller than
// its message, its buttons 96 points above its bottom edge, the first one
// (at least 150 wide) ending at the card's inner right edge.
std::pair<int, int> firstButtonCentre(HubWindow::Impl& hub, const std::string& message) {
    constexpr float kMessageSize = 20.0f;
    const float width = hub.displaySize[0];
    const float height = hub.displaySize[1];
    const float cardWidth = std::min(width - 80.0f, 640.0f);
    const float innerWidth = cardWidth - 68.0f;
    const float messageHeight = hub.page->bodyFont->CalcTextSizeA(kMessageSize, FLT_MAX, innerWidth, message.c_str()).y;
    const float cardHeight = 170.0f + messageHeight;
    const float innerRight = (width - cardWidth) / 2.0f + 34.0f + innerWidth;
    const float buttonTop = (height - cardHeight) / 2.0f + 28.0f + cardHeight - 96.0f;
    return {static_cast<int>(innerRight - 75.0f), static_cast<int>(buttonTop + 25.0f)};
}

// Clicks one place of the window from a thread of its own: after `delay`,
// every 300 ms until destroyed. A window that takes none of the clicks is
// closed after the generous wait, so that the question returns and the test
// fails instead of hanging.
class RepeatedClicks {
public:
    RepeatedClicks(const XServer& x, const std::string& window, std::pair<int, int> at,
                   std::chrono::milliseconds delay)
        : thread_([this, &x, window, at, delay] {
              const auto giveUp = std::chrono::steady_clock::now() + delay + testsupport::kGenerousWait;
              if (!sleepUnlessStopped(delay)) return;
              started_ = true;
              while (std::chrono::steady_clock::now() < giveUp) {
                  x.click(window, at.first, at.second);
                  if (!sleepUnlessStopped(kBetweenClicks)) return;
              }
              SDL_Event quit{};
              quit.type = SDL_QUIT;
              SDL_PushEvent(&quit);
          }) {}
    ~RepeatedClicks() {
        stop_ = true;
        thread_.join();
    }
    RepeatedClicks(const RepeatedClicks&) = delete;
    RepeatedClicks& operator=(const RepeatedClicks&) = delete;

    // Whether the clicks have begun.
    bool started() const { return started_.load(); }

private:
    bool sleepUnlessStopped(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (!stop_.load() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !stop_.load();
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::thread thread_;
};

class HubQuestionInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        for (const char* name : {"TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK", "TARVEX_LAUNCHER_TEST_PRESS",
                                 "TARVEX_LAUNCHER_TEST_RESCALE", "TARVEX_LAUNCHER_TEST_ANSWER",
                                 "TARVEX_LAUNCHER_TEST_DISPLAY", "GDK_SCALE", "XDG_CACHE_HOME"}) {
            cleared.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
    }

    XServer x{1280, 800};
    TempDir home;
    // Opening cleans folders in the cache: the test's own, never the user's.
    ScopedEnv homeVar{"HOME", home.path().string()};
    ScopedEnv displayVar{"DISPLAY", x.display()};
    ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    ScopedEnv scale{"TARVEX_LAUNCHER_UI_SCALE", "1"};
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
};

TEST_F(HubQuestionInput, ClicksMadeWhileTheRoadWaitsForTheReleaseCheckAnswerNoQuestion) {
    HubWindow hub;
    std::string error;
    ASSERT_TRUE(hub.open(brimel::launcher::HubOptions{}, error)) << error;
    const auto windows = x.waitForWindows(testsupport::kHubWindowTitle);
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = windows.front();
    for (int i = 0; i < 5; ++i) hub.impl().frame();
    const std::pair<int, int> install = firstButtonCentre(hub.impl(), kMessage);

    {
        SCOPED_TRACE("clicks at that place answer the shown question with its first button");
        RepeatedClicks clicks(x, window, install, std::chrono::milliseconds(0));
        ASSERT_EQ(hub.ask(kQuestionTitle, kMessage, kInstall, kCancel, false), 0);
    }

    // A check that answers only once the three clicks were made: the wait
    // pumps the window's events meanwhile, without drawing a frame.
    auto check = std::make_shared<brimel::launcher::ReleaseCheck>();
    hub.impl().page->releaseCheck = check;
    std::thread queued([&] {
        for (int i = 0; i < 3; ++i) x.click(window, install.first, install.second);
        std::lock_guard<std::mutex> lock(check->mutex);
        check->done.exchange(true);
    });
    brimel::launcher::ReleaseInfo release;
    const bool answered = hub.waitForReleaseInfo(release, 120.0f);
    queued.join();
    EXPECT_FALSE(answered);

    RepeatedClicks onTheQuestion(x, window, install, kShownFor);
    EXPECT_EQ(hub.ask(kQuestionTitle, kMessage, kInstall, kCancel, false), 0);
    EXPECT_TRUE(onTheQuestion.started()) << "the question took the clicks made before it showed";
}

}  // namespace
