/*
 * Looks up the framebuffer object calls once through SDL, then uses them to build and tear down a
 * texture-backed framebuffer. makeTextureFramebuffer allocates a texture of the given size and
 * format, makes a framebuffer, attaches the texture as colour attachment 0, and leaves the
 * framebuffer bound. deleteTextureFramebuffer deletes both and zeroes the names. The lookup is
 * kept in a function-local static, so the first call must come with a GL context current.
 */
#include "ui/gl_framebuffers.h"

#include <GL/gl.h>
#include <SDL.h>

namespace brimel::launcher {

const FramebufferCalls& framebufferCalls() {
    static const FramebufferCalls calls = [] {
        FramebufferCalls c;
        c.gen = reinterpret_cast<decltype(c.gen)>(SDL_GL_GetProcAddress("glGenFramebuffers"));
        c.bind = reinterpret_cast<decltype(c.bind)>(SDL_GL_GetProcAddress("glBindFramebuffer"));
        c.attach = reinterpret_cast<decltype(c.attach)>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
        c.remove = reinterpret_cast<decltype(c.remove)>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
        return c;
    }();
    return calls;
}

bool makeTextureFramebuffer(int width, int height, unsigned int& framebuffer, unsigned int& texture,
                            unsigned int format) {
    const FramebufferCalls& gl = framebufferCalls();
    // Checked before anything is generated, so a false return leaves framebuffer and texture as
    // they were.
    if (!gl.complete()) return false;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Null data allocates storage without filling it; the contents stay undefined until something
    // is drawn into the framebuffer.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.gen(1, &framebuffer);
    gl.bind(kGlFramebuffer, framebuffer);
    gl.attach(kGlFramebuffer, kGlColourAttachment0, GL_TEXTURE_2D, texture, 0);
    return true;
}

void deleteTextureFramebuffer(unsigned int& framebuffer, unsigned int& texture) {
    // Looked up only when there is one: without a GL context the lookup
    // would fail and stay failed for the process.
    if (framebuffer != 0 && framebufferCalls().remove != nullptr) framebufferCalls().remove(1, &framebuffer);
    if (texture != 0) glDeleteTextures(1, &texture);
    framebuffer = 0;
    texture = 0;
}

}  // namespace brimel::launcher
