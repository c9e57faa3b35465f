#include "ui/hub_still_layers.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
// The shade's gradient, from the window's top edge to its bottom edge.
constexpr ImU32 kShadeTop = IM_COL32(6, 30, 10, 165);
constexpr ImU32 kShadeBottom = IM_COL32(14, 54, 20, 195);
// The glow discs' centre, as parts of the window's width and height.
constexpr float kGlowCentreX = 0.5f;
constexpr float kGlowCentreY = 0.55f;
constexpr int kChannels = 4;
constexpr int kFullByte = 255;
// A disc's sides between 0 and 45 degrees: the disc is symmetric about both
// axes and the diagonal, so a point folded into that eighth meets one of them.
constexpr int kSidesPerEighth = kGlowSegments / 8;
static_assert(kGlowSegments % 8 == 0, "the folding into an eighth needs a multiple of eight sides");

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

// The rounded a * b / 255 of two 8-bit values, as the blender computes it.
int times8(int a, int b) {
    const int v = a * b + 128;
    return (v + (v >> 8)) >> 8;
}

// Blends `rgb` at 8-bit `alpha` over the texel `dst` as the draw list's
// renderer does: colour by source alpha, alpha by one, the texel by one
// minus source alpha.
void blendOver(std::uint8_t* dst, const std::uint8_t* rgb, int alpha) {
    const int keep = kFullByte - alpha;
    for (int c = 0; c < 3; ++c) {
        dst[c] = static_cast<std::uint8_t>(std::min(kFullByte, times8(rgb[c], alpha) + times8(dst[c], keep)));
    }
    dst[3] = static_cast<std::uint8_t>(std::min(kFullByte, alpha + times8(dst[3], keep)));
}

int channel(ImU32 colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); }

// The cached texture holds premultiplied colours.
void usePremultipliedBlending(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

}  // namespace

void addStillLayers(ImDrawList* list, ImVec2 size, bool withShade) {
    if (withShade) list->AddRectFilledMultiColor({0, 0}, size, kShadeTop, kShadeTop, kShadeBottom, kShadeBottom);
    for (int n = kGlowDiscs; n >= 1; --n) {
        addDisc(list, {kGlowCentreX * size.x, kGlowCentreY * size.y},
                kGlowRadiusPerDisc * size.y * static_cast<float>(n), colour(kGlowColour, kGlowAlpha), kGlowSegments);
    }
}

StillPixels computeStillLayers(ImVec2 size, float scale, bool withShade, float fringeScale) {
    StillPixels out;
    out.size = size;
    out.scale = scale;
    out.fringeScale = fringeScale;
    out.withShade = withShade;
    out.width = static_cast<int>(size.x * scale);
    out.height = static_cast<int>(size.y * scale);
    if (out.width < 1 || out.height < 1 || fringeScale <= 0.0f) return out;
    // Filled row by row as computed: the texture is as large as the window.
    out.rgba.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * kChannels);

    // Each disc is a polygon of kGlowSegments sides with a fringe across its
    // edge: full colour up to the inner polygon, fading to none at the outer
    // one. Both are measured by the distance from the centre along the
    // normal of the side a point lies against (the polygon's own measure).
    const float cosHalfSide = std::cos(kPi / static_cast<float>(kGlowSegments));
    const float half = 0.5f * fringeScale / cosHalfSide;
    const float fringe = 2.0f * half * cosHalfSide;
    float innerEdge[kGlowDiscs];
    for (int n = 1; n <= kGlowDiscs; ++n) {
        innerEdge[n - 1] = (kGlowRadiusPerDisc * size.y * static_cast<float>(n) - half) * cosHalfSide;
    }
    float normalX[kSidesPerEighth];
    float normalY[kSidesPerEighth];
    for (int i = 0; i < kSidesPerEighth; ++i) {
        const float a = 2.0f * kPi * (static_cast<float>(i) + 0.5f) / static_cast<float>(kGlowSegments);
        normalX[i] = std::cos(a);
        normalY[i] = std::sin(a);
    }
    const ImU32 glow = colour(kGlowColour, kGlowAlpha);
    const std::uint8_t glowRgb[3] = {static_cast<std::uint8_t>(channel(glow, IM_COL32_R_SHIFT)),
                                     static_cast<std::uint8_t>(channel(glow, IM_COL32_G_SHIFT)),
                                     static_cast<std::uint8_t>(channel(glow, IM_COL32_B_SHIFT))};
    const float glowAlpha = static_cast<float>(channel(glow, IM_COL32_A_SHIFT));
    const float centreX = kGlowCentreX * size.x;
    const float centreY = kGlowCentreY * size.y;
    const int shifts[kChannels] = {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT};

    // The discs are nested and each fringe is narrower than the gap to the
    // next disc, so a texel lies fully inside the largest `full` discs and at
    // most partly inside the next smaller one; the full ones over each row's
    // shade are blended once per row. The layers are symmetric about the
    // window's middle column, so each row's left half is mirrored.
    const float outerEdge = innerEdge[kGlowDiscs - 1] + fringe;
    const float reach = outerEdge / cosHalfSide;
    const int leftHalf = (out.width + 1) / 2;
    std::vector<float> columnDx(static_cast<std::size_t>(leftHalf));
    for (int column = 0; column < leftHalf; ++column) {
        const float x = size.x * (static_cast<float>(column) + 0.5f) / static_cast<float>(out.width);
        columnDx[static_cast<std::size_t>(column)] = std::fabs(x - centreX);
    }
    std::vector<std::uint32_t> line(static_cast<std::size_t>(out.width));
    for (int row = 0; row < out.height; ++row) {
        // Pixel centres in points; row 0 is the window's bottom row.
        const float y = size.y * (1.0f - (static_cast<float>(row) + 0.5f) / static_cast<float>(out.height));
        std::uint8_t nested[kGlowDiscs + 1][kChannels] = {};
        if (withShade) {
            const float t = y / size.y;
            int shade[kChannels];
            for (int c = 0; c < kChannels; ++c) {
                const float top = static_cast<float>(channel(kShadeTop, shifts[c]));
                const float bottom = static_cast<float>(channel(kShadeBottom, shifts[c]));
                shade[c] = static_cast<int>(top + t * (bottom - top) + 0.5f);
            }
            for (int c = 0; c < 3; ++c) nested[0][c] = static_cast<std::uint8_t>(times8(shade[c], shade[3]));
            nested[0][3] = static_cast<std::uint8_t>(shade[3]);
        }
        for (int full = 1; full <= kGlowDiscs; ++full) {
            std::copy(nested[full - 1], nested[full - 1] + kChannels, nested[full]);
            blendOver(nested[full], glowRgb, static_cast<int>(glowAlpha));
        }
        std::uint32_t texels[kGlowDiscs + 1];
        std::memcpy(texels, nested, sizeof texels);
        const float dy = std::fabs(y - centreY);
        for (int column = 0; column < leftHalf; ++column) {
            const float dx = columnDx[static_cast<std::size_t>(column)];
            std::uint32_t texel = texels[0];
            if (dx <= reach && dy <= reach) {
                const float a = std::max(dx, dy);
                const float b = std::min(dx, dy);
                float distance = 0.0f;
                for (int i = 0; i < kSidesPerEighth; ++i) {
                    distance = std::max(distance, a * normalX[i] + b * normalY[i]);
                }
                int full = 0;
                while (full < kGlowDiscs && innerEdge[kGlowDiscs - 1 - full] >= distance) ++full;
                texel = texels[full];
                if (full < kGlowDiscs) {
                    const float cover = (innerEdge[kGlowDiscs - 1 - full] + fringe - distance) / fringe;
                    if (cover > 0.0f) {
                        std::uint8_t blended[kChannels];
                        std::memcpy(blended, &texel, sizeof texel);
                        blendOver(blended, glowRgb, static_cast<int>(cover * glowAlpha + 0.5f));
                        std::memcpy(&texel, blended, sizeof texel);
                    }
                }
            }
            line[static_cast<std::size_t>(column)] = texel;
            line[static_cast<std::size_t>(out.width - 1 - column)] = texel;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
        out.rgba.insert(out.rgba.end(), bytes, bytes + line.size() * sizeof(std::uint32_t));
    }
    return out;
}

void renderDrawList(ImDrawList& list, ImVec2 size, float scale) {
    ImDrawList* lists[] = {&list};
    renderDrawLists(lists, 1, size, scale);
}

void renderDrawLists(ImDrawList* const* lists, int count, ImVec2 size, float scale) {
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = const_cast<ImDrawList**>(lists);
    data.CmdListsCount = count;
    for (int i = 0; i < count; ++i) {
        data.TotalVtxCount += lists[i]->VtxBuffer.Size;
        data.TotalIdxCount += lists[i]->IdxBuffer.Size;
    }
    data.DisplayPos = {0, 0};
    data.DisplaySize = size;
    data.FramebufferScale = {scale, scale};
    ImGui_ImplOpenGL3_RenderDrawData(&data);
}

StillLayers::~StillLayers() { release(); }

void StillLayers::adopt(StillPixels pixels) { adopted_ = std::move(pixels); }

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
        if (uploadAdopted(like, size, scale, withShade) || render(like, size, scale, withShade)) {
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

bool StillLayers::uploadAdopted(const ImDrawList& like, ImVec2 size, float scale, bool withShade) {
    StillPixels pixels = std::move(adopted_);
    adopted_ = StillPixels{};
    const bool smooth = (like.Flags & ImDrawListFlags_AntiAliasedFill) != 0;
    if (pixels.rgba.empty() || !smooth || pixels.fringeScale != like._FringeScale || pixels.size.x != size.x ||
        pixels.size.y != size.y || pixels.scale != scale || pixels.withShade != withShade) {
        // Made for another frame (the window changed before it showed).
        return false;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width, pixels.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.rgba.data());
    if (glGetError() == GL_NO_ERROR) return true;
    release();
    return false;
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
