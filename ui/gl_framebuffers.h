// OpenGL framebuffer objects for the hub's off-screen drawing (the snapshot
// of a test run, the page's still layers). The calls are looked up through
// SDL once per process; the GL context must be current when they are used.
#pragma once

namespace brimel::launcher {

constexpr unsigned int kGlFramebuffer = 0x8D40;
constexpr unsigned int kGlColourAttachment0 = 0x8CE0;
constexpr unsigned int kGlFramebufferBinding = 0x8CA6;
// Texture formats a framebuffer's colour can have.
constexpr unsigned int kGlRgba8 = 0x8058;
constexpr unsigned int kGlRgba16f = 0x881A;

struct FramebufferCalls {
    void (*gen)(int count, unsigned int* names) = nullptr;
    void (*bind)(unsigned int target, unsigned int name) = nullptr;
    void (*attach)(unsigned int target, unsigned int attachment, unsigned int textureTarget, unsigned int texture,
                   int level) = nullptr;
    void (*remove)(int count, const unsigned int* names) = nullptr;
    // Every call was found (the driver has framebuffer objects).
    bool complete() const { return gen != nullptr && bind != nullptr && attach != nullptr && remove != nullptr; }
};

// Looked up at the first call, which needs a current GL context.
const FramebufferCalls& framebufferCalls();

// A texture of width x height (RGBA8 unless `format` says otherwise) with
// nearest filtering, attached to a new framebuffer; both names are returned,
// and the framebuffer stays bound. False (nothing made) when the driver has
// no framebuffer objects.
bool makeTextureFramebuffer(int width, int height, unsigned int& framebuffer, unsigned int& texture,
                            unsigned int format = kGlRgba8);

// Deletes both (names of 0 are skipped) and sets them to 0.
void deleteTextureFramebuffer(unsigned int& framebuffer, unsigned int& texture);

}  // namespace brimel::launcher
