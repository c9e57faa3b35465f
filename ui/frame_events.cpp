/*
 * Splits the window's SDL events into per-frame shares and filters mouse clicks after endClicks.
 * take puts the held events first, polls SDL for the rest and lets eventsForOneFrame choose how
 * many this frame gets. The rest wait in held_ for the next call, so events keep their order
 * across frames. poll is the only reader of SDL's queue: it drops the presses that endClicks
 * ended, through dropped and the two bit sets, and splits an editing key's repeats into press and
 * release pairs.
 */
#include "ui/frame_events.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace brimel::launcher {

namespace {

// Which way each key or button went so far in one frame's share.
template <typename Id>
class Turns {
public:
    // False when `id` already went the other way in this frame.
    bool accept(Id id, bool down) {
        const auto seen = std::find_if(turns_.begin(), turns_.end(), [id](const auto& t) { return t.first == id; });
        if (seen == turns_.end()) {
            turns_.emplace_back(id, down);
            return true;
        }
        // A repeat in the same direction is accepted, so a held key's repeated presses all fit one
        // frame.
        return seen->second == down;
    }

private:
    std::vector<std::pair<Id, bool>> turns_;
};

// A mouse button's bit in a set of buttons (SDL numbers them from 1).
Uint32 buttonBit(Uint8 button) { return button < 32 ? Uint32{1} << button : 0; }

}  // namespace

bool isEditingKeyPress(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN) return false;
    if ((event.key.keysym.mod & (KMOD_CTRL | KMOD_GUI)) != 0) return true;  // a shortcut: copy, paste, select all
    switch (event.key.keysym.scancode) {
        case SDL_SCANCODE_TAB:
        case SDL_SCANCODE_LEFT:
        case SDL_SCANCODE_RIGHT:
        case SDL_SCANCODE_UP:
        case SDL_SCANCODE_DOWN:
        case SDL_SCANCODE_PAGEUP:
        case SDL_SCANCODE_PAGEDOWN:
        case SDL_SCANCODE_HOME:
        case SDL_SCANCODE_END:
        case SDL_SCANCODE_INSERT:
        case SDL_SCANCODE_DELETE:
        case SDL_SCANCODE_BACKSPACE:
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_KP_ENTER:
            return true;
        default:
            return false;
    }
}

std::size_t eventsForOneFrame(const std::vector<SDL_Event>& events) {
    Turns<SDL_Scancode> keys;
    Turns<Uint8> buttons;
    bool edited = false;
    bool clicked = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SDL_Event& event = events[i];
        bool fits = true;
        switch (event.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // The editing key itself still fits, because edited is set after the test; only
                // later keys and text wait. For example, down A, up A, down A fits two events,
                // since the second press turns A back after its release.
                fits = !edited && keys.accept(event.key.keysym.scancode, event.type == SDL_KEYDOWN);
                edited = edited || isEditingKeyPress(event);
                break;
            case SDL_TEXTINPUT:
            case SDL_TEXTEDITING:
                fits = !edited;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                fits = buttons.accept(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
                // Set even for the button event that fits, so only motions after it wait.
                clicked = true;
                break;
            case SDL_MOUSEMOTION:
                // The page sees one pointer position a frame, the last one:
                // a button must go down or up where the pointer was then.
                fits = !clicked;
                break;
            default:
                break;
        }
        // The first event always fits, since nothing was recorded before it, so a non-empty list
        // gives at least one.
        if (!fits) return i;
    }
    return events.size();
}

bool isInputEvent(const SDL_Event& event) {
    // Two ranges of SDL's event numbers, one for keys, text and mouse and one for touch and
    // gestures; discardQueuedInput flushes the same ranges.
    return (event.type >= SDL_KEYDOWN && event.type <= SDL_MOUSEWHEEL) ||
           (event.type >= SDL_FINGERDOWN && event.type <= SDL_MULTIGESTURE);
}

void discardQueuedInput() {
    // Pumping first brings what the display has sent into the queue, so the flush reaches it too.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
    SDL_FlushEvents(SDL_FINGERDOWN, SDL_MULTIGESTURE);
}

bool ClosePresses::isNewPress(const SDL_Event& event, Uint32 windowId) {
    const bool windowClose = event.type == SDL_WINDOWEVENT && event.window.windowID == windowId &&
                             event.window.event == SDL_WINDOWEVENT_CLOSE;
    // The flag follows the event just before, so a quit counts as the same press only right after
    // this window's close: close then quit gives true, then false.
    const bool quitOfTheSamePress = event.type == SDL_QUIT && windowCloseJustSeen_;
    windowCloseJustSeen_ = windowClose;
    return windowClose || (event.type == SDL_QUIT && !quitOfTheSamePress);
}

void FrameEvents::discardInput() {
    discardQueuedInput();
    // Held events that are not input, such as a close, stay for the next take.
    std::erase_if(held_, [](const SDL_Event& event) { return isInputEvent(event); });
}

void FrameEvents::endClicks() {
    // Queued events are polled into held_ first so that one scan covers both; this poll still sees
    // the old clicksEnded_.
    poll(held_);
    for (const SDL_Event& event : held_) {
        // A press removed here marks its release to be dropped when it comes; a later release in
        // held_ clears that mark.
        if (event.type == SDL_MOUSEBUTTONDOWN) releaseDropped_ |= buttonBit(event.button.button);
        if (event.type == SDL_MOUSEBUTTONUP) releaseDropped_ &= ~buttonBit(event.button.button);
    }
    std::erase_if(held_, [](const SDL_Event& event) {
        return event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP;
    });
    // From now on, every button's multi-click presses are dropped until dropped sees a press with
    // clicks below 2.
    clicksEnded_ = ~Uint32{0};
}

bool FrameEvents::dropped(const SDL_Event& event) {
    if (event.type == SDL_MOUSEBUTTONDOWN) {
        // Buttons numbered 32 and up get no bit, so they are never dropped.
        const Uint32 bit = buttonBit(event.button.button);
        if ((clicksEnded_ & bit) == 0) return false;
        // SDL's clicks is 1 for a fresh click, which reopens the button and is kept.
        if (event.button.clicks < 2) {
            clicksEnded_ &= ~bit;
            return false;
        }
        releaseDropped_ |= bit;
        return true;
    }
    if (event.type == SDL_MOUSEBUTTONUP) {
        const Uint32 bit = buttonBit(event.button.button);
        if ((releaseDropped_ & bit) == 0) return false;
        releaseDropped_ &= ~bit;
        return true;
    }
    return false;
}

void FrameEvents::poll(std::vector<SDL_Event>& events) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (dropped(event)) continue;
        // SDL reports the key's automatic repeat, and taps sent closer than
        // 2 ms apart (which it takes for one), as presses without releases:
        // a release in between makes each one a press of its own.
        if (isEditingKeyPress(event) && event.key.repeat != 0) {
            // The made-up release copies the press, so its scancode and window match.
            SDL_Event release = event;
            release.type = SDL_KEYUP;
            release.key.state = SDL_RELEASED;
            release.key.repeat = 0;
            events.push_back(release);
            event.key.repeat = 0;
        }
        events.push_back(event);
    }
}

std::vector<SDL_Event> FrameEvents::take() {
    std::vector<SDL_Event> events = std::move(held_);
    // A moved-from vector's state is unspecified; clear empties held_ before it is refilled.
    held_.clear();
    poll(events);
    const auto split = events.begin() + static_cast<std::ptrdiff_t>(eventsForOneFrame(events));
    // Events from the split on keep their order in held_ and come first in the next take.
    held_.assign(std::make_move_iterator(split), std::make_move_iterator(events.end()));
    events.erase(split, events.end());
    return events;
}

}  // namespace brimel::launcher
