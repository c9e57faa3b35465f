// The smallest program of the hub's kind, the yardstick of hub_open_bench: an
// SDL2 window of the hub's size with an OpenGL 3.0 context, Dear ImGui (the
// same Debian packages as the launcher) with one font, and one picture that
// fills the window and moves every frame, paced like the hub (at most 60
// frames a second). It shares no code with the launcher.
#pragma once

#include <SDL.h>

#include <string>

namespace minimal {

class MinimalWindow {
public:
    MinimalWindow() = default;
    ~MinimalWindow();
    MinimalWindow(const MinimalWindow&) = delete;
    MinimalWindow& operator=(const MinimalWindow&) = delete;

    // Opens the window with `fontFile` at 21 pixels; false with SDL's text.
    bool open(const std::string& fontFile, std::string& error);
    // One frame: events, the picture, the swap.
    void frame();
    int frames() const { return frames_; }
    // A close was asked for (SDL turns SIGTERM into one).
    bool closed() const { return closed_; }

private:
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    unsigned int picture_ = 0;
    int frames_ = 0;
    bool closed_ = false;
    Uint64 start_ = 0;
    Uint64 lastSwap_ = 0;
};

}  // namespace minimal
