// Hands the hub's frames their share of the window's events so that no
// press is lost. Dear ImGui's SDL backend (1.86) keeps only whether a key is
// down when a frame starts, so a key pressed and released between two frames
// would never be seen by the page, nor a release and a press again (the key
// looks held). A frame therefore takes the pending events only up to the
// first one that turns a key or mouse button the other way than an earlier
// event of the same frame did; that event and everything after it (in
// order) wait for the next frame. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <vector>

namespace brimel::launcher {

// How many of `events` (oldest first) one frame takes: all of them up to,
// not including, the first press of a key (by scancode) or mouse button that
// was released earlier in the list, or release of one that went down earlier
// (a held key's repeated presses turn nothing). At least one when there are
// any.
std::size_t eventsForOneFrame(const std::vector<SDL_Event>& events);

class FrameEvents {
public:
    // Every pending SDL event behind the ones held from the last frame;
    // returns this frame's share and holds the rest.
    std::vector<SDL_Event> take();

private:
    std::vector<SDL_Event> held_;
};

}  // namespace brimel::launcher
