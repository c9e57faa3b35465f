/*
 * Caches the page's widgets, drawn over the still layers, in one window-sized texture, so a frame
 * where only a few marked shapes change costs one cover pass plus those shapes. Each frame the
 * page registers its moving shapes with addMoving. render then turns them into merged pixel areas
 * and hashes the draw data outside them. It then draws everything directly, builds the cache once
 * a frame repeats the one before, or reuses the cache. With the cache, the cover pass reads the
 * cache texture in place of the still layers, and only the triangles near the moving areas are
 * drawn again, clipped to them.
 */
#include "ui/hub_page_cache.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <cstdio>
#include <cstdlib>

#include "ui/gl_cover_pass.h"
#include "ui/gl_framebuffers.h"
#include "ui/hub_still_layers.h"

namespace brimel::launcher {

namespace {

using PixelBox = PageCache::PixelBox;

// A moving shape's area is widened by this many pixels on each side: the
// rasteriser's rounding at its edges.
constexpr int kMovingMargin = 1;
// Offsets inside a pixel that the renderer's scissor arithmetic (truncating
// products of points and scale) turns back into exactly the pixel meant.
constexpr float kNearEdge = 0.25f;
constexpr float kFarEdge = 0.75f;
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;
constexpr std::uint64_t kHashFactor = 0x100000001b3ull;

// A 64-bit FNV-style hash taken eight bytes at a time.
void mix(std::uint64_t& hash, const void* data, std::size_t bytes) {
    const auto* at = static_cast<const unsigned char*>(data);
    while (bytes >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        hash = (hash ^ word) * kHashFactor;
        hash ^= hash >> 29;
        at += sizeof word;
        bytes -= sizeof word;
    }
    // The tail starts as the leftover count, and the leftover bytes are copied over its first
    // bytes. One tail step runs even when no bytes are left over, so an empty span still moves the
    // hash, and where it falls between other spans counts.
    std::uint64_t tail = bytes;
    std::memcpy(&tail, at, bytes);
    hash = (hash ^ tail) * kHashFactor;
    hash ^= hash >> 29;
}

template <typename Value>
void mixValue(std::uint64_t& hash, const Value& value) {
    // Hashes the object's raw bytes, so two values give the same step only when their bytes match.
    mix(hash, &value, sizeof value);
}

// The pixels the renderer's scissor keeps for a command clipped to `clip`
// (its own arithmetic, in its own order) in a framebuffer `height` high.
PixelBox scissorOf(const ImVec4& clip, ImVec2 scale, int height) {
    // Same order as the renderer: multiply, truncate the origin, then truncate width and height
    // separately, with rows flipped to count from the bottom. E.g. clip (10,20,110,70) at scale 2,
    // height 400: x0 20, y0 400−140 = 260, x1 20+200 = 220, y1 260+100 = 360.
    const ImVec2 min(clip.x * scale.x, clip.y * scale.y);
    const ImVec2 max(clip.z * scale.x, clip.w * scale.y);
    PixelBox box;
    // A clip with no width or height yields a default-constructed box.
    if (max.x <= min.x || max.y <= min.y) return box;
    box.x0 = static_cast<int>(min.x);
    box.y0 = static_cast<int>(static_cast<float>(height) - max.y);
    box.x1 = box.x0 + static_cast<int>(max.x - min.x);
    box.y1 = box.y0 + static_cast<int>(max.y - min.y);
    return box;
}

// A clip rectangle whose scissor is exactly `box`.
ImVec4 clipOf(const PixelBox& box, ImVec2 scale, int height) {
    if (box.empty()) return ImVec4(0, 0, 0, 0);
    const float h = static_cast<float>(height);
    // Each edge is moved a quarter pixel in or three quarters out so the truncation lands back on
    // the box. The box above gives clip (10.125, 19.625, 110.375, 69.875), whose scissor is again
    // 20, 260, 220, 360.
    return ImVec4((static_cast<float>(box.x0) + kNearEdge) / scale.x,
                  (h - static_cast<float>(box.y1) - kFarEdge) / scale.y,
                  (static_cast<float>(box.x1) + kFarEdge) / scale.x,
                  (h - static_cast<float>(box.y0) - kNearEdge) / scale.y);
}

PixelBox intersect(const PixelBox& a, const PixelBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Makes the following copy replace pixels, alpha included, instead of blending over them. The copy
// list ends with ImDrawCallback_ResetRenderState, which restores the usual state.
void withoutBlending(const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }

ImTextureID textureId(unsigned int texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture));
}

// A list that copies `still` unblended over the whole frame, or, with
// `areas`, only inside them.
void addStillCopy(ImDrawList& list, unsigned int still, ImVec2 frame, ImVec2 scale, int height,
                  const std::vector<PixelBox>* areas) {
    // Readies the new list's command and clip stacks before anything is pushed onto it.
    list._ResetForNewFrame();
    list.PushTextureID(textureId(still));
    list.PushClipRect({0, 0}, frame);
    list.AddCallback(withoutBlending, nullptr);
    // Texture rows run bottom up; the quad spans the frame's pixels exactly.
    if (areas == nullptr) {
        list.AddImage(textureId(still), {0, 0}, frame, {0, 1}, {1, 0});
    } else {
        for (const PixelBox& area : *areas) {
            const ImVec4 clip = clipOf(area, scale, height);
            // Each area gets its own copy, clipped through clipOf so the scissor covers exactly
            // that area's pixels.
            list.PushClipRect({clip.x, clip.y}, {clip.z, clip.w}, false);
            list.AddImage(textureId(still), {0, 0}, frame, {0, 1}, {1, 0});
            list.PopClipRect();
        }
    }
    list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

}  // namespace

PageCache::~PageCache() { release(); }

// Zeroes the size and the cached signature as well, so the next split render builds anew.
// unavailable_ is left as it is.
void PageCache::release() {
    deleteTextureFramebuffer(framebuffer_, texture_);
    width_ = height_ = 0;
    cacheSignature_ = 0;
}

void PageCache::addMoving(const ImDrawList* list, int firstVertex, ImVec2 min, ImVec2 max) {
    // The end is the list's vertex count at this call, so the call must follow the shape's
    // drawing, with firstVertex read before it. signature skips that list's vertices from first to
    // end.
    moving_.push_back({list, firstVertex, list->VtxBuffer.Size, min, max});
}

std::uint64_t PageCache::signature(const ImDrawData& data, unsigned int stillTexture,
                                   const std::vector<PixelBox>& areas) const {
    // The display size, scale, still texture and areas are hashed as well, so a resize or a moved
    // shape changes the signature even when the lists' bytes do not.
    std::uint64_t hash = kHashStart;
    mixValue(hash, data.DisplaySize);
    mixValue(hash, data.FramebufferScale);
    mixValue(hash, stillTexture);
    for (const PixelBox& area : areas) mixValue(hash, area);
    // List 0, the cover pass's own, is left out: the cache stands in only for what lists 1 onward
    // draw.
    for (int i = 1; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        mixValue(hash, list.VtxBuffer.Size);
        mixValue(hash, list.IdxBuffer.Size);
        mixValue(hash, list.CmdBuffer.Size);
        // The moving shapes' vertices are left out: they are drawn anew each
        // frame, inside areas that the hash holds.
        int from = 0;
        for (const Moving& shape : moving_) {
            // Shapes of other lists are passed over, and so is any shape that starts before the
            // end of one already skipped. Skipping therefore needs each list's shapes registered
            // in vertex order.
            if (shape.list != &list || shape.first < from) continue;
            mix(hash, list.VtxBuffer.Data + from, sizeof(ImDrawVert) * static_cast<std::size_t>(shape.first - from));
            from = shape.end;
        }
        mix(hash, list.VtxBuffer.Data + from,
            sizeof(ImDrawVert) * static_cast<std::size_t>(list.VtxBuffer.Size - from));
        // Indices and commands are hashed whole, so a moving shape whose vertex count changes
        // still alters the signature.
        mix(hash, list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list.IdxBuffer.Size));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            mixValue(hash, command.ClipRect);
            mixValue(hash, command.TextureId);
            mixValue(hash, command.VtxOffset);
            mixValue(hash, command.IdxOffset);
            mixValue(hash, command.ElemCount);
            mixValue(hash, command.UserCallback);
            mixValue(hash, command.UserCallbackData);
        }
    }
    return hash;
}

bool PageCache::build(ImDrawData& data, unsigned int stillTexture, int width, int height,
                      const std::vector<PixelBox>& areas) {
    const FramebufferCalls& gl = framebufferCalls();
    GLint previous = 0;
    // The caller's framebuffer binding, restored on each path out, success or failure.
    glGetIntegerv(kGlFramebufferBinding, &previous);
    if (texture_ == 0 || width != width_ || height != height_) {
        release();
        // Drains earlier GL errors so the glGetError test below sees only those raised while
        // making this framebuffer.
        while (glGetError() != GL_NO_ERROR) {
        }
        using CheckStatus = GLenum (*)(GLenum);
        // Looked up once. Without it, no cache is made.
        static const auto checkStatus =
            reinterpret_cast<CheckStatus>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
        if (checkStatus == nullptr || !makeTextureFramebuffer(width, height, framebuffer_, texture_, kGlRgba16f) ||
            glGetError() != GL_NO_ERROR || checkStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            release();
            if (gl.bind != nullptr) gl.bind(kGlFramebuffer, static_cast<unsigned int>(previous));
            // render checks this flag and stops trying the split.
            unavailable_ = true;
            return false;
        }
        width_ = width;
        height_ = height;
    } else {
        gl.bind(kGlFramebuffer, framebuffer_);
    }

    // The still layers, the page's lists over them, and the still layers
    // again where shapes move.
    const ImVec2 scale = data.FramebufferScale;
    const ImVec2 frame(static_cast<float>(width) / scale.x, static_cast<float>(height) / scale.y);
    ImDrawList under(ImGui::GetDrawListSharedData());
    ImDrawList holes(ImGui::GetDrawListSharedData());
    // under fills every pixel with the still layers, unblended. holes copies them back over each
    // moving area, so the cache holds no widgets there and the later redraw inside the areas draws
    // each widget pixel once.
    addStillCopy(under, stillTexture, frame, scale, height, nullptr);
    addStillCopy(holes, stillTexture, frame, scale, height, &areas);
    std::vector<ImDrawList*> lists;
    lists.push_back(&under);
    lists.insert(lists.end(), data.CmdLists + 1, data.CmdLists + data.CmdListsCount);
    lists.push_back(&holes);
    // renderDrawLists takes a single scale, which is why render requires scale.x == scale.y.
    renderDrawLists(lists.data(), static_cast<int>(lists.size()), data.DisplaySize, scale.x);
    gl.bind(kGlFramebuffer, static_cast<unsigned int>(previous));
    return true;
}

std::vector<ImDrawList*> PageCache::insideAreas(const ImDrawData& data, const std::vector<PixelBox>& areas,
                                                int height) {
    const ImVec2 scale = data.FramebufferScale;
    // Each area in points, a pixel wider on each side: the triangles that
    // can touch its pixels.
    std::vector<ImVec4> reach;
    for (const PixelBox& area : areas) {
        reach.emplace_back((static_cast<float>(area.x0) - 1.0f) / scale.x,
                           (static_cast<float>(height - area.y1) - 1.0f) / scale.y,
                           (static_cast<float>(area.x1) + 1.0f) / scale.x,
                           (static_cast<float>(height - area.y0) + 1.0f) / scale.y);
    }
    // again_ keeps one list per page list across frames and only grows, so no lists are allocated
    // while the count stays the same.
    while (static_cast<int>(again_.size()) < data.CmdListsCount - 1) {
        again_.push_back(std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData()));
    }
    std::vector<ImDrawList*> lists;
    for (int i = 1; i < data.CmdListsCount; ++i) {
        const ImDrawList& from = *data.CmdLists[i];
        ImDrawList& to = *again_[static_cast<std::size_t>(i - 1)];
        to.CmdBuffer.resize(0);
        to.IdxBuffer.resize(0);
        // All vertices are copied so each command's VtxOffset and indices still reach the same
        // vertices; only indices and commands are rebuilt.
        to.VtxBuffer.resize(from.VtxBuffer.Size);
        if (from.VtxBuffer.Size > 0) {
            std::memcpy(to.VtxBuffer.Data, from.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(from.VtxBuffer.Size));
        }
        for (const ImDrawCmd& command : from.CmdBuffer) {
            // Callbacks are kept in order for the render state they set.
            if (command.UserCallback != nullptr) {
                to.CmdBuffer.push_back(command);
                continue;
            }
            const PixelBox scissor = scissorOf(command.ClipRect, scale, height);
            // A command meeting several areas becomes one part per area, clipped to scissor ∩
            // area. After merging the areas are disjoint, so no pixel is drawn twice.
            for (std::size_t a = 0; a < areas.size(); ++a) {
                const PixelBox kept = intersect(scissor, areas[a]);
                if (kept.empty()) continue;
                ImDrawCmd part = command;
                part.ClipRect = clipOf(kept, scale, height);
                part.IdxOffset = static_cast<unsigned int>(to.IdxBuffer.Size);
                const ImDrawIdx* index = from.IdxBuffer.Data + command.IdxOffset;
                const ImDrawVert* vertex = from.VtxBuffer.Data + command.VtxOffset;
                const ImVec4& r = reach[a];
                // Triangles whose bounding box misses the area's reach are dropped. A part left
                // with no triangles is not added.
                for (unsigned int t = 0; t + 2 < command.ElemCount; t += 3) {
                    const ImVec2& p0 = vertex[index[t]].pos;
                    const ImVec2& p1 = vertex[index[t + 1]].pos;
                    const ImVec2& p2 = vertex[index[t + 2]].pos;
                    if (std::max({p0.x, p1.x, p2.x}) < r.x || std::min({p0.x, p1.x, p2.x}) > r.z ||
                        std::max({p0.y, p1.y, p2.y}) < r.y || std::min({p0.y, p1.y, p2.y}) > r.w) {
                        continue;
                    }
                    to.IdxBuffer.push_back(index[t]);
                    to.IdxBuffer.push_back(index[t + 1]);
                    to.IdxBuffer.push_back(index[t + 2]);
                }
                part.ElemCount = static_cast<unsigned int>(to.IdxBuffer.Size) - part.IdxOffset;
                if (part.ElemCount > 0) to.CmdBuffer.push_back(part);
            }
        }
        lists.push_back(&to);
    }
    return lists;
}

void PageCache::render(ImDrawData& data, CoverPass& pass, unsigned int stillTexture, bool allowed) {
    cachedLast_ = false;
    const ImVec2 scale = data.FramebufferScale;
    // Framebuffer size in pixels, truncated.
    const int width = static_cast<int>(data.DisplaySize.x * scale.x);
    const int height = static_cast<int>(data.DisplaySize.y * scale.y);
    // The first list must hold the pass alone (callbacks, no shapes): the
    // cache lies over all of it.
    const bool split = allowed && !unavailable_ && stillTexture != 0 && data.CmdListsCount >= 1 &&
                       data.CmdLists[0]->VtxBuffer.Size == 0 && data.DisplayPos.x == 0.0f &&
                       data.DisplayPos.y == 0.0f && scale.x == scale.y && width >= 1 && height >= 1;
    // Set before the choice, so the direct path composes the still layers themselves.
    pass.setStillTexture(stillTexture);
    if (!split) {
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        return;
    }

    // E.g. a shape from (10,20) to (30,25) points, at scale 2 in a frame 400 pixels high, gives x
    // 19 to 61 and rows 349 to 361, then is clamped to the frame.
    const PixelBox whole{0, 0, width, height};
    std::vector<PixelBox> areas;
    for (const Moving& shape : moving_) {
        // Rows counted from the bottom.
        PixelBox area{static_cast<int>(std::floor(shape.min.x * scale.x)) - kMovingMargin,
                      height - static_cast<int>(std::ceil(shape.max.y * scale.y)) - kMovingMargin,
                      static_cast<int>(std::ceil(shape.max.x * scale.x)) + kMovingMargin,
                      height - static_cast<int>(std::floor(shape.min.y * scale.y)) + kMovingMargin};
        area = intersect(area, whole);
        if (!area.empty()) areas.push_back(area);
    }
    // Areas that overlap become one: each pixel is drawn again once.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t a = 0; a < areas.size() && !merged; ++a) {
            for (std::size_t b = a + 1; b < areas.size() && !merged; ++b) {
                if (intersect(areas[a], areas[b]).empty()) continue;
                areas[a] = {std::min(areas[a].x0, areas[b].x0), std::min(areas[a].y0, areas[b].y0),
                            std::max(areas[a].x1, areas[b].x1), std::max(areas[a].y1, areas[b].y1)};
                areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(b));
                merged = true;
            }
        }
    }
    const std::uint64_t now = signature(data, stillTexture, areas);
    // A cache is built only from a frame identical to the one before it. Lists that differ from
    // frame to frame are drawn directly and start no build.
    const bool steady = now == lastSignature_;
    lastSignature_ = now;
    if (now != cacheSignature_ || texture_ == 0) {
        // Lists that changed since the last frame may change again in the
        // next: they are drawn directly until they stand still.
        if (!steady || !build(data, stillTexture, width, height, areas)) {
            ImGui_ImplOpenGL3_RenderDrawData(&data);
            return;
        }
        cacheSignature_ = now;
    }

    // The pass now reads the cache, widgets included, in place of the still layers, and only list
    // 0 is drawn. The widgets' lists are drawn again only inside the moving areas.
    pass.setStillTexture(texture_);
    ImDrawList* const* lists = data.CmdLists;
    renderDrawLists(lists, 1, data.DisplaySize, scale.x);
    if (!areas.empty()) {
        const std::vector<ImDrawList*> again = insideAreas(data, areas, height);
        renderDrawLists(again.data(), static_cast<int>(again.size()), data.DisplaySize, scale.x);
    }
    // Marks this frame as drawn from the cache; every earlier return leaves the flag false.
    cachedLast_ = true;
}

}  // namespace brimel::launcher
