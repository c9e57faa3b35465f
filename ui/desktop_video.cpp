#include "ui/desktop_video.h"

#include <SDL.h>

#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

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

#if defined(__SANITIZE_ADDRESS__)
void keepOpenGlDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos) (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
#else
void keepOpenGlDriverLoaded() {}
#endif

}  // namespace brimel::launcher
