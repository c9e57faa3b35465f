// The one-pass cover against the layers it replaces, drawn off-screen in a
// real hub's GL context under Xvfb with the software rasteriser.
#include "ui/gl_cover_pass.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_display.h"
#include "ui/gl_framebuffers.h"
#include "ui/hub_artwork.h"
#include "ui/hub_still_layers.h"
#include "ui/hub_window.h"

namespace {

namespace bl = brimel::launcher;

// Blending in 8 bits between layers against one rounding at the end.
constexpr int kTolerance = 3;

bl::Texture randomPicture(int width, int height, unsigned int seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height) * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random() & 0xFF);
    }
    return bl::uploadTexture(pixels, width, height, 0);
}

ImTextureID textureId(unsigned int texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

class HubCoverPass : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.ok());
        std::string error;
        ASSERT_TRUE(hub.open(options, error)) << error;
        hub.impl().frame();
    }

    // Renders what `fill` adds to a draw list of `size` points at `scale`
    // into a framebuffer of its pixel size, and reads it back (RGBA, rows bottom up).
    std::vector<std::uint8_t> render(ImVec2 size, float scale, const std::function<void(ImDrawList*)>& fill) {
        const int width = static_cast<int>(size.x * scale);
        const int height = static_cast<int>(size.y * scale);
        unsigned int framebuffer = 0;
        unsigned int texture = 0;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height) * 4);
        if (!bl::makeTextureFramebuffer(width, height, framebuffer, texture)) {
            ADD_FAILURE() << "no framebuffer objects";
            return rgba;
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.Flags = ImGui::GetBackgroundDrawList()->Flags;
        list._FringeScale = 1.0f / scale;
        list.PushTextureID(ImGui::GetIO().Fonts->TexID);
        list.PushClipRect({0, 0}, size);
        fill(&list);
        bl::renderDrawList(list, size, scale);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        bl::framebufferCalls().bind(bl::kGlFramebuffer, 0);
        bl::deleteTextureFramebuffer(framebuffer, texture);
        return rgba;
    }

    testsupport::XvfbDisplay display;
    testsupport::TempDir home;
    // Opening cleans folders in the cache: the test's own, never the user's.
    testsupport::ScopedEnv homeVar{"HOME", home.path().string()};
    testsupport::ScopedEnv displayVar{"DISPLAY", display.name()};
    testsupport::ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    testsupport::ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    testsupport::ScopedEnv snapshot{"TARVEX_LAUNCHER_SNAPSHOT", std::nullopt};
    bl::HubOptions options;
    bl::HubWindow hub;
};

// Largest difference of a colour channel, and how many pixels differ beyond
// the tolerance.
struct Difference {
    int largest = 0;
    std::size_t beyond = 0;
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    Difference d;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i += 4) {
        int pixel = 0;
        for (std::size_t c = 0; c < 3; ++c) pixel = std::max(pixel, std::abs(a[i + c] - b[i + c]));
        d.largest = std::max(d.largest, pixel);
        d.beyond += pixel > kTolerance;
    }
    return d;
}

// The pass shows what the cover, the next picture fading in over it and the
// still layers' texture over both show when drawn one by one: at every scale,
// zoomed and panned, with and without the next picture.
TEST_F(HubCoverPass, ComposesAsTheLayersDrawnOneByOne) {
    bl::Texture cover = randomPicture(64, 48, 1);
    bl::Texture next = randomPicture(40, 30, 2);
    ASSERT_TRUE(cover.opaque && next.opaque);
    bl::CoverPass pass;
    ASSERT_TRUE(pass.ready());
    struct Case {
        ImVec2 size;
        float scale;
        ImVec2 coverMin, coverMax, nextMin, nextMax;
        int nextAlpha;
    };
    const Case cases[] = {
        {{320, 200}, 1.0f, {0, 0}, {1, 1}, {0, 0}, {1, 1}, 0},
        {{320, 200}, 1.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 128},
        {{300, 180}, 1.0f, {0.0f, 0.2f}, {0.9f, 0.75f}, {0.05f, 0.0f}, {1.0f, 0.8f}, 3},
        {{160, 100}, 2.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 250},
        {{200, 150}, 1.5f, {0.3f, 0.3f}, {0.7f, 0.6f}, {0, 0}, {1, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size.x) + "x" + std::to_string(c.size.y) + " at " +
                     std::to_string(c.scale) + ", next at " + std::to_string(c.nextAlpha));
        bl::StillLayers still;
        const bl::CoverSample first{cover.id, c.coverMin, c.coverMax};
        const bl::CoverSample second{next.id, c.nextMin, c.nextMax};
        const std::vector<std::uint8_t> layered = render(c.size, c.scale, [&](ImDrawList* list) {
            list->AddImage(textureId(cover.id), {0, 0}, c.size, c.coverMin, c.coverMax);
            if (c.nextAlpha > 0) {
                list->AddImage(textureId(next.id), {0, 0}, c.size, c.nextMin, c.nextMax,
                               IM_COL32(255, 255, 255, c.nextAlpha));
            }
            still.draw(list, c.size, c.scale, true);
        });
        ASSERT_NE(still.texture(), 0u);
        const std::vector<std::uint8_t> composed = render(c.size, c.scale, [&](ImDrawList* list) {
            ASSERT_TRUE(still.prepare(*list, c.size, c.scale, true));
            pass.add(list, first, second, c.nextAlpha, still.texture());
        });
        const Difference d = compare(layered, composed);
        EXPECT_EQ(d.beyond, 0u) << "largest difference " << d.largest;
        // The pictures show through the layers: most pixels differ from the
        // layers over black.
        const std::vector<std::uint8_t> layersOnly =
            render(c.size, c.scale, [&](ImDrawList* list) { still.draw(list, c.size, c.scale, true); });
        EXPECT_GT(compare(layersOnly, composed).beyond, composed.size() / 4 / 2);
    }
    bl::deleteTexture(cover);
    bl::deleteTexture(next);
}

}  // namespace
