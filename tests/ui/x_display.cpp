#include "ui/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(50);

std::map<std::string, std::string> environmentWith(const std::string& display) {
    auto env = currentEnvironment();
    env["DISPLAY"] = display;
    return env;
}

// Waits for a child without blocking; the status once it ended.
std::optional<int> reap(pid_t pid, bool block) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

int fieldAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + label.size()));
}

// Errors on the test's own connection are no failure of the test program:
// a window may go while it is read, and Xlib's default would end the
// program. The last one is kept, for the shared memory's attach.
int lastXError = 0;
int recordXError(Display*, XErrorEvent* error) {
    lastXError = error->error_code;
    return 0;
}

class XErrorsRecorded {
public:
    XErrorsRecorded() : previous_(XSetErrorHandler(recordXError)) { lastXError = 0; }
    ~XErrorsRecorded() { XSetErrorHandler(previous_); }
    XErrorsRecorded(const XErrorsRecorded&) = delete;
    XErrorsRecorded& operator=(const XErrorsRecorded&) = delete;

private:
    int (*previous_)(Display*, XErrorEvent*);
};

// A text property's bytes; empty when the window has none.
std::string textProperty(Display* d, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success || data == nullptr) {
        return {};
    }
    std::string text = format == 8 ? std::string(reinterpret_cast<char*>(data), items) : std::string();
    XFree(data);
    return text;
}

std::string windowName(Display* d, Window window) {
    const std::string wide = textProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False));
    return wide.empty() ? textProperty(d, window, XA_WM_NAME) : wide;
}

int lowestBit(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

// The test's own connection to its server, opened at the first look and
// kept: the waits look many times a second. The screen is read into a
// segment of shared memory where the server offers it, which spares the
// copy of every pixel through the socket.
class XServer::Connection {
public:
    explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~Connection() {
        if (display == nullptr) return;
        if (image != nullptr) {
            if (shared) {
                XShmDetach(display, &segment);
                XSync(display, False);
            }
            image->data = nullptr;
            XDestroyImage(image);
        }
        if (segment.shmaddr != nullptr) ::shmdt(segment.shmaddr);
        XCloseDisplay(display);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The screen's pixels, in the shared image or in one made for this look.
    XImage* read(int width, int height, bool& owned) {
        owned = false;
        if (sharedImage(width, height) && XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes)) {
            return image;
        }
        owned = true;
        return XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                         static_cast<unsigned>(height), AllPlanes, ZPixmap);
    }

    Display* const display;

private:
    bool sharedImage(int width, int height) {
        if (image != nullptr || triedShared) return shared;
        triedShared = true;
        if (!XShmQueryExtension(display)) return false;
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                ZPixmap, nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image == nullptr) return false;
        segment.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                                 IPC_CREAT | 0600);
        void* memory = segment.shmid < 0 ? reinterpret_cast<void*>(-1) : ::shmat(segment.shmid, nullptr, 0);
        // Removed now, it goes once both sides have let go of it.
        if (segment.shmid >= 0) ::shmctl(segment.shmid, IPC_RMID, nullptr);
        if (memory == reinterpret_cast<void*>(-1)) {
            segment.shmaddr = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        segment.shmaddr = image->data = static_cast<char*>(memory);
        segment.readOnly = False;
        XShmAttach(display, &segment);
        XSync(display, False);
        shared = lastXError == 0;
        if (!shared) {
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
        }
        return shared;
    }

    XShmSegmentInfo segment{};
    XImage* image = nullptr;
    bool shared = false;
    bool triedShared = false;
};

Screenshot::Pixel Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
}

XServer::XServer(int width, int height) : xvfb_(width, height) {}

XServer::~XServer() = default;

Display* XServer::connection() const {
    if (!connection_ || connection_->display == nullptr) connection_ = std::make_unique<Connection>(display());
    return connection_->display;
}

ProcessResult XServer::tool(std::vector<std::string> argv) const {
    return runProgram(argv, environmentWith(display()));
}

// The top-level windows named exactly `name`, read over a connection of the
// test's own: the waits poll this many times a second, and an X tool started
// for each look would take the processor from the program being waited for.
// A window's name is read in every text type (SDL's message boxes name theirs
// in one that xdotool's search does not read), _NET_WM_NAME before WM_NAME.
std::vector<std::string> XServer::windowsNamed(const std::string& name) const {
    std::vector<std::string> ids;
    XErrorsRecorded errors;
    Display* d = connection();
    if (d == nullptr) return ids;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return ids;
    // Topmost first, as xwininfo lists them; a window without a name has none to match.
    for (unsigned i = count; i-- > 0;) {
        const std::string named = windowName(d, children[i]);
        if (!named.empty() && named == name) ids.push_back(std::to_string(children[i]));
    }
    if (children) XFree(children);
    return ids;
}

std::vector<std::string> XServer::waitForWindows(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto ids = windowsNamed(name);
        if (!ids.empty() || std::chrono::steady_clock::now() > end) return ids;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool XServer::waitForNoWindow(const std::string& name, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (windowsNamed(name).empty()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool XServer::viewable(const std::string& window) const {
    XErrorsRecorded errors;
    Display* d = connection();
    XWindowAttributes attributes{};
    return d != nullptr && XGetWindowAttributes(d, static_cast<Window>(std::stoul(window)), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::optional<WindowBox> XServer::geometry(const std::string& window) const {
    const ProcessResult r = tool({"/usr/bin/xwininfo", "-id", window});
    if (r.status != 0) return std::nullopt;
    WindowBox box;
    box.x = fieldAfter(r.out, "Absolute upper-left X:");
    box.y = fieldAfter(r.out, "Absolute upper-left Y:");
    box.width = fieldAfter(r.out, "Width:");
    box.height = fieldAfter(r.out, "Height:");
    return box;
}

void XServer::moveTo(const std::string& window, int x, int y) const {
    // xdotool's --sync waits for the pointer to move, which takes seconds to
    // give up when it is already there: step beside the target first.
    tool({"/usr/bin/xdotool", "mousemove", "--window", window, std::to_string(x + 1), std::to_string(y + 1)});
    tool({"/usr/bin/xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)});
}

void XServer::click(const std::string& window, int x, int y) const {
    moveTo(window, x, y);
    tool({"/usr/bin/xdotool", "click", "1"});
}

bool XServer::requestClose(const std::string& window) const {
    Display* x = XOpenDisplay(display().c_str());
    if (x == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::stoul(window));
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return sent != 0;
}

void XServer::key(const std::string& window, const std::string& name) const {
    tool({"/usr/bin/xdotool", "key", "--window", window, name});
}

// Read straight from the server: the waits poll the screen many times a
// second, and a screenshot program's start and its copies of the pixels take
// far more of the processor than the program being waited for.
Screenshot XServer::screenshot() const {
    Screenshot shot;
    XErrorsRecorded errors;
    Display* d = connection();
    if (d == nullptr) return shot;
    const int width = DisplayWidth(d, DefaultScreen(d));
    const int height = DisplayHeight(d, DefaultScreen(d));
    bool owned = false;
    XImage* image = connection_->read(width, height, owned);
    if (image == nullptr) return shot;
    shot.rgb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    char* out = shot.rgb.data();
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
        image->green_mask == 0xff00 && image->blue_mask == 0xff) {
        // Xvfb's depth 24: each pixel is blue, green, red and a spare byte.
        for (int y = 0; y < height; ++y) {
            const char* in = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
            for (int column = 0; column < width; ++column, in += 4) {
                *out++ = in[2];
                *out++ = in[1];
                *out++ = in[0];
            }
        }
    } else {
        const int redShift = lowestBit(image->red_mask);
        const int greenShift = lowestBit(image->green_mask);
        const int blueShift = lowestBit(image->blue_mask);
        for (int y = 0; y < height; ++y) {
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, y);
                *out++ = static_cast<char>((pixel & image->red_mask) >> redShift);
                *out++ = static_cast<char>((pixel & image->green_mask) >> greenShift);
                *out++ = static_cast<char>((pixel & image->blue_mask) >> blueShift);
            }
        }
    }
    if (owned) XDestroyImage(image);
    shot.width = width;
    shot.height = height;
    return shot;
}

void XServer::saveScreenshot(const fs::path& png) const {
    fs::create_directories(png.parent_path());
    tool({"/usr/bin/import", "-window", "root", png.string()});
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env, const fs::path& cwd,
                                     const fs::path& outputFolder)
    : outFile_(outputFolder / "stdout.txt"), errFile_(outputFolder / "stderr.txt") {
    fs::create_directories(outputFolder);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    try {
        pid_ = startProgram(argv, env, cwd, in, out, err);
    } catch (...) {
        for (int fd : {in, out, err}) ::close(fd);
        throw;
    }
    for (int fd : {in, out, err}) ::close(fd);
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(pid_, true);
    }
}

std::optional<int> BackgroundProgram::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if ((status_ = reap(pid_, false))) return status_;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(kPollStep);
    }
}

bool BackgroundProgram::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (out().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

std::string BackgroundProgram::out() const { return fs::exists(outFile_) ? readFile(outFile_) : std::string(); }
std::string BackgroundProgram::err() const { return fs::exists(errFile_) ? readFile(errFile_) : std::string(); }

std::chrono::milliseconds processCpuTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::chrono::milliseconds(-1);
    // After the command's closing parenthesis: field 3 (state) onwards; utime
    // and stime are fields 14 and 15.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

}  // namespace testsupport
