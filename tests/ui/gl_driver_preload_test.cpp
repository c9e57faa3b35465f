// The OpenGL driver loads early only where the session names a bus that
// cannot lead to a forked bus launch, and the early load takes in Mesa's
// driver where Mesa would take it from.
#include <gtest/gtest.h>

#include <link.h>

#include <optional>
#include <string>

#include "support/test_support.h"
#include "ui/gl_driver_preload.h"

namespace brimel::launcher {
namespace {

TEST(GlDriverPreload, OnlyANamedBusThatCannotAutolaunchLetsTheDriverLoadEarly) {
    struct Case {
        const char* address;
        bool early;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"autolaunch:", false},
                          Case{"unix:path=/run/user/1000/bus,guid=0123", true},
                          Case{"unix:abstract=/tmp/dbus-Xa1b2", true},
                          Case{"unix:path=/run/user/1000/bus;autolaunch:", false}}) {
        SCOPED_TRACE(c.address == nullptr ? "unset" : c.address);
        EXPECT_EQ(mayLoadGlDriverEarly(c.address), c.early);
    }
}

bool mesaDriverLoaded() {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (name.find("_dri.so") != std::string::npos) *static_cast<bool*>(data) = true;
            return 0;
        },
        &found);
    return found;
}

// Loading is for the life of the process, so the case that leaves the driver
// out comes first.
TEST(GlDriverPreload, LoadingTakesInMesasDriverUnlessMesaLooksElsewhere) {
    if (mesaDriverLoaded()) GTEST_SKIP() << "an earlier test of this process loaded the driver";
    testsupport::ScopedEnv named("SDL_VIDEO_GL_DRIVER", std::nullopt);
    {
        testsupport::ScopedEnv drivers("LIBGL_DRIVERS_PATH", "/nonexistent/dri");
        loadGlDriver();
        EXPECT_FALSE(mesaDriverLoaded());
    }
    testsupport::ScopedEnv drivers("LIBGL_DRIVERS_PATH", std::nullopt);
    loadGlDriver();
    EXPECT_TRUE(mesaDriverLoaded());
}

// The opening warms memory until the thread says it is done: it has to say so.
TEST(GlDriverPreload, SaysWhenItIsDoneLoading) {
    {
        testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        GlDriverPreload none;
        EXPECT_FALSE(none.started());
        EXPECT_TRUE(none.loaded());
    }
    testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    GlDriverPreload preload;
    ASSERT_TRUE(preload.started());
    preload.wait();
    EXPECT_TRUE(preload.loaded());
}

}  // namespace
}  // namespace brimel::launcher
