#include "ui/x_display.h"

#include <X11/Xlib.h>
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

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

int fieldAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::stoi(text.substr(at + label.size()));
}

// A netpbm header field: skips white space and comments, reads a number.
int ppmNumber(const std::string& data, std::size_t& pos) {
    while (pos < data.size()) {
        if (data[pos] == '#') {
            while (pos < data.size() && data[pos] != '\n') ++pos;
        } else if (std::isspace(static_cast<unsigned char>(data[pos]))) {
            ++pos;
        } else {
            break;
        }
    }
    int value = 0;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) value = value * 10 + (data[pos++] - '0');
    return value;
}

}  // namespace

Screenshot::Pixel Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
}

XServer::XServer(int width, int height) : xvfb_(width, height) {}

ProcessResult XServer::tool(std::vector<std::string> argv) const {
    return runProgram(argv, environmentWith(display()));
}

// The top-level windows named exactly `name`. Read from xwininfo, which
// shows names of every text type (SDL's message boxes name theirs in a type
// that xdotool's search does not read).
std::vector<std::string> XServer::windowsNamed(const std::string& name) const {
    const ProcessResult r = tool({"/usr/bin/xwininfo", "-root", "-children"});
    std::vector<std::string> ids;
    const std::string quoted = " \"" + name + "\":";
    for (const std::string& line : lines(r.out)) {
        const auto at = line.find(quoted);
        if (at == std::string::npos) continue;
        const auto start = line.find("0x");
        if (start == std::string::npos || start > at) continue;
        ids.push_back(std::to_string(std::stoul(line.substr(start), nullptr, 16)));
    }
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

Screenshot XServer::screenshot() const {
    const ProcessResult r = tool({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:-"});
    Screenshot shot;
    if (r.status != 0 || r.out.rfind("P6", 0) != 0) return shot;
    std::size_t pos = 2;
    const int width = ppmNumber(r.out, pos);
    const int height = ppmNumber(r.out, pos);
    const int maxValue = ppmNumber(r.out, pos);
    ++pos;  // the single white-space byte before the pixels
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    if (maxValue != 255 || r.out.size() < pos + bytes) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb = r.out.substr(pos, bytes);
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
