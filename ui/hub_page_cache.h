// The hub's widgets kept with the still layers. The cover under the page
// moves every frame, but the widgets over it (the banner, the tabs, the card,
// the buttons, the texts, an overlay) rarely change, and software OpenGL pays
// for every blended pixel of them each frame. `PageCache` keeps them, blended
// over the still layers, in a texture of the frame's size (premultiplied
// colours, 16-bit floating point so that the blending in it loses nothing
// the frame would keep), which the cover's one pass (ui/gl_cover_pass.h)
// shows in place of the still layers' own texture.
//
// The texture is drawn again only when what the frame's draw lists hold
// changes (vertices, indices, commands, textures, clip rects), or its size,
// scale or still layers do; a frame whose lists changed since the previous
// one is drawn directly, as it would be without the cache, so that a widget
// that changes every frame costs no more than before. Shapes that move every
// frame (the card's flower, its suns, the release notice's glow) are marked
// by the page with the area they stay in: the texture holds only the still
// layers there, and each frame draws every list again inside those areas,
// in the lists' own order, so that what lies over or under them is as
// without the cache.
//
// Main thread, with the hub's GL context current and Dear ImGui's context
// alive.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace brimel::launcher {

class CoverPass;

class PageCache {
public:
    PageCache() = default;
    ~PageCache();
    PageCache(const PageCache&) = delete;
    PageCache& operator=(const PageCache&) = delete;

    // Forgets the moving shapes of the previous frame; before the page draws.
    void beginFrame() { moving_.clear(); }

    // The shapes added to `list` since it held `firstVertex` vertices move
    // from frame to frame and stay inside min..max (points).
    void addMoving(const ImDrawList* list, int firstVertex, ImVec2 min, ImVec2 max);

    // Renders the frame's `data` into the bound framebuffer. Its first list
    // holds `pass` (the cover under everything, showing `stillTexture`);
    // with `allowed` the other lists come from the cache when they are what
    // they were in the previous frame. Anything else is rendered as it is.
    void render(ImDrawData& data, CoverPass& pass, unsigned int stillTexture, bool allowed);

    // The last `render` showed the cached texture.
    bool lastFrameCached() const { return cachedLast_; }

    // Deletes the texture; the next frame that can use it makes it again.
    void release();

    // A box of pixels, columns x0..x1 and rows y0..y1 (bottom up, as OpenGL
    // counts them), ends excluded.
    struct PixelBox {
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };

private:
    struct Moving {
        const ImDrawList* list = nullptr;
        int first = 0;
        int end = 0;
        ImVec2 min;
        ImVec2 max;
    };

    std::uint64_t signature(const ImDrawData& data, unsigned int stillTexture,
                            const std::vector<PixelBox>& areas) const;
    // The frame's lists (all but the first) with each command cut into one
    // for each area it reaches: the area's pixels alone, and only the
    // triangles that can touch them.
    std::vector<ImDrawList*> insideAreas(const ImDrawData& data, const std::vector<PixelBox>& areas, int height);
    bool build(ImDrawData& data, unsigned int stillTexture, int width, int height,
               const std::vector<PixelBox>& areas);

    std::vector<Moving> moving_;
    std::vector<std::unique_ptr<ImDrawList>> again_;
    unsigned int framebuffer_ = 0;
    unsigned int texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool unavailable_ = false;
    bool cachedLast_ = false;
    std::uint64_t lastSignature_ = 0;
    std::uint64_t cacheSignature_ = 0;
};

}  // namespace brimel::launcher
