// The OpenGL driver loaded while SDL's video starts. SDL loads the system's
// OpenGL library, and through it the driver, when the first OpenGL window is
// made; with Mesa that is tens of megabytes of code, whose loading is most of
// a window's start. `GlDriverPreload` loads the same libraries on a thread of
// its own while SDL's video starts, so that the window finds them loaded.
//
// SDL's video start makes the session's bus connection, and libdbus forks a
// helper to launch a bus when the session names none ("autolaunch"). A child
// forked while another thread holds a lock (the loader's, the allocator's) can
// wait on it forever before its exec, so the preload runs only when the
// session names a bus that cannot lead to an autolaunch. Desktop sessions and
// the Steam Deck name theirs; elsewhere the driver loads with the window, as
// before.
#pragma once

#include <atomic>
#include <thread>

namespace brimel::launcher {

// Whether the driver may load on a thread during SDL's video start, for the
// session bus address of the environment (null when unset).
bool mayLoadGlDriverEarly(const char* sessionBusAddress);

// Loads what SDL will load for an OpenGL window (the system's OpenGL library,
// or SDL_VIDEO_GL_DRIVER's) and, where Mesa's GLX library is there, Mesa's
// driver from the folder beside it, with the flags their own loaders use
// (not while NVIDIA's driver is loaded, nor where LIBGL_DRIVERS_PATH sends
// Mesa elsewhere). A library that cannot be loaded is left out; nothing is
// ever unloaded.
void loadGlDriver();

class GlDriverPreload {
public:
    // Starts loadGlDriver() on a thread when the environment's session bus
    // address allows it.
    GlDriverPreload();
    // Waits for the thread.
    ~GlDriverPreload();
    GlDriverPreload(const GlDriverPreload&) = delete;
    GlDriverPreload& operator=(const GlDriverPreload&) = delete;

    // Whether the thread was started.
    bool started() const { return started_; }
    // Waits until the libraries are loaded (at once when not started).
    void wait();
    // Whether the thread is done loading (true when it was not started).
    bool loaded() const { return loaded_.load(std::memory_order_acquire); }

private:
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> loaded_{true};
};

}  // namespace brimel::launcher
