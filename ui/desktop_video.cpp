#include "ui/desktop_video.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr const char* kSessionBusVariable = "DBUS_SESSION_BUS_ADDRESS";
// An address no bus answers at, and not one that starts a bus: the bus
// library then goes without a bus instead of autolaunching one.
constexpr const char* kNoSessionBus = "disabled:";

// Whether the session bus library, finding no bus named, would start one
// whose files go into a HOME that is another user's: root started with a
// player's HOME (su without "-", a root shell). The bus it starts writes
// its address file under that HOME as the running user.
bool busWouldStartInAnotherUsersHome() {
    const char* named = std::getenv(kSessionBusVariable);
    if (named != nullptr && *named != '\0') return false;
    const char* home = std::getenv("HOME");
    struct stat info {};
    return home != nullptr && *home != '\0' && ::stat(home, &info) == 0 && info.st_uid != ::geteuid();
}

}  // namespace

bool initDesktopVideo(std::string& error) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, std::getenv("WAYLAND_DISPLAY") != nullptr ? kDesktopVideoDrivers : kX11Driver);
    // Only for SDL's start, which is where it looks for the bus; the game and
    // the programs started later get the environment as it was. No other
    // thread runs here when no bus is named (the hub's driver preload waits
    // for a named bus), so changing the environment races with nothing.
    const bool withoutBus = busWouldStartInAnotherUsersHome();
    const bool namedEmpty = std::getenv(kSessionBusVariable) != nullptr;
    if (withoutBus) ::setenv(kSessionBusVariable, kNoSessionBus, 1);
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!started) error = SDL_GetError();
    if (withoutBus && namedEmpty) ::setenv(kSessionBusVariable, "", 1);
    else if (withoutBus) ::unsetenv(kSessionBusVariable);
    return started;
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
