// A display of the test's own for the windows' tests: an Xvfb server (an
// XvfbDisplay), the X tools a test drives it with (xdotool and xwininfo for
// pointer, keys and geometry; ImageMagick's import for a PNG to look at;
// Xlib for what the waits poll, the windows' names and the screen's pixels,
// and for the close request a window manager would send), and a program
// started in the background with its output in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/xvfb_display.h"

// Xlib's connection, kept out of the tests that include this.
struct _XDisplay;
using Display = _XDisplay;

namespace testsupport {

// A screenshot of the whole screen as 8-bit RGB pixels.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string rgb;  // width * height * 3 bytes, rows top to bottom

    struct Pixel {
        int r = -1, g = -1, b = -1;
        bool operator==(const Pixel&) const = default;
    };
    Pixel at(int x, int y) const;
};

struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};

class XServer {
public:
    explicit XServer(int width = 1280, int height = 800);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return xvfb_.ok(); }
    const std::string& display() const { return xvfb_.name(); }  // ":N"

    // Runs an X tool against this display.
    ProcessResult tool(std::vector<std::string> argv) const;

    // The top-level windows whose name is exactly `name`, as decimal ids.
    std::vector<std::string> windowsNamed(const std::string& name) const;
    // The top-level windows whose name is exactly `name`, waiting up to
    // `timeout` for at least one; empty when none showed.
    std::vector<std::string> waitForWindows(const std::string& name,
                                            std::chrono::milliseconds timeout = kGenerousWait) const;
    // Waits until no top-level window has that name; false on timeout.
    bool waitForNoWindow(const std::string& name,
                         std::chrono::milliseconds timeout = kGenerousWait) const;
    std::optional<WindowBox> geometry(const std::string& window) const;
    // The window is mapped and all its ancestors are: it can show on the screen.
    bool viewable(const std::string& window) const;

    // Moves the pointer to (x, y) inside the window and clicks the left button.
    void click(const std::string& window, int x, int y) const;
    void moveTo(const std::string& window, int x, int y) const;
    // What a window manager sends when the user closes a window: a
    // WM_DELETE_WINDOW message. False when it could not be sent.
    bool requestClose(const std::string& window) const;
    // Sends a key (an X key name such as "Return") to the window.
    void key(const std::string& window, const std::string& name) const;

    Screenshot screenshot() const;
    // Saves a PNG of the screen (for a person to look at).
    void saveScreenshot(const fs::path& png) const;

private:
    class Connection;
    // The test's own connection, opened at the first look; null when the
    // server cannot be reached.
    Display* connection() const;

    XvfbDisplay xvfb_;
    // After the server, so that it closes before the server stops.
    mutable std::unique_ptr<Connection> connection_;
};

// A program running in the background, its standard output and error going
// to files; killed (by its pid) if it still runs when the object goes away.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const fs::path& cwd, const fs::path& outputFolder);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end; the exit status (-1 after a signal), or nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = kGenerousWait);
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = kGenerousWait) const;
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    fs::path outFile_;
    fs::path errFile_;
};

// Processor time (user + system) a process has used so far, from /proc/PID/stat.
std::chrono::milliseconds processCpuTime(pid_t pid);

}  // namespace testsupport
