// The hub's backdrop, cover pictures and the still layers over them, composed
// in one fragment pass. Software OpenGL pays for every window area it shades,
// and drawing the backdrop, the cover, the next picture while one fades into
// the next, and then blending the still layers' texture over them shades the
// window up to four times; `CoverPass` computes the backdrop's gradient,
// samples the pictures and the still layers' texture (premultiplied colours)
// in one small GLSL 130 program and writes the composite without blending.
//
// Pictures with transparent texels are composed as the layers would show
// them: each picture lies over what is beneath it by its texels' alpha, the
// backdrop at the bottom. `ready()` says whether the program could be made;
// where shaders are missing the caller keeps drawing the layers one by one.
//
// Main thread, with the hub's GL context current while drawing and when the
// pass is destroyed.
#pragma once

#include <imgui.h>

namespace brimel::launcher {

// One picture over the whole window: its GL texture and the texture
// coordinates at the window's top-left and bottom-right corners.
struct CoverSample {
    unsigned int texture = 0;
    ImVec2 uvMin;
    ImVec2 uvMax;
};

// A vertical gradient over the whole window, from `top` to `bottom` (opaque
// colours; their alpha is not read).
struct CoverBackdrop {
    ImU32 top = 0;
    ImU32 bottom = 0;
};

class CoverPass {
public:
    CoverPass() = default;
    ~CoverPass();
    CoverPass(const CoverPass&) = delete;
    CoverPass& operator=(const CoverPass&) = delete;

    // Makes the programs at the first call; false (and false from then on)
    // when the driver cannot.
    bool ready();

    // Adds the pass to `list`: `backdrop`, `cover` blended over it, then
    // `next` at `nextAlpha` (0 to 255; 0 leaves it out) blended over both,
    // then `stillTexture` over all. It writes every pixel of the viewport,
    // opaque, and reads none: nothing drawn or cleared before it shows. The
    // draw list's own render state is set again after it.
    void add(ImDrawList* list, const CoverBackdrop& backdrop, const CoverSample& cover, const CoverSample& next,
             int nextAlpha, unsigned int stillTexture);

    // The texture the pass added last shows over the pictures in place of
    // its still texture, when the draw list is rendered (a texture of the
    // same size and kind: premultiplied colours, rows bottom up).
    void setStillTexture(unsigned int texture) { still_ = texture; }

    // Deletes the programs; the next `ready()` makes them again.
    void release();

private:
    static void run(const ImDrawList* list, const ImDrawCmd* command);

    // A program and its uniforms' locations (-1 where the compiler left one out).
    struct Program {
        unsigned int name = 0;
        int coverUv = -1;
        int nextUv = -1;
        int nextAlpha = -1;
        int backdropTop = -1;
        int backdropBottom = -1;
    };
    // Without and with the next picture.
    Program programs_[2];
    unsigned int vertexArray_ = 0;
    bool unavailable_ = false;
    // What this frame's pass draws, read back when the draw list is rendered.
    CoverBackdrop backdrop_;
    CoverSample cover_;
    CoverSample next_;
    float alpha_ = 0.0f;
    unsigned int still_ = 0;
};

}  // namespace brimel::launcher
