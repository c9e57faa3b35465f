// The page's widgets kept with the still layers against the same frame drawn
// directly, in a real hub (cover pictures, suns, a turning flower) under
// Xvfb with the software rasteriser: hovered and not, with a toast and a
// question over the page, and after the page, the scale, the size or the
// overlay changed.
#include "ui/hub_page_cache.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_display.h"
#include "ui/gl_framebuffers.h"
#include "ui/hub_artwork.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"

namespace {

namespace bl = brimel::launcher;

// The cache's composite is rounded once; a frame drawn directly rounds each
// blended layer to 8 bits. A pixel under two or three translucent layers
// (a button's fill, its sheen, its border) can land two steps apart, a few
// in ten thousand of them; everywhere else one step at most.
constexpr int kTolerance = 1;
constexpr int kLargestStep = 2;
constexpr std::size_t kPixelsPerStepTwo = 2000;
// Frames that may pass before the hover has settled and the cache shows.
constexpr int kMostFramesToSettle = 400;
// A change of the page moves at least this many pixels by more than this.
constexpr int kVisibleStep = 8;
constexpr std::size_t kVisiblePixels = 500;

bl::Texture randomPicture(int width, int height, unsigned int seed, bool withAlpha) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(random() & 0xFF);
        pixels[i + 3] = withAlpha ? static_cast<std::uint8_t>(random() & 0xFF) : 255;
    }
    return bl::uploadTexture(pixels, width, height, 0);
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows bottom up
};

// Largest difference of a colour channel, and how many pixels differ by more
// than `step`.
struct Difference {
    int largest = 0;
    std::size_t beyond = 0;
};

Difference compare(const Picture& a, const Picture& b, int step) {
    Difference d;
    if (a.rgba.size() != b.rgba.size()) {
        d.largest = 255;
        d.beyond = std::max(a.rgba.size(), b.rgba.size()) / 4;
        return d;
    }
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        int pixel = 0;
        for (std::size_t c = 0; c < 3; ++c) pixel = std::max(pixel, std::abs(a.rgba[i + c] - b.rgba[i + c]));
        d.largest = std::max(d.largest, pixel);
        d.beyond += pixel > step;
    }
    return d;
}

class HubPageCache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok());
        options.games[0].installed = true;
        options.games[0].installDir = home.path().string();
        std::string error;
        ASSERT_TRUE(hub.open(options, error)) << error;
        bl::HubPage& page = *hub.impl().page;
        // A cover of two pictures (one with transparent texels, the
        // backdrop showing through) and suns with soft edges.
        page.coverPictures.push_back(randomPicture(320, 240, 1, false));
        page.coverPictures.push_back(randomPicture(320, 240, 2, true));
        page.coverTime = 2.5f;
        page.artwork.sun = randomPicture(64, 64, 3, true);
    }

    void TearDown() override {
        if (!hub.impl().page) return;
        bl::HubPage& page = *hub.impl().page;
        for (bl::Texture& picture : page.coverPictures) bl::deleteTexture(picture);
        page.coverPictures.clear();
    }

    bl::HubPage& page() { return *hub.impl().page; }

    void hover(bool on) {
        bl::HubWindow::Impl& d = hub.impl();
        const bl::GamesCardLayout& card = page().gamesCard;
        d.mouseInside = on;
        d.mousePoints[0] = (card.cardMin.x + card.cardMax.x) / 2.0f;
        d.mousePoints[1] = (card.cardMin.y + card.cardMax.y) / 2.0f;
    }

    // Frames until the last one came from the cache (and, with `settled`,
    // the card's hover has reached its end).
    bool framesUntilCached(const std::function<bool()>& settled = [] { return true; }) {
        for (int i = 0; i < kMostFramesToSettle; ++i) {
            hub.impl().frame();
            if (page().pageCache.lastFrameCached() && settled()) return true;
        }
        return false;
    }

    // The last frame's draw lists rendered again, from the cache or directly.
    Picture render(bool cached) {
        ImDrawData& data = *ImGui::GetDrawData();
        Picture picture;
        picture.width = static_cast<int>(data.DisplaySize.x * data.FramebufferScale.x);
        picture.height = static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y);
        picture.rgba.resize(static_cast<std::size_t>(picture.width * picture.height) * 4);
        unsigned int framebuffer = 0;
        unsigned int texture = 0;
        if (!bl::makeTextureFramebuffer(picture.width, picture.height, framebuffer, texture)) {
            ADD_FAILURE() << "no framebuffer objects";
            return picture;
        }
        glViewport(0, 0, picture.width, picture.height);
        page().pageCache.render(data, page().coverPass, page().stillLayers.texture(), cached);
        EXPECT_EQ(page().pageCache.lastFrameCached(), cached);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, picture.rgba.data());
        bl::framebufferCalls().bind(bl::kGlFramebuffer, 0);
        bl::deleteTextureFramebuffer(framebuffer, texture);
        return picture;
    }

    // The cached picture and the direct one, written where
    // TARVEX_TEST_PICTURES names a folder (PPM files, to look at).
    Picture expectCachedAsDirect(const std::string& name) {
        const Picture cached = render(true);
        const Picture direct = render(false);
        const Difference d = compare(cached, direct, kTolerance);
        EXPECT_LE(d.largest, kLargestStep) << name;
        EXPECT_LE(d.beyond, cached.rgba.size() / 4 / kPixelsPerStepTwo)
            << name << ": " << d.beyond << " pixels differ by more than " << kTolerance;
        if (const char* folder = std::getenv("TARVEX_TEST_PICTURES")) {
            save(cached, std::string(folder) + "/" + name + "-cached.ppm");
            save(direct, std::string(folder) + "/" + name + "-direct.ppm");
        }
        return cached;
    }

    static void save(const Picture& picture, const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
        for (int row = picture.height - 1; row >= 0; --row) {
            for (int x = 0; x < picture.width; ++x) {
                out.write(reinterpret_cast<const char*>(
                              &picture.rgba[(static_cast<std::size_t>(row) * picture.width + x) * 4]),
                          3);
            }
        }
    }

    testsupport::XvfbDisplay display;
    testsupport::TempDir home;
    // Opening cleans folders in the cache: the test's own, never the user's.
    testsupport::ScopedEnv homeVar{"HOME", home.path().string()};
    testsupport::ScopedEnv displayVar{"DISPLAY", display.name()};
    testsupport::ScopedEnv offline{"TARVEX_OFFLINE", "1"};
    testsupport::ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    testsupport::ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    testsupport::ScopedEnv snapshot{"TARVEX_LAUNCHER_SNAPSHOT", std::nullopt};
    testsupport::ScopedEnv noCache{"TARVEX_LAUNCHER_TEST_NO_PAGE_CACHE", std::nullopt};
    bl::HubOptions options;
    bl::HubWindow hub;
};

// Each screen, once it stands still, is shown from the cache as it is drawn
// directly: the flower and the suns turning in their places, under a toast
// or a question as they lie in the frame.
TEST_F(HubPageCache, ShowsThePageAsDrawnDirectly) {
    struct Case {
        const char* name;
        bool hovered;
        bool toast;
        bool question;
    };
    const Case cases[] = {
        {"untouched", false, false, false},
        {"hovered", true, false, false},
        {"hovered-toast", true, true, false},
        {"question", false, false, true},
    };
    hub.impl().frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hover(c.hovered);
        if (c.toast) page().showToast("Install Brimel first: use the Install button below its card.");
        bl::HubWindow::Impl& d = hub.impl();
        d.overlay = c.question ? bl::kOverlayModal : bl::kOverlayNone;
        d.modalTitle = "Shortcuts";
        d.modalMessage = "Start Project Quillfen from your desktop or the Start menu, without opening its folder.";
        d.modalButton0 = "OK";
        const float target = c.hovered ? 1.0f : 0.0f;
        ASSERT_TRUE(framesUntilCached([&] { return std::abs(page().cardHover - target) < 1e-4f; }))
            << "the cache never showed";
        expectCachedAsDirect(c.name);
    }
}

// Whatever the frame shows changes with the page, the scale, the size or the
// overlay, and the cache follows: a frame from it is the new screen, not the
// one it held before.
TEST_F(HubPageCache, FollowsWhatTheFrameShows) {
    struct Change {
        const char* name;
        std::function<void(bl::HubWindow::Impl&)> apply;
    };
    const Change changes[] = {
        {"tab", [](bl::HubWindow::Impl& d) { d.page->tab = 2; }},
        {"scale", [](bl::HubWindow::Impl& d) { d.setScale(1.25f); }},
        {"size", [](bl::HubWindow::Impl& d) { SDL_SetWindowSize(d.window, 1000, 740); }},
        {"question",
         [](bl::HubWindow::Impl& d) {
             d.overlay = bl::kOverlayModal;
             d.modalTitle = "Shortcuts";
             d.modalMessage = "Start Project Quillfen from your desktop.";
             d.modalButton0 = "OK";
         }},
    };
    hub.impl().frame();
    hover(true);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ASSERT_TRUE(framesUntilCached()) << "the cache never showed";
        const Picture before = render(false);
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(hub.impl().window, &width, &height);
        change.apply(hub.impl());
        // The window takes its new size when the X server has it.
        for (int i = 0; i < kMostFramesToSettle && change.name == std::string("size"); ++i) {
            int w = 0;
            int h = 0;
            SDL_GL_GetDrawableSize(hub.impl().window, &w, &h);
            if (w != width || h != height) break;
            hub.impl().frame();
        }
        ASSERT_TRUE(framesUntilCached()) << "the cache never showed again";
        const Picture after = expectCachedAsDirect(std::string("after-") + change.name);
        EXPECT_GT(compare(before, after, kVisibleStep).beyond, kVisiblePixels) << "the change showed nothing";
    }
}

}  // namespace
