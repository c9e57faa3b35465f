#include "ui/frame_events.h"

#include <algorithm>
#include <iterator>

namespace brimel::launcher {

std::size_t eventsForOneFrame(const std::vector<SDL_Event>& events) {
    std::vector<SDL_Scancode> keysDown;
    std::vector<Uint8> buttonsDown;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const SDL_Event& event = events[i];
        switch (event.type) {
            case SDL_KEYDOWN:
                keysDown.push_back(event.key.keysym.scancode);
                break;
            case SDL_KEYUP:
                if (std::find(keysDown.begin(), keysDown.end(), event.key.keysym.scancode) != keysDown.end()) return i;
                break;
            case SDL_MOUSEBUTTONDOWN:
                buttonsDown.push_back(event.button.button);
                break;
            case SDL_MOUSEBUTTONUP:
                if (std::find(buttonsDown.begin(), buttonsDown.end(), event.button.button) != buttonsDown.end()) return i;
                break;
            default:
                break;
        }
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
