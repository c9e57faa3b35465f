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
        return seen->second == down;
    }

private:
    std::vector<std::pair<Id, bool>> turns_;
};

}  // namespace

std::size_t eventsForOneFrame(const std::vector<SDL_Event>& events) {
    Turns<SDL_Scancode> keys;
    Turns<Uint8> buttons;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SDL_Event& event = events[i];
        bool fits = true;
        switch (event.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                fits = keys.accept(event.key.keysym.scancode, event.type == SDL_KEYDOWN);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                fits = buttons.accept(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
                break;
            default:
                break;
        }
        if (!fits) return i;
    }
    return events.size();
}

std::vector<SDL_Event> FrameEvents::take() {
    std::vector<SDL_Event> events = std::move(held_);
    held_.clear();
    SDL_Event event;
    while (SDL_PollEvent(&event)) events.push_back(event);
    const auto split = events.begin() + static_cast<std::ptrdiff_t>(eventsForOneFrame(events));
    held_.assign(std::make_move_iterator(split), std::make_move_iterator(events.end()));
    events.erase(split, events.end());
    return events;
}

}  // namespace brimel::launcher
