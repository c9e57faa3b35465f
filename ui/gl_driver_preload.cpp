#include "ui/gl_driver_preload.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace brimel::launcher {

namespace {

namespace fs = std::filesystem;

// What SDL opens for OpenGL on X11 and Wayland unless SDL_VIDEO_GL_DRIVER names another.
constexpr const char* kSystemOpenGl = "libGL.so.1";
// Mesa's GLX library, which the OpenGL library's dispatch opens for Mesa.
constexpr const char* kMesaGlx = "libGLX_mesa.so.0";
// Every Mesa build has the software driver; where the drivers are one shared
// build (hard links of one file, or thin files over one library), loading it
// loads the hardware drivers' code too.
constexpr const char* kMesaDriver = "dri/swrast_dri.so";
// Present while NVIDIA's kernel driver is loaded.
constexpr const char* kNvidiaDriverInfo = "/proc/driver/nvidia/version";

}  // namespace

bool mayLoadGlDriverEarly(const char* sessionBusAddress) {
    if (sessionBusAddress == nullptr) return false;
    const std::string_view address(sessionBusAddress);
    return !address.empty() && address.find("autolaunch:") == std::string_view::npos;
}

void loadGlDriver() {
    const char* named = std::getenv("SDL_VIDEO_GL_DRIVER");
    (void)dlopen(named != nullptr && *named != '\0' ? named : kSystemOpenGl, RTLD_NOW | RTLD_LOCAL);
    // Mesa looks in LIBGL_DRIVERS_PATH first; the folder beside its GLX
    // library is then not the one it takes. With NVIDIA's driver loaded the
    // window is most likely drawn by NVIDIA's own library, not Mesa's.
    const char* driversPath = std::getenv("LIBGL_DRIVERS_PATH");
    if (driversPath != nullptr && *driversPath != '\0') return;
    std::error_code ec;
    if (fs::exists(kNvidiaDriverInfo, ec)) return;
    void* glx = dlopen(kMesaGlx, RTLD_LAZY | RTLD_LOCAL);
    if (glx == nullptr) return;
    link_map* map = nullptr;
    if (dlinfo(glx, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return;
    const fs::path driver = fs::path(map->l_name).parent_path() / kMesaDriver;
    (void)dlopen(driver.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

GlDriverPreload::GlDriverPreload() {
    if (!mayLoadGlDriverEarly(std::getenv("DBUS_SESSION_BUS_ADDRESS"))) return;
    loaded_.store(false, std::memory_order_release);
    thread_ = std::thread([this] {
        loadGlDriver();
        loaded_.store(true, std::memory_order_release);
    });
    started_ = true;
}

GlDriverPreload::~GlDriverPreload() { wait(); }

void GlDriverPreload::wait() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace brimel::launcher
