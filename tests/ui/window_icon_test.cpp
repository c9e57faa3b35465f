// The window icon as the desktop sees it: on a real X server (Xvfb), the
// window's _NET_WM_ICON property read back with xprop holds the built-in
// 64 x 64 icon, pixel for pixel, with its colours the right way round.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "support/test_support.h"
#include "support/xvfb_display.h"
#include "ui/builtin_images.h"
#include "ui/window_icon.h"

namespace brimel::launcher {
namespace {

TEST(WindowIcon, TheWindowCarriesTheBuiltInIconPixelForPixel) {
    setWindowIcon(nullptr);  // nothing to do, and nothing may break

    testsupport::XvfbDisplay x(640, 480);
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    testsupport::ScopedEnv display("DISPLAY", x.name());
    testsupport::ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 200, 100, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    setWindowIcon(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    const unsigned long id = info.info.x11.window;
    SDL_PumpEvents();

    std::string output;
    std::string error;
    const bool ran = runProcess("xprop", {"-display", x.name(), "-id", std::to_string(id), "-f", "_NET_WM_ICON",
                                          "32c", "_NET_WM_ICON"},
                                ".", output, error);
    SDL_DestroyWindow(window);
    SDL_Quit();
    ASSERT_TRUE(ran) << error;

    // "_NET_WM_ICON(CARDINAL) = 64, 64, argb, argb, ..."
    const std::size_t equals = output.find(" = ");
    ASSERT_NE(equals, std::string::npos) << output;
    std::istringstream values(output.substr(equals + 3));
    std::vector<std::uint64_t> numbers;
    std::string item;
    while (std::getline(values, item, ',')) numbers.push_back(std::stoull(item));
    ASSERT_EQ(numbers.size(), 2u + kWindowIconSize * kWindowIconSize) << output.substr(0, 200);
    EXPECT_EQ(numbers[0], 64u);
    EXPECT_EQ(numbers[1], 64u);

    const std::uint8_t* icon = windowIconPixels();
    ASSERT_NE(icon, nullptr);
    int wrong = 0;
    for (int i = 0; i < kWindowIconSize * kWindowIconSize; ++i) {
        const std::uint8_t* p = icon + i * 4;
        const std::uint64_t argb = std::uint64_t{p[3]} << 24 | std::uint64_t{p[0]} << 16 | p[1] << 8 | p[2];
        if (numbers[2 + i] != argb && ++wrong <= 3) {
            ADD_FAILURE() << "icon pixel " << i << " is " << std::hex << numbers[2 + i] << ", expected " << argb;
        }
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace brimel::launcher
