#include "ui/hub_still_layers.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>

#include <cmath>
#include <cstdint>

#include "ui/gl_framebuffers.h"
#include "ui/hub_widgets.h"

namespace brimel::launcher {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kGlowDiscs = 6;
constexpr int kGlowSegments = 64;
constexpr float kGlowRadiusPerDisc = 0.09f;  // of the window's height
const ImVec4 kGlowColour{0.36f, 0.76f, 0.34f, 1.0f};
constexpr float kGlowAlpha = 0.025f;

// A filled disc as a fan around its centre (no long thin triangles across
// it), with the draw list's anti-aliased fringe where it has one: the same
// edge as the draw list's own filled circle of `segments` sides.
void addDisc(ImDrawList* list, ImVec2 centre, float radius, ImU32 fill, int segments) {
    const bool smooth = (list->Flags & ImDrawListFlags_AntiAliasedFill) != 0;
    // The fringe straddles the edge; at a corner it is pushed out along the
    // corner's bisector, as the draw list's own convex fill does.
    const float half = smooth ? 0.5f * list->_FringeScale / std::cos(kPi / static_cast<float>(segments)) : 0.0f;
    const int perCorner = smooth ? 2 : 1;
    const ImU32 clear = fill & ~IM_COL32_A_MASK;
    const ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    list->PrimReserve(segments * 3 + (smooth ? segments * 6 : 0), 1 + segments * perCorner);
    const unsigned int first = list->_VtxCurrentIdx;
    list->PrimWriteVtx(centre, uv, fill);
    for (int i = 0; i < segments; ++i) {
        const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
        const ImVec2 d{std::cos(a), std::sin(a)};
        list->PrimWriteVtx({centre.x + d.x * (radius - half), centre.y + d.y * (radius - half)}, uv, fill);
        if (smooth) list->PrimWriteVtx({centre.x + d.x * (radius + half), centre.y + d.y * (radius + half)}, uv, clear);
    }
    auto inner = [&](int i) { return static_cast<ImDrawIdx>(first + 1 + static_cast<unsigned int>(i * perCorner)); };
    for (int i = 0; i < segments; ++i) {
        const int j = (i + 1) % segments;
        list->PrimWriteIdx(static_cast<ImDrawIdx>(first));
        list->PrimWriteIdx(inner(i));
        list->PrimWriteIdx(inner(j));
        if (smooth) {
            const ImDrawIdx outerI = static_cast<ImDrawIdx>(inner(i) + 1);
            const ImDrawIdx outerJ = static_cast<ImDrawIdx>(inner(j) + 1);
            list->PrimWriteIdx(inner(i));
            list->PrimWriteIdx(outerI);
            list->PrimWriteIdx(outerJ);
            list->PrimWriteIdx(inner(i));
            list->PrimWriteIdx(outerJ);
            list->PrimWriteIdx(inner(j));
        }
    }
}

// The cached texture holds premultiplied colours.
void usePremultipliedBlending(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace

void addStillLayers(ImDrawList* list, ImVec2 size, bool withShade) {
    if (withShade) {
        list->AddRectFilledMultiColor({0, 0}, size, IM_COL32(6, 30, 10, 165), IM_COL32(6, 30, 10, 165),
                                      IM_COL32(14, 54, 20, 195), IM_COL32(14, 54, 20, 195));
    }
    for (int n = kGlowDiscs; n >= 1; --n) {
        addDisc(list, {0.5f * size.x, 0.55f * size.y}, kGlowRadiusPerDisc * size.y * static_cast<float>(n),
                colour(kGlowColour, kGlowAlpha), kGlowSegments);
    }
}

void renderDrawList(ImDrawList& list, ImVec2 size, float scale) {
    ImDrawList* lists[] = {&list};
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list.VtxBuffer.Size;
    data.TotalIdxCount = list.IdxBuffer.Size;
    data.DisplayPos = {0, 0};
    data.DisplaySize = size;
    data.FramebufferScale = {scale, scale};
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

StillLayers::~StillLayers() { release(); }

void StillLayers::release() {
    deleteTextureFramebuffer(framebuffer_, texture_);
    width_ = height_ = 0;
}

bool StillLayers::prepare(const ImDrawList& like, ImVec2 size, float scale, bool withShade) {
    const int width = static_cast<int>(size.x * scale);
    const int height = static_cast<int>(size.y * scale);
    const bool stale = texture_ == 0 || width != width_ || height != height_ || scale != scale_ ||
                       withShade != withShade_;
    if (stale && !unavailable_ && width >= 1 && height >= 1) {
        release();
        if (render(like, size, scale, withShade)) {
            width_ = width;
            height_ = height;
            scale_ = scale;
            withShade_ = withShade;
        } else {
            release();
            unavailable_ = true;
        }
    }
    return texture_ != 0 && width == width_ && height == height_;
}

void StillLayers::draw(ImDrawList* list, ImVec2 size, float scale, bool withShade) {
    if (!prepare(*list, size, scale, withShade)) {
        addStillLayers(list, size, withShade);
        return;
    }
    list->AddCallback(usePremultipliedBlending, nullptr);
    // Texture rows run bottom up.
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture_)), {0, 0}, size, {0, 1},
                   {1, 0});
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

bool StillLayers::render(const ImDrawList& like, ImVec2 size, float scale, bool withShade) {
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(kGlFramebufferBinding, &previous);
    if (!makeTextureFramebuffer(static_cast<int>(size.x * scale), static_cast<int>(size.y * scale), framebuffer_,
                                texture_)) {
        return false;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    // Drawn as the frame would draw them: same flags, fringe and projection.
    ImDrawList layers(ImGui::GetDrawListSharedData());
    layers._ResetForNewFrame();
    layers.Flags = like.Flags;
    layers._FringeScale = like._FringeScale;
    layers.PushTextureID(ImGui::GetIO().Fonts->TexID);
    layers.PushClipRect({0, 0}, size);
    addStillLayers(&layers, size, withShade);
    renderDrawList(layers, size, scale);
    framebufferCalls().bind(kGlFramebuffer, static_cast<unsigned int>(previous));
    return glGetError() == GL_NO_ERROR;
}

}  // namespace brimel::launcher
