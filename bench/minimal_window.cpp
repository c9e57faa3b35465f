/*
 * Opens an SDL2 window with an OpenGL 3.0 context and Dear ImGui, uploads one generated texture,
 * and draws it over the whole window on each frame() call. frame() relies on open() having
 * returned true. Each call handles events, records a quit request in closed_, draws, swaps, and
 * then sleeps so that frames start at least 1/60 s apart. The destructor releases only what open()
 * managed to create.
 */
#include "minimal_window.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace minimal {

namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 780;
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;
constexpr float kFontPixels = 21.0f;
// Minimum time between the ends of two frames, about 16.67 ms.
constexpr double kFastestFrameSeconds = 1.0 / 60.0;

// An opaque picture of random 8 x 8 blocks, like a game's world map.
unsigned int makePicture() {
    // Four bytes per pixel (RGBA): 640 * 480 * 4 = 1,228,800 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 4);
    // The fixed seed gives the same picture on every run.
    std::mt19937 random(640480);
    // Both picture sides are multiples of 8 (80 x 60 blocks), so the inner loops never run past an
    // edge.
    for (int by = 0; by < kPictureHeight; by += 8) {
        for (int bx = 0; bx < kPictureWidth; bx += 8) {
            // One random value per block: its low three bytes become R, G and B, and the top byte
            // is ignored because alpha is always opaque.
            const std::uint32_t colour = random();
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    // Byte offset of pixel (x, y), e.g. (9, 2) gives (2 * 640 + 9) * 4 = 5156.
                    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kPictureWidth + x) * 4];
                    p[0] = static_cast<std::uint8_t>(colour);
                    p[1] = static_cast<std::uint8_t>(colour >> 8);
                    p[2] = static_cast<std::uint8_t>(colour >> 16);
                    p[3] = 255;
                }
            }
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Linear filtering, because the sampled region is stretched to the window size.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kPictureWidth, kPictureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    // The texture stays bound and is owned by the window; the destructor deletes it.
    return id;
}

}  // namespace

bool MinimalWindow::open(const std::string& fontFile, std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return false;
    }
    // These attributes must be set before the window and context are created to take effect.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow("minimal", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (context_ == nullptr) {
        error = SDL_GetError();
        return false;
    }
    SDL_GL_MakeCurrent(window_, context_);
    // Asks for vsync; the sleep in frame() caps the rate on its own when vsync is unavailable.
    SDL_GL_SetSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // A null file name keeps ImGui from reading or writing its settings file.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window_, context_);
    ImGui_ImplOpenGL3_Init("#version 130");
    ImGui::GetIO().Fonts->AddFontFromFileTTF(fontFile.c_str(), kFontPixels);
    picture_ = makePicture();
    // Both counters start at the same instant, so animation time and pacing are measured from
    // open().
    start_ = lastSwap_ = SDL_GetPerformanceCounter();
    return true;
}

void MinimalWindow::frame() {
    frames_ += 1;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        // closed_ is never cleared; the caller polls closed().
        if (event.type == SDL_QUIT) closed_ = true;
    }
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    // Seconds since open(), e.g. a counter difference of 3e9 at 1e9 ticks per second gives t =
    // 3.0.
    const float t = static_cast<float>(static_cast<double>(SDL_GetPerformanceCounter() - start_) / frequency);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    // Zoomed in a little and drifting, so every frame draws it anew.
    const float half = 0.45f;
    // The sampled centre circles (0.5, 0.5) with radius 0.04, once every 2π/0.3 ≈ 21 s. At t = 0
    // the UV rectangle spans (0.05, 0.09) to (0.95, 0.99), which stays inside the texture.
    const float u = 0.5f + 0.04f * std::sin(0.3f * t);
    const float v = 0.5f + 0.04f * std::cos(0.3f * t);
    // The GL texture name travels through uintptr_t because ImTextureID is a pointer type; the
    // OpenGL3 backend reads it back as a texture name.
    ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(picture_)),
                                             {0, 0}, size, {u - half, v - half}, {u + half, v + half});
    ImGui::Render();
    int width = 0;
    int height = 0;
    // On high-DPI displays the drawable can be larger than DisplaySize, so the viewport uses pixel
    // size.
    SDL_GL_GetDrawableSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);

    // Measured from the previous frame's end, including the swap wait. For example, 10 ms since
    // then means a sleep of about 6.67 ms.
    const double sinceLast = static_cast<double>(SDL_GetPerformanceCounter() - lastSwap_) / frequency;
    if (sinceLast < kFastestFrameSeconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kFastestFrameSeconds - sinceLast));
    }
    // Taken after the sleep so the next frame measures from here.
    lastSwap_ = SDL_GetPerformanceCounter();
}

MinimalWindow::~MinimalWindow() {
    // A non-null context means every ImGui step in open() also ran, since open() has no failure
    // return after the context is made. The texture is deleted while its context still exists.
    if (context_ != nullptr) {
        if (picture_ != 0) glDeleteTextures(1, &picture_);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_GL_DeleteContext(context_);
    }
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace minimal
