/*
 * Starts Xvfb with -displayfd 1, so the server picks a free display and prints its number on
 * standard output, which startServer reads as the ready line. The destructor asks the server to
 * stop with SIGTERM and falls back to SIGKILL.
 */
#include "support/xvfb_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/process.h"
#include "support/test_support.h"

namespace testsupport {

namespace {

constexpr std::chrono::seconds kXvfbStartTimeout = kGenerousWait;
constexpr std::chrono::seconds kStopGrace{5};

}  // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    // The server writes its display number and a line feed once it accepts clients.
    const StartedServer server =
        startServer("Xvfb",
                    {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                     "-nolisten", "tcp", "-noreset"},
                    kXvfbStartTimeout);
    pid_ = server.pid;
    if (server.stdoutFd >= 0) ::close(server.stdoutFd);
    // An empty or absent line leaves name_ empty, and ok() then reports a failed start.
    if (server.readyLine && !server.readyLine->empty()) name_ = ":" + *server.readyLine;
}

XvfbDisplay::~XvfbDisplay() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // A server that does not stop within the grace time is killed.
    const auto end = std::chrono::steady_clock::now() + kStopGrace;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t ended = ::waitpid(pid_, nullptr, WNOHANG);
        // A negative result other than EINTR, such as when the child was already collected, also
        // ends the wait.
        if (ended == pid_ || (ended < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    (void)brimel::launcher::waitForChild(pid_);
}

void XvfbDisplay::addTo(std::map<std::string, std::string>& env) const {
    env["DISPLAY"] = name_;
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    // Removing WAYLAND_DISPLAY and forcing SDL to x11 keeps the child on the Xvfb display.
    env.erase("WAYLAND_DISPLAY");
    env["SDL_VIDEODRIVER"] = "x11";
}

}  // namespace testsupport
