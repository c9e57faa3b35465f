#include "support/xvfb_display.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/process.h"

namespace testsupport {

namespace {

constexpr int kStartTimeoutMs = 20000;

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    brimel::launcher::SpawnRequest request;
    request.program = "Xvfb";
    request.searchPath = true;
    request.args = {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten", "tcp", "-noreset"};
    request.in = brimel::launcher::ChildStdio::DevNull;
    request.out = brimel::launcher::ChildStdio::Pipe;
    request.err = brimel::launcher::ChildStdio::DevNull;
    brimel::launcher::ChildProcess child;
    std::string error;
    if (!brimel::launcher::startChild(request, child, error)) return;
    pid_ = child.pid;
    // The server writes its display number and a line feed once it accepts clients.
    std::string number;
    struct pollfd pfd = {child.stdoutFd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&pfd, 1, kStartTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c = 0;
        const ssize_t n = ::read(child.stdoutFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number.push_back(c);
    }
    ::close(child.stdoutFd);
    if (!number.empty()) name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)brimel::launcher::waitForChild(pid_);
}

void XvfbDisplay::addTo(std::map<std::string, std::string>& env) const {
    env["DISPLAY"] = name_;
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env.erase("WAYLAND_DISPLAY");
    env["SDL_VIDEODRIVER"] = "x11";
}

}  // namespace testsupport
