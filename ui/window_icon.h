// Puts the launcher's built-in 64 x 64 icon on a window (the hub and the plain
// installer window both call it right after creating theirs). Main thread.
#pragma once

struct SDL_Window;

namespace brimel::launcher {

// A null window is left alone. When the icon cannot be made the window keeps
// the system's default icon; nothing is reported.
void setWindowIcon(SDL_Window* window);

}  // namespace brimel::launcher
