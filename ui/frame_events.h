// Hands the hub's frames their share of the window's events so that no
// press is lost. Dear ImGui's SDL backend (1.86) keeps only whether a key is
// down when a frame starts, so a key pressed and released between two frames
// would never be seen by the page, nor a release and a press again (the key
// looks held). A frame therefore takes the pending events only up to the
// first one that turns a key or mouse button the other way than an earlier
// event of the same frame did; that event and everything after it (in
// order) wait for the next frame. A text field also acts on one editing key
// a frame, after the frame's typed text, so an editing key's press ends the
// frame's keys and text. The page sees one pointer position a frame, so a
// button's press or release ends the frame's pointer motion: a release
// followed at once by a move elsewhere (a quick click on a busy machine)
// still lands on the button it was made on. Main thread only.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <vector>

namespace brimel::launcher {

// Whether the event is a press Dear ImGui acts on by the key itself (and not
// through the text it types): the editing and moving keys of a text field,
// Return, Escape, and any key with Ctrl held. A field takes at most one such
// press a frame, and the text typed in a frame before any of them.
bool isEditingKeyPress(const SDL_Event& event);

// How many of `events` (oldest first) one frame takes: all of them up to,
// not including, the first press of a key (by scancode) or mouse button that
// was released earlier in the list, or release of one that went down earlier
// (a held key's repeated presses turn nothing), or the first key or text
// event after an editing key's press, or the first pointer motion after a
// button's press or release. At least one when there are any.
std::size_t eventsForOneFrame(const std::vector<SDL_Event>& events);

// Whether the event is the player's input: a key, typed text, the mouse, a
// touch or a gesture.
bool isInputEvent(const SDL_Event& event);

// Drops the input events waiting in SDL's queue (after taking in what the
// display has sent): input made while the window showed nothing that could
// take it (a chooser had the focus, a wait drew no frame) must not press
// what the next frames draw. Other events (a close, a display change) stay.
void discardQueuedInput();

// Counts the presses of a window's close button. For the last window SDL
// reports one press twice, as the window's close event and then a quit: the
// quit that comes right after the window's close is the same press. A quit
// on its own (the session ending, a signal) is a press of its own.
class ClosePresses {
public:
    // Whether `event` is a new request to close the window `windowId`.
    bool isNewPress(const SDL_Event& event, Uint32 windowId);

private:
    bool windowCloseJustSeen_ = false;
};

class FrameEvents {
public:
    // Every pending SDL event behind the ones held from the last frame, an
    // editing key's repeated press preceded by a release of its own;
    // returns this frame's share and holds the rest.
    std::vector<SDL_Event> take();
    // `discardQueuedInput`, and the input held from the last frame goes too.
    void discardInput();
    // Ends the clicks of what the frames showed until now (a question that
    // has just closed): the mouse buttons' presses and releases waiting
    // (queued or held) are dropped, and so are the later presses that SDL
    // counts as the next clicks of a multi-click begun before (within the
    // double-click time, near where the last press was), each with its
    // release. A button's first press that is a click of its own ends this
    // for that button: from then on its presses reach the frames again.
    void endClicks();

private:
    // Takes what SDL has queued onto the end of `events`.
    void poll(std::vector<SDL_Event>& events);
    // Whether `event` belongs to a multi-click that endClicks ended.
    bool dropped(const SDL_Event& event);

    std::vector<SDL_Event> held_;
    // Bit b: the buttons whose multi-click endClicks ended, and those whose
    // press was dropped and whose release is yet to come.
    Uint32 clicksEnded_ = 0;
    Uint32 releaseDropped_ = 0;
};

}  // namespace brimel::launcher
