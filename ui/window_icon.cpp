#include "ui/window_icon.h"

#include <SDL.h>

#include "ui/builtin_images.h"

namespace brimel::launcher {

void setWindowIcon(SDL_Window* window) {
    if (window == nullptr) return;
    const std::uint8_t* pixels = windowIconPixels();
    if (pixels == nullptr) return;
    // ABGR8888 is a packed format: on a little-endian machine its bytes in
    // memory are R, G, B, A, the icon's own order. SDL only reads the pixels
    // (the surface does not own them), and copies them for the window.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(pixels), kWindowIconSize,
                                                              kWindowIconSize, 32, kWindowIconSize * 4,
                                                              SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

}  // namespace brimel::launcher
