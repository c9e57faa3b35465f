#include "ui/x_errors.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

#include "core/background_save.h"
#include "core/command_line.h"

namespace brimel::launcher {

namespace {

std::atomic<bool> lost{false};

int onXError(Display*, XErrorEvent* error) {
    if (!lost.exchange(true)) {
        std::fprintf(stderr, "The launcher window was taken away (X error %d on request %d.%d); closing it.\n",
                     static_cast<int>(error->error_code), static_cast<int>(error->request_code),
                     static_cast<int>(error->minor_code));
        std::fflush(stderr);
    }
    return 0;
}

int onXIoError(Display*) {
    std::fputs("The connection to the display was lost; the launcher ends once its choices are saved.\n", stderr);
    std::fflush(stderr);
    endOnceSaved(kExitFailure);
}

}  // namespace

void watchXErrors() {
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIoError);
}

bool xWindowLost() { return lost.load(); }

}  // namespace brimel::launcher
