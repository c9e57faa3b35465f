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
// Main thread, with the hub's GL context current and Dear ImGui's frame
// begun (the layers draw with its font texture's white texel).
#pragma once

#include <imgui.h>

namespace brimel::launcher {

// The layers as shapes on `list`: the shade only when `withShade`, then the
// six glow discs.
void addStillLayers(ImDrawList* list, ImVec2 size, bool withShade);

// Renders `list` alone, as a frame of `size` points at `scale` pixels a
// point, into the bound framebuffer.
void renderDrawList(ImDrawList& list, ImVec2 size, float scale);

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

    // The GL name of the cached texture; 0 when the layers are drawn directly.
    unsigned int texture() const { return texture_; }

private:
    bool render(const ImDrawList& like, ImVec2 size, float scale, bool withShade);

    unsigned int framebuffer_ = 0;
    unsigned int texture_ = 0;
    int width_ = 0;
    int height_ = 0;
    float scale_ = 0.0f;
    bool withShade_ = false;
    bool unavailable_ = false;
};

}  // namespace brimel::launcher
