// Starts SDL's video for one of the launcher's windows on the desktop
// session's display only: X11, or Wayland when the session has one. Without
// either SDL would take over the console's graphics device (KMSDRM) or draw
// off screen, and a window would wait where nobody looks; the launcher then
// goes on without a window instead. SDL_VIDEODRIVER in the environment still
// wins. Main thread only.
#pragma once

#include <string>

namespace brimel::launcher {

// SDL_InitSubSystem(SDL_INIT_VIDEO) on a desktop driver; false with SDL's
// own error text when there is none.
bool initDesktopVideo(std::string& error);

// Call once a window's OpenGL driver is loaded. In sanitizer builds the
// driver then stays loaded until the process ends, so the leak check can
// still name it (the test suppressions) instead of meeting its records at
// addresses of an unloaded library; elsewhere it does nothing.
void keepOpenGlDriverLoaded();

}  // namespace brimel::launcher
