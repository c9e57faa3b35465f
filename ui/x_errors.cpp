#include "ui/x_errors.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>

#include "core/background_save.h"
#include "core/command_line.h"

namespace brimel::launcher {

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> otherWindowNoted{false};
std::atomic<bool> otherErrorNoted{false};

// Whether `id` is one of the resources this connection made: the server
// gives each client a range of ids of its own (the connection's base, with
// the bits of its mask free), so the ids of other programs' windows lie
// outside it. An unknown range counts as the launcher's own.
bool madeByThisConnection(Display* display, XID id) {
    xcb_connection_t* connection = XGetXCBConnection(display);
    const xcb_setup_t* setup = connection != nullptr ? xcb_get_setup(connection) : nullptr;
    if (setup == nullptr) return true;
    const XID free = setup->resource_id_mask;
    return (id & ~free) == (setup->resource_id_base & ~free);
}

// The errors that name a resource that does not exist (or not as what the
// request took it for): a window, pixmap, cursor, font, drawable, colour
// map or graphics context.
bool namesAResource(int code) {
    switch (code) {
        case BadWindow:
        case BadPixmap:
        case BadCursor:
        case BadFont:
        case BadDrawable:
        case BadColor:
        case BadGC:
            return true;
        default:
            return false;
    }
}

// Prints the error with `format` (its code, request, minor code and, where
// the format has one, resource) unless `noted` was already set.
void noteOnce(std::atomic<bool>& noted, const char* format, int code, int request, int minor, XID id) {
    if (noted.exchange(true)) return;
    std::fprintf(stderr, format, code, request, minor, id);
    std::fflush(stderr);
}

// Only an error about the launcher's own resources takes its window away;
// a request that failed on another program's window, or for another
// reason, leaves the window as it was.
int onXError(Display* display, XErrorEvent* error) {
    const int code = error->error_code;
    const int request = error->request_code;
    const int minor = error->minor_code;
    const XID id = error->resourceid;
    if (madeByThisConnection(display, id)) {
        noteOnce(lost,
                 "The launcher window was taken away (X error %d on request %d.%d); closing it.\n",
                 code, request, minor, id);
    } else if (namesAResource(code)) {
        noteOnce(otherWindowNoted,
                 "Another program's window was gone before the launcher could answer it (X error %d on request "
                 "%d.%d about 0x%lx); the launcher goes on.\n",
                 code, request, minor, id);
    } else {
        noteOnce(otherErrorNoted,
                 "The display refused a request of the launcher (X error %d on request %d.%d, value 0x%lx); the "
                 "launcher goes on.\n",
                 code, request, minor, id);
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
