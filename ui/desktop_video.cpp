#include "ui/desktop_video.h"

#include <SDL.h>

#include <cstdlib>

namespace brimel::launcher {

namespace {

constexpr const char* kDesktopVideoDrivers = "x11,wayland";
constexpr const char* kX11Driver = "x11";

}  // namespace

bool initDesktopVideo(std::string& error) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") != nullptr ? kDesktopVideoDrivers : kX11Driver);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return false;
    }
    return true;
}

}  // namespace brimel::launcher
