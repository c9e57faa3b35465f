#include "ui/gl_cover_pass.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <initializer_list>
#include <vector>

namespace brimel::launcher {

namespace {

// The window's corners come from the vertex number (a strip of four), so the
// pass needs no vertex buffer. Everything that varies linearly over the
// window (the pictures' and the still layers' texture coordinates, the
// backdrop's gradient) is worked out at the corners and interpolated: the
// software rasteriser then runs no arithmetic per pixel for it.
constexpr const char* kVertexShader = R"(#version 130
uniform vec4 coverUv;
uniform vec4 nextUv;
uniform vec3 backdropTop;
uniform vec3 backdropBottom;
out vec2 coverAt;
out vec2 nextAt;
out vec2 stillAt;
out vec3 backdrop;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    coverAt = mix(coverUv.xy, coverUv.zw, corner);
    nextAt = mix(nextUv.xy, nextUv.zw, corner);
    stillAt = vec2(corner.x, 1.0 - corner.y);
    backdrop = mix(backdropTop, backdropBottom, corner.y);
    gl_Position = vec4(2.0 * corner.x - 1.0, 1.0 - 2.0 * corner.y, 0.0, 1.0);
}
)";

// The backdrop's gradient, the cover and the next picture each blended over
// what lies beneath by its alpha as the draw list would, and the still layers
// (premultiplied) over all. An opaque texel's alpha is exactly 1, which
// leaves nothing of the backdrop. The rasteriser runs every fetch for every
// pixel whatever a branch says, so the next picture's fetch is in a second
// program of its own.
constexpr const char* kFragmentVersion = "#version 130\n";
constexpr const char* kWithNext = "#define WITH_NEXT\n";
constexpr const char* kFragmentShader = R"(
uniform sampler2D cover;
uniform sampler2D next;
uniform sampler2D still;
uniform float nextAlpha;
in vec2 coverAt;
in vec2 nextAt;
in vec2 stillAt;
in vec3 backdrop;
out vec4 colour;
void main() {
    vec4 p = texture(cover, coverAt);
    vec3 c = mix(backdrop, p.rgb, p.a);
#ifdef WITH_NEXT
    vec4 n = texture(next, nextAt);
    c = mix(c, n.rgb, n.a * nextAlpha);
#endif
    vec4 s = texture(still, stillAt);
    colour = vec4(s.rgb + c * (1.0 - s.a), 1.0);
}
)";

constexpr int kCoverUnit = 0;
constexpr int kNextUnit = 1;
constexpr int kStillUnit = 2;
constexpr int kCorners = 4;
constexpr float kFullAlpha = 255.0f;

// The calls past OpenGL 1.1, looked up through SDL once per process.
struct ShaderCalls {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLUNIFORM1FPROC uniform1f = nullptr;
    PFNGLUNIFORM3FPROC uniform3f = nullptr;
    PFNGLUNIFORM4FPROC uniform4f = nullptr;
    PFNGLACTIVETEXTUREPROC activeTexture = nullptr;
    PFNGLGENVERTEXARRAYSPROC genVertexArrays = nullptr;
    PFNGLBINDVERTEXARRAYPROC bindVertexArray = nullptr;
    PFNGLDELETEVERTEXARRAYSPROC deleteVertexArrays = nullptr;

    bool complete() const {
        return createShader && shaderSource && compileShader && getShaderiv && deleteShader && createProgram &&
               attachShader && linkProgram && getProgramiv && deleteProgram && useProgram && getUniformLocation &&
               uniform1i && uniform1f && uniform3f && uniform4f && activeTexture && genVertexArrays &&
               bindVertexArray && deleteVertexArrays;
    }
};

template <typename Call>
void lookUp(Call& call, const char* name) {
    call = reinterpret_cast<Call>(SDL_GL_GetProcAddress(name));
}

const ShaderCalls& shaderCalls() {
    static const ShaderCalls calls = [] {
        ShaderCalls c;
        lookUp(c.createShader, "glCreateShader");
        lookUp(c.shaderSource, "glShaderSource");
        lookUp(c.compileShader, "glCompileShader");
        lookUp(c.getShaderiv, "glGetShaderiv");
        lookUp(c.deleteShader, "glDeleteShader");
        lookUp(c.createProgram, "glCreateProgram");
        lookUp(c.attachShader, "glAttachShader");
        lookUp(c.linkProgram, "glLinkProgram");
        lookUp(c.getProgramiv, "glGetProgramiv");
        lookUp(c.deleteProgram, "glDeleteProgram");
        lookUp(c.useProgram, "glUseProgram");
        lookUp(c.getUniformLocation, "glGetUniformLocation");
        lookUp(c.uniform1i, "glUniform1i");
        lookUp(c.uniform1f, "glUniform1f");
        lookUp(c.uniform3f, "glUniform3f");
        lookUp(c.uniform4f, "glUniform4f");
        lookUp(c.activeTexture, "glActiveTexture");
        lookUp(c.genVertexArrays, "glGenVertexArrays");
        lookUp(c.bindVertexArray, "glBindVertexArray");
        lookUp(c.deleteVertexArrays, "glDeleteVertexArrays");
        return c;
    }();
    return calls;
}

// A compiled shader, or 0.
GLuint compile(const ShaderCalls& gl, GLenum kind, std::initializer_list<const char*> pieces) {
    const GLuint shader = gl.createShader(kind);
    if (shader == 0) return 0;
    const std::vector<const char*> sources(pieces);
    gl.shaderSource(shader, static_cast<GLsizei>(sources.size()), sources.data(), nullptr);
    gl.compileShader(shader);
    GLint ok = GL_FALSE;
    gl.getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        gl.deleteShader(shader);
        return 0;
    }
    return shader;
}

// A colour as the draw list's vertices carry it: each 8-bit channel over 255.
void setColour(const ShaderCalls& gl, int location, ImU32 colour) {
    const ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
    gl.uniform3f(location, c.x, c.y, c.z);
}

void bindTexture(const ShaderCalls& gl, int unit, unsigned int texture) {
    gl.activeTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

}  // namespace

CoverPass::~CoverPass() { release(); }

void CoverPass::release() {
    for (Program& program : programs_) {
        if (program.name != 0) shaderCalls().deleteProgram(program.name);
        program = Program{};
    }
    if (vertexArray_ != 0) shaderCalls().deleteVertexArrays(1, &vertexArray_);
    vertexArray_ = 0;
}

bool CoverPass::ready() {
    if (vertexArray_ != 0) return true;
    if (unavailable_) return false;
    unavailable_ = true;
    const ShaderCalls& gl = shaderCalls();
    if (!gl.complete()) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    bool made = true;
    for (int withNext = 0; withNext < 2 && made; ++withNext) {
        const GLuint vertex = compile(gl, GL_VERTEX_SHADER, {kVertexShader});
        const GLuint fragment =
            compile(gl, GL_FRAGMENT_SHADER, {kFragmentVersion, withNext ? kWithNext : "", kFragmentShader});
        GLint linked = GL_FALSE;
        Program& program = programs_[withNext];
        if (vertex != 0 && fragment != 0) {
            program.name = gl.createProgram();
            gl.attachShader(program.name, vertex);
            gl.attachShader(program.name, fragment);
            gl.linkProgram(program.name);
            gl.getProgramiv(program.name, GL_LINK_STATUS, &linked);
        }
        // The program keeps its shaders until it is deleted itself.
        if (vertex != 0) gl.deleteShader(vertex);
        if (fragment != 0) gl.deleteShader(fragment);
        made = linked == GL_TRUE;
        if (made) {
            program.coverUv = gl.getUniformLocation(program.name, "coverUv");
            program.nextUv = gl.getUniformLocation(program.name, "nextUv");
            program.nextAlpha = gl.getUniformLocation(program.name, "nextAlpha");
            program.backdropTop = gl.getUniformLocation(program.name, "backdropTop");
            program.backdropBottom = gl.getUniformLocation(program.name, "backdropBottom");
        }
    }
    if (made) gl.genVertexArrays(1, &vertexArray_);
    if (!made || vertexArray_ == 0 || glGetError() != GL_NO_ERROR) {
        release();
        return false;
    }
    unavailable_ = false;
    return true;
}

void CoverPass::add(ImDrawList* list, const CoverBackdrop& backdrop, const CoverSample& cover,
                    const CoverSample& next, int nextAlpha, unsigned int stillTexture) {
    backdrop_ = backdrop;
    cover_ = cover;
    next_ = next;
    alpha_ = nextAlpha > 0 && next.texture != 0 ? static_cast<float>(nextAlpha) / kFullAlpha : 0.0f;
    still_ = stillTexture;
    list->AddCallback(run, this);
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void CoverPass::run(const ImDrawList*, const ImDrawCmd* command) {
    const CoverPass& pass = *static_cast<const CoverPass*>(command->UserCallbackData);
    const ShaderCalls& gl = shaderCalls();
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    const Program& program = pass.programs_[pass.alpha_ > 0.0f ? 1 : 0];
    gl.useProgram(program.name);
    gl.uniform1i(gl.getUniformLocation(program.name, "cover"), kCoverUnit);
    gl.uniform1i(gl.getUniformLocation(program.name, "next"), kNextUnit);
    gl.uniform1i(gl.getUniformLocation(program.name, "still"), kStillUnit);
    gl.uniform4f(program.coverUv, pass.cover_.uvMin.x, pass.cover_.uvMin.y, pass.cover_.uvMax.x, pass.cover_.uvMax.y);
    gl.uniform4f(program.nextUv, pass.next_.uvMin.x, pass.next_.uvMin.y, pass.next_.uvMax.x, pass.next_.uvMax.y);
    gl.uniform1f(program.nextAlpha, pass.alpha_);
    setColour(gl, program.backdropTop, pass.backdrop_.top);
    setColour(gl, program.backdropBottom, pass.backdrop_.bottom);
    bindTexture(gl, kStillUnit, pass.still_);
    // A texture unit left without a texture samples as black; the next
    // picture's unit holds the cover when there is no next picture.
    bindTexture(gl, kNextUnit, pass.alpha_ > 0.0f ? pass.next_.texture : pass.cover_.texture);
    bindTexture(gl, kCoverUnit, pass.cover_.texture);
    gl.bindVertexArray(pass.vertexArray_);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, kCorners);
    // The draw list's renderer sets its program, arrays and blending again
    // (the reset that follows), but takes the active unit as it finds it.
    gl.activeTexture(GL_TEXTURE0);
}

}  // namespace brimel::launcher
