// The hub page's layers that stand still over the moving cover: the shade
// (when there is a cover) and the glow around the card. Software OpenGL pays
// for every window area it shades each frame, so `StillLayers` draws them
// once into a texture of the frame's pixel size (colours premultiplied by
// alpha, as blending into a cleared texture leaves them) and each frame
// shows that texture as one quad, or hands it to the cover's own pass
// (ui/gl_cover_pass.h). The texture is made again when the pixel
// size or the scale changes. Where the driver has no framebuffer objects the
// layers are drawn directly each frame.
//
// Software OpenGL takes longer to shade the layers into the texture than the
// rest of the first frame, so the opening computes them with
// `computeStillLayers` on a thread of its own while the window and the driver
// start, and hands the pixels to `adopt`: the first frame of that size only
// uploads them.
//
// `computeStillLayers` is plain computation and runs on any thread; the rest
// runs on the main thread, with the hub's GL context current and Dear ImGui's
// frame begun (the layers draw with its font texture's white texel).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace brimel::launcher {

// The layers' texture as computed on the CPU: premultiplied RGBA8, rows
// bottom up as a framebuffer holds them, for a frame of `size` points at
// `scale` pixels a point drawn with anti-aliased fills whose fringe is
// `fringeScale` points wide.
struct StillPixels {
    ImVec2 size;
    float scale = 0.0f;
    float fringeScale = 0.0f;
    bool withShade = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// What the draw list's renderer leaves in a cleared texture when it draws
// the layers (within a step or two of 8-bit blending at disc edges).
StillPixels computeStillLayers(ImVec2 size, float scale, bool withShade, float fringeScale);

// The layers as shapes on `list`: the shade only when `withShade`, then the
// six glow discs.
void addStillLayers(ImDrawList* list, ImVec2 size, bool withShade);

// Renders `list` alone, as a frame of `size` points at `scale` pixels a
// point, into the bound framebuffer.
void renderDrawList(ImDrawList& list, ImVec2 size, float scale);
// Renders `count` lists in order, likewise.
void renderDrawLists(ImDrawList* const* lists, int count, ImVec2 size, float scale);

class StillLayers {
public:
    StillLayers() = default;
    ~StillLayers();
    StillLayers(const StillLayers&) = delete;
    StillLayers& operator=(const StillLayers&) = delete;

    // Adds the layers for a frame of `size` points at `scale` pixels a point
    // to `list`, as the cached texture when it can be made.
    void draw(ImDrawList* list, ImVec2 size, float scale, bool withShade);

    // Makes the cached texture for a frame of `size` points at `scale` (drawn
    // as `like` draws) unless it is already made; false when it cannot be.
    bool prepare(const ImDrawList& like, ImVec2 size, float scale, bool withShade);

    // Deletes the texture (and its framebuffer); the next draw makes it again.
    void release();

    // Pixels to upload in place of drawing the layers when a frame of their
    // size, scale, shade and fringe next needs the texture.
    void adopt(StillPixels pixels);

    // The GL name of the cached texture; 0 when the layers are drawn directly.
    unsigned int texture() const { return texture_; }

private:
    bool render(const ImDrawList& like, ImVec2 size, float scale, bool withShade);
    bool uploadAdopted(const ImDrawList& like, ImVec2 size, float scale, bool withShade);

    unsigned int framebuffer_ = 0;
    unsigned int texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    float scale_ = 0.0f;
    bool withShade_ = false;
    bool unavailable_ = false;
    StillPixels adopted_;
};

}  // namespace brimel::launcher
