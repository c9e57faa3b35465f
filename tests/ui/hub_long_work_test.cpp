// The hub window while the update road works on the main thread: long work
// that calls keepResponsive gets frames drawn only when one is due and a
// close noticed, and the wait for the release check copies the release only
// when the check answered. The window opens inside the test process on a
// private Xvfb.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_display.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"
#include "update/release_check.h"

namespace {

namespace bl = brimel::launcher;
using testsupport::ScopedEnv;

class HubLongWork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok());
        for (const char* name : {"TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK", "TARVEX_LAUNCHER_TEST_PRESS",
                                 "TARVEX_LAUNCHER_TEST_ANSWER", "TARVEX_LAUNCHER_UI_SCALE", "XDG_CACHE_HOME"}) {
            cleared.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        std::string error;
        ASSERT_TRUE(hub.open(bl::HubOptions{}, error)) << error;
    }

    testsupport::XvfbDisplay display;
    testsupport::TempDir home;
    ScopedEnv homeVar{"HOME", home.path().string()};
    ScopedEnv displayVar{"DISPLAY", display.name()};
    ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    bl::HubWindow hub;
};

// Work in slices of a millisecond, as the hashing and listing call it.
void work(bl::HubWindow& hub, int slices) {
    for (int i = 0; i < slices; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hub.keepResponsive();
    }
}

TEST_F(HubLongWork, FramesAreDrawnWhenDueAndACloseIsNoticed) {
    hub.progress(101, "", "Checking the download");
    const int before = hub.impl().frameCount;
    const auto start = std::chrono::steady_clock::now();
    work(hub, 300);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const int drawn = hub.impl().frameCount - before;
    // 300 slices take at least 0.3 s: frames were drawn, but never two within
    // a sixtieth of a second, however slowly a busy machine ran the slices.
    constexpr double kFramesPerSecond = 60.0;
    EXPECT_GE(drawn, 3);
    EXPECT_LE(drawn, static_cast<int>(took.count() * kFramesPerSecond) + 1) << took.count() << " s";

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = SDL_GetWindowID(hub.impl().window);
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    work(hub, 100);
    EXPECT_TRUE(hub.impl().quit);
    EXPECT_EQ(hub.ask("This download is damaged", "Nothing was changed.", "Choose another", "Cancel", true), -1);
}

// The waits below may take a minute; a wait that has nothing to wait for
// ends in milliseconds, which even a busy machine stretches nowhere near half
// of that, while one that waits out its time takes all of it.
constexpr float kWaitLimitSeconds = 60.0f;

bool endsAtOnce(const std::function<bool()>& wait, bool& result) {
    const auto start = std::chrono::steady_clock::now();
    result = wait();
    return std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
}

TEST_F(HubLongWork, ReleaseWaitCopiesOnlyAnAnswer) {
    bl::ReleaseInfo out;
    out.version = "untouched";
    bool got = true;
    EXPECT_TRUE(endsAtOnce([&] { return hub.waitForReleaseInfo(out, kWaitLimitSeconds); }, got))
        << "no check was started";
    EXPECT_FALSE(got);

    auto check = std::make_shared<bl::ReleaseCheck>();
    hub.impl().page->releaseCheck = check;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(hub.waitForReleaseInfo(out, 0.3f));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(out.version, "untouched");

    check->done = true;  // ended without an answer
    EXPECT_TRUE(endsAtOnce([&] { return hub.waitForReleaseInfo(out, kWaitLimitSeconds); }, got));
    EXPECT_FALSE(got);
    EXPECT_EQ(out.version, "untouched");

    auto answered = std::make_shared<bl::ReleaseCheck>();
    answered->version = "0.4.0";
    answered->sha256 = std::string(64, 'a');
    answered->notes = "- A note\n";
    answered->answered = true;
    answered->newer = true;
    answered->done = true;
    hub.impl().page->releaseCheck = answered;
    EXPECT_TRUE(endsAtOnce([&] { return hub.waitForReleaseInfo(out, kWaitLimitSeconds); }, got));
    ASSERT_TRUE(got);
    EXPECT_EQ(out.version, "0.4.0");
    EXPECT_EQ(out.sha256, std::string(64, 'a'));
    EXPECT_EQ(out.notes, "- A note\n");
}

}  // namespace
