// The one-pass cover against the layers it replaces, and the still layers
// computed on the CPU against the same layers drawn, off-screen in a real
// hub's GL context under Xvfb with the software rasteriser.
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
#include "ui/hub_page.h"
#include "ui/hub_still_layers.h"
#include "ui/hub_window.h"

namespace {

namespace bl = brimel::launcher;

// The pass against the layers: blending in 8 bits between layers against one
// rounding at the end.
constexpr int kPassTolerance = 1;
// The still layers computed on the CPU against the drawn ones: a step or two
// of 8-bit blending at disc edges.
constexpr int kLayersTolerance = 3;

// Random colours; with `transparent`, a quarter of the texels are transparent
// black (as a CMPR block's fourth colour in its transparent mode) and a
// quarter partly transparent.
bl::Texture randomPicture(int width, int height, unsigned int seed, bool transparent = false) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) pixels[i + c] = static_cast<std::uint8_t>(random() & 0xFF);
        pixels[i + 3] = 255;
        if (!transparent) continue;
        switch (random() % 4) {
            case 0:
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, std::uint8_t{0});
                break;
            case 1:
                pixels[i + 3] = static_cast<std::uint8_t>(random() & 0xFF);
                break;
            default:
                break;
        }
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
    // into a framebuffer of its pixel size cleared to `clear`, and reads it
    // back (RGBA, rows bottom up).
    std::vector<std::uint8_t> render(ImVec2 size, float scale, const std::function<void(ImDrawList*)>& fill,
                                     float fringeScale = 0.0f, ImVec4 clear = {0, 0, 0, 1}) {
        const int width = static_cast<int>(size.x * scale);
        const int height = static_cast<int>(size.y * scale);
        unsigned int framebuffer = 0;
        unsigned int texture = 0;
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height) * 4);
        if (!bl::makeTextureFramebuffer(width, height, framebuffer, texture)) {
            ADD_FAILURE() << "no framebuffer objects";
            return rgba;
        }
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImDrawList list(ImGui::GetDrawListSharedData());
        list._ResetForNewFrame();
        list.Flags = ImGui::GetBackgroundDrawList()->Flags;
        list._FringeScale = fringeScale > 0.0f ? fringeScale : 1.0f / scale;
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

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance,
                   std::size_t channels = 3) {
    Difference d;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i += 4) {
        int pixel = 0;
        for (std::size_t c = 0; c < channels; ++c) pixel = std::max(pixel, std::abs(a[i + c] - b[i + c]));
        d.largest = std::max(d.largest, pixel);
        d.beyond += pixel > tolerance;
    }
    return d;
}

// The pass shows what the backdrop, the cover, the next picture fading in
// over it and the still layers' texture over all show when drawn one by one
// as the hub page draws them (the backdrop left out under an opaque cover):
// at every scale, zoomed and panned, with and without the next picture, with
// opaque pictures and with pictures that have transparent texels.
TEST_F(HubCoverPass, ComposesAsTheLayersDrawnOneByOne) {
    bl::Texture opaque[] = {randomPicture(64, 48, 1), randomPicture(40, 30, 2)};
    bl::Texture transparent[] = {randomPicture(64, 48, 3, true), randomPicture(40, 30, 4, true)};
    ASSERT_TRUE(opaque[0].opaque && opaque[1].opaque);
    ASSERT_FALSE(transparent[0].opaque || transparent[1].opaque);
    bl::CoverPass pass;
    ASSERT_TRUE(pass.ready());
    struct Case {
        ImVec2 size;
        float scale;
        ImVec2 coverMin, coverMax, nextMin, nextMax;
        int nextAlpha;
        bool coverOpaque;
        bool nextOpaque;
    };
    const Case cases[] = {
        {{320, 200}, 1.0f, {0, 0}, {1, 1}, {0, 0}, {1, 1}, 0, true, true},
        {{320, 200}, 1.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 128, true, true},
        {{300, 180}, 1.0f, {0.0f, 0.2f}, {0.9f, 0.75f}, {0.05f, 0.0f}, {1.0f, 0.8f}, 3, true, true},
        {{160, 100}, 2.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 250, true, true},
        {{200, 150}, 1.5f, {0.3f, 0.3f}, {0.7f, 0.6f}, {0, 0}, {1, 1}, 0, true, true},
        {{320, 200}, 1.0f, {0, 0}, {1, 1}, {0, 0}, {1, 1}, 0, false, false},
        {{320, 200}, 1.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 128, false, false},
        {{300, 180}, 1.0f, {0.0f, 0.2f}, {0.9f, 0.75f}, {0.05f, 0.0f}, {1.0f, 0.8f}, 77, false, true},
        {{300, 180}, 1.0f, {0.0f, 0.2f}, {0.9f, 0.75f}, {0.05f, 0.0f}, {1.0f, 0.8f}, 191, true, false},
        {{160, 100}, 2.0f, {0.1f, 0.05f}, {0.8f, 0.9f}, {0.2f, 0.1f}, {0.95f, 0.7f}, 250, false, false},
        {{200, 150}, 1.5f, {0.3f, 0.3f}, {0.7f, 0.6f}, {0, 0}, {1, 1}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size.x) + "x" + std::to_string(c.size.y) + " at " +
                     std::to_string(c.scale) + ", next at " + std::to_string(c.nextAlpha) +
                     (c.coverOpaque ? ", opaque cover" : ", transparent cover") +
                     (c.nextOpaque ? ", opaque next" : ", transparent next"));
        bl::StillLayers still;
        const bl::Texture& cover = c.coverOpaque ? opaque[0] : transparent[0];
        const bl::Texture& next = c.nextOpaque ? opaque[1] : transparent[1];
        const bl::CoverSample first{cover.id, c.coverMin, c.coverMax};
        const bl::CoverSample second{next.id, c.nextMin, c.nextMax};
        const std::vector<std::uint8_t> layered = render(c.size, c.scale, [&](ImDrawList* list) {
            if (!cover.opaque) bl::addHubBackdrop(list, c.size);
            list->AddImage(textureId(cover.id), {0, 0}, c.size, c.coverMin, c.coverMax);
            if (c.nextAlpha > 0) {
                list->AddImage(textureId(next.id), {0, 0}, c.size, c.nextMin, c.nextMax,
                               IM_COL32(255, 255, 255, c.nextAlpha));
            }
            still.draw(list, c.size, c.scale, true);
        });
        ASSERT_NE(still.texture(), 0u);
        // Over a framebuffer the layers never see: the hub draws the pass
        // without clearing the frame first, so every pixel must be its own.
        const std::vector<std::uint8_t> composed = render(
            c.size, c.scale,
            [&](ImDrawList* list) {
                ASSERT_TRUE(still.prepare(*list, c.size, c.scale, true));
                pass.add(list, bl::kHubBackdrop, first, second, c.nextAlpha, still.texture());
            },
            0.0f, {1, 0, 1, 1});
        const Difference d = compare(layered, composed, kPassTolerance);
        EXPECT_EQ(d.beyond, 0u) << "largest difference " << d.largest;
        // The pictures show through the layers: most pixels differ from the
        // layers over black.
        const std::vector<std::uint8_t> layersOnly =
            render(c.size, c.scale, [&](ImDrawList* list) { still.draw(list, c.size, c.scale, true); });
        EXPECT_GT(compare(layersOnly, composed, kLayersTolerance).beyond, composed.size() / 4 / 2);
    }
    for (bl::Texture* pictures : {opaque, transparent}) {
        for (int i = 0; i < 2; ++i) bl::deleteTexture(pictures[i]);
    }
}

// The still layers computed on the CPU are the texture the renderer draws,
// alpha included (the pass and the quad read it as premultiplied): with and
// without the shade, at the hub's sizes and scales and with both fringes a
// frame's draw list can have.
TEST_F(HubCoverPass, ComputedStillLayersAreTheDrawnOnes) {
    struct Case {
        ImVec2 size;
        float scale;
        float fringeScale;
        bool withShade;
    };
    const Case cases[] = {
        {{1180.25f, 780.25f}, 1.0f, 1.0f, true},  {{1180.25f, 780.25f}, 1.0f, 1.0f, false},
        {{960.2f, 720.2f}, 1.25f, 1.0f, true},    {{590.125f, 390.125f}, 2.0f, 0.5f, true},
        {{300.5f, 181.0f}, 1.5f, 1.0f, false},    {{1280.0f, 800.0f}, 0.75f, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size.x) + "x" + std::to_string(c.size.y) + " at " +
                     std::to_string(c.scale) + ", fringe " + std::to_string(c.fringeScale) +
                     (c.withShade ? ", shade" : ", no shade"));
        const std::vector<std::uint8_t> drawn = render(
            c.size, c.scale, [&](ImDrawList* list) { bl::addStillLayers(list, c.size, c.withShade); },
            c.fringeScale, {0, 0, 0, 0});
        const bl::StillPixels computed = bl::computeStillLayers(c.size, c.scale, c.withShade, c.fringeScale);
        ASSERT_EQ(computed.width, static_cast<int>(c.size.x * c.scale));
        ASSERT_EQ(computed.height, static_cast<int>(c.size.y * c.scale));
        ASSERT_EQ(computed.rgba.size(), drawn.size());
        const Difference d = compare(drawn, computed.rgba, kLayersTolerance, 4);
        EXPECT_EQ(d.beyond, 0u) << "largest difference " << d.largest;
    }
}

std::vector<std::uint8_t> textureTexels(unsigned int texture, int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height) * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Pixels handed over for the first frame make its texture only when that
// frame has their size, scale, shade and fringe; any other frame draws its
// own, so a window resized before it showed gets its layers, not stale ones.
TEST_F(HubCoverPass, AdoptedStillPixelsServeOnlyTheFrameTheyWereMadeFor) {
    const ImVec2 size{400.25f, 300.25f};
    const float scale = 1.0f;
    ImDrawList like(ImGui::GetDrawListSharedData());
    like._ResetForNewFrame();
    like.Flags = ImGui::GetBackgroundDrawList()->Flags;
    like._FringeScale = 1.0f;
    const std::vector<std::uint8_t> drawn = render(
        size, scale, [&](ImDrawList* list) { bl::addStillLayers(list, size, true); }, 1.0f, {0, 0, 0, 0});

    struct Case {
        const char* name;
        bl::StillPixels pixels;
    };
    // Marked pixels show whether the texture came from them.
    auto marked = [](bl::StillPixels pixels) {
        for (std::uint8_t& byte : pixels.rgba) byte = static_cast<std::uint8_t>(byte ^ 0x80);
        return pixels;
    };
    const Case others[] = {
        {"another size", marked(bl::computeStillLayers({size.x + 1, size.y}, scale, true, 1.0f))},
        {"another scale", marked(bl::computeStillLayers({size.x / 2, size.y / 2}, 2.0f, true, 1.0f))},
        {"without the shade", marked(bl::computeStillLayers(size, scale, false, 1.0f))},
        {"another fringe", marked(bl::computeStillLayers(size, scale, true, 0.5f))},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        bl::StillLayers still;
        still.adopt(c.pixels);
        ASSERT_TRUE(still.prepare(like, size, scale, true));
        const std::vector<std::uint8_t> texels = textureTexels(still.texture(), 400, 300);
        EXPECT_EQ(compare(drawn, texels, kLayersTolerance, 4).beyond, 0u);
    }
    // The matching pixels are the texture as they are: marked, it shows them.
    bl::StillLayers still;
    const bl::StillPixels matching = marked(bl::computeStillLayers(size, scale, true, 1.0f));
    still.adopt(matching);
    ASSERT_TRUE(still.prepare(like, size, scale, true));
    EXPECT_EQ(textureTexels(still.texture(), 400, 300), matching.rgba);
    // Once used they are gone: the next size draws its own layers.
    const ImVec2 wider{size.x + 20, size.y};
    ASSERT_TRUE(still.prepare(like, wider, scale, true));
    const std::vector<std::uint8_t> widerDrawn = render(
        wider, scale, [&](ImDrawList* list) { bl::addStillLayers(list, wider, true); }, 1.0f, {0, 0, 0, 0});
    EXPECT_EQ(compare(widerDrawn, textureTexels(still.texture(), 420, 300), kLayersTolerance, 4).beyond, 0u);
}

}  // namespace
