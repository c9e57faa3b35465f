// How the hub splits its events into frames: a key or button turns at most
// once a frame (a press and its release, or a release and the next press,
// are a frame apart), so the page sees every press, and the pointer does not
// move on in the frame of a press or release, so each lands where it was
// made; other events keep their order.
#include "ui/frame_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brimel::launcher;

namespace {

SDL_Event keyEvent(Uint32 type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = code;
    return e;
}

SDL_Event buttonEvent(Uint32 type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    return e;
}

SDL_Event plainEvent(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

const SDL_Event kBackspaceDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
const SDL_Event kBackspaceUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_BACKSPACE);
const SDL_Event kEscapeDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
const SDL_Event kHomeDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_HOME);
const SDL_Event kHomeUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_HOME);
const SDL_Event kDeleteDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_DELETE);
const SDL_Event kDeleteUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_DELETE);
const SDL_Event kShiftDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
const SDL_Event kShiftUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
const SDL_Event kADown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_A);
const SDL_Event kAUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_A);
const SDL_Event kBDown = keyEvent(SDL_KEYDOWN, SDL_SCANCODE_B);
const SDL_Event kBUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_B);
const SDL_Event kEscapeUp = keyEvent(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
const SDL_Event kLeftDown = buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
const SDL_Event kLeftUp = buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
const SDL_Event kRightUp = buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT);
const SDL_Event kMotion = plainEvent(SDL_MOUSEMOTION);
const SDL_Event kText = plainEvent(SDL_TEXTINPUT);
const SDL_Event kQuit = plainEvent(SDL_QUIT);

}  // namespace

TEST(FrameEvents, AKeyOrButtonTurnsOnceAFrame) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        std::size_t taken;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0},
        {"a tap", {kBackspaceDown, kBackspaceUp}, 1},
        {"eight taps", {kBackspaceDown, kBackspaceUp, kBackspaceDown, kBackspaceUp, kBackspaceDown, kBackspaceUp}, 1},
        {"a release of a key held since an earlier frame, then its next press", {kBackspaceUp, kBackspaceDown}, 1},
        {"a held letter's repeated presses, then its release", {kADown, kText, kADown, kText, kAUp}, 4},
        {"two letters down, then one up", {kADown, kBDown, kBUp}, 2},
        {"another letter's release does not wait", {kADown, kBUp, kMotion}, 3},
        {"text and motion before an editing key", {kText, kMotion, kText, kBackspaceDown, kMotion, kQuit}, 6},
        {"text after an editing key waits", {kBackspaceDown, kMotion, kText, kBackspaceUp}, 2},
        {"Home, then Delete", {kHomeDown, kHomeUp, kDeleteDown, kDeleteUp}, 1},
        {"an editing key, then a letter", {kBackspaceDown, kADown}, 1},
        {"a letter, then an editing key", {kADown, kText, kBackspaceDown, kMotion}, 4},
        {"Shift let go after Home", {kShiftDown, kHomeDown, kShiftUp}, 2},
        {"a held editing key's repeated press", {kBackspaceDown, kBackspaceDown}, 1},
        {"a click", {kMotion, kLeftDown, kLeftUp, kMotion}, 2},
        {"a double click", {kLeftDown, kLeftUp, kLeftDown, kLeftUp}, 1},
        {"another button's release does not wait", {kLeftDown, kRightUp}, 2},
        {"a key and a button are apart", {kLeftDown, kBackspaceUp, kEscapeDown, kLeftUp}, 3},
        {"a release, then a move elsewhere", {kLeftUp, kMotion, kLeftDown}, 1},
        {"a press, then a drag", {kMotion, kLeftDown, kMotion, kMotion}, 2},
        {"another button's release, then a move", {kLeftDown, kRightUp, kMotion}, 2},
        {"no presses", {kMotion, kText, kQuit}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventsForOneFrame(c.events), c.taken);
    }
}

// Through SDL's own queue: eight quick taps arrive over sixteen frames, each
// with one press or one release, and the events after them keep their order.
TEST(FrameEvents, EveryTapGetsAFrameOfItsOwn) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    FrameEvents frames;
    EXPECT_TRUE(frames.take().empty());
    constexpr int kTaps = 8;
    for (int i = 0; i < kTaps; ++i) {
        SDL_Event down = kBackspaceDown;
        SDL_Event up = kBackspaceUp;
        ASSERT_EQ(SDL_PushEvent(&down), 1);
        ASSERT_EQ(SDL_PushEvent(&up), 1);
    }
    SDL_Event quit = kQuit;
    SDL_PushEvent(&quit);
    std::vector<std::string> seen;
    for (int frame = 0; frame < 4 * kTaps; ++frame) {
        std::string line;
        for (const SDL_Event& e : frames.take()) {
            line += e.type == SDL_KEYDOWN ? "d" : e.type == SDL_KEYUP ? "u" : e.type == SDL_QUIT ? "q" : "?";
        }
        if (!line.empty()) seen.push_back(line);
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    std::vector<std::string> expected;
    for (int i = 1; i < kTaps; ++i) {
        expected.push_back("d");
        expected.push_back("u");
    }
    expected.push_back("d");
    expected.push_back("uq");
    EXPECT_EQ(seen, expected);
}

// A key's repeated presses (as SDL reports taps sent less than 2 ms apart)
// reach the page as presses of their own: a release is put before each,
// one turn a frame. A letter's repeats stay as they come: its text counts.
TEST(FrameEvents, RepeatedPressesOfAnEditingKeyBecomeTaps) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    FrameEvents frames;
    SDL_Event down = kDeleteDown;
    SDL_PushEvent(&down);
    constexpr int kRepeats = 3;
    for (int i = 0; i < kRepeats; ++i) {
        SDL_Event repeat = kDeleteDown;
        repeat.key.repeat = 1;
        SDL_PushEvent(&repeat);
    }
    SDL_Event up = kDeleteUp;
    SDL_PushEvent(&up);
    SDL_Event letter = kADown;
    SDL_PushEvent(&letter);
    SDL_Event letterRepeat = kADown;
    letterRepeat.key.repeat = 1;
    SDL_PushEvent(&letterRepeat);
    std::vector<std::string> seen;
    for (int frame = 0; frame < 20; ++frame) {
        std::string line;
        for (const SDL_Event& e : frames.take()) {
            line += e.type == SDL_KEYDOWN ? (e.key.keysym.scancode == SDL_SCANCODE_A ? "a" : "d")
                    : e.type == SDL_KEYUP ? "u"
                                          : "?";
            if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_DELETE) {
                EXPECT_EQ(e.key.repeat, 0);
            }
        }
        if (!line.empty()) seen.push_back(line);
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(seen, (std::vector<std::string>{"d", "u", "d", "u", "d", "u", "d", "uaa"}));
}

// Input made while nothing could take it goes, whether it waits in SDL's
// queue or was held for a later frame (a click's release); a close request
// and the window's own events stay, in their order.
TEST(FrameEvents, DiscardingInputKeepsTheWindowsOwnEvents) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    FrameEvents frames;
    for (const SDL_Event& pending : {kLeftDown, kLeftUp, kQuit, kText}) {
        SDL_Event e = pending;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    std::string first;
    for (const SDL_Event& e : frames.take()) first += e.type == SDL_MOUSEBUTTONDOWN ? "d" : "?";
    EXPECT_EQ(first, "d") << "the release and what follows it wait for the next frame";
    for (const SDL_Event& queued :
         {kMotion, kLeftDown, kLeftUp, kADown, kAUp, plainEvent(SDL_WINDOWEVENT), plainEvent(SDL_FINGERDOWN)}) {
        SDL_Event e = queued;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    frames.discardInput();
    std::string rest;
    for (int frame = 0; frame < 4; ++frame) {
        for (const SDL_Event& e : frames.take()) {
            rest += e.type == SDL_QUIT ? "q" : e.type == SDL_WINDOWEVENT ? "w" : "?";
        }
    }
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    EXPECT_EQ(rest, "qw");
}

// A question closed by the first click of a double or triple click: the
// clicks queued as it closed and the later ones of the same multi-click (SDL
// counts them, within its double-click time and distance) never reach the
// frames after it, with their releases; the pointer's motion and other
// events do. The next click of its own, and a double click begun with it,
// count again, and a button's multi-click ends only for that button.
TEST(FrameEvents, AClosedQuestionsMultiClickEndsWithIt) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    auto click = [](Uint8 button, Uint8 clicks) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e = buttonEvent(type, button);
            e.button.clicks = clicks;
            ASSERT_EQ(SDL_PushEvent(&e), 1);
        }
    };
    auto push = [](const SDL_Event& pending) {
        SDL_Event e = pending;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    // What the frames take until nothing is left, one letter an event:
    // d/u a left press/release with its click count, r a right one, m motion, q a quit.
    auto drain = [](FrameEvents& frames) {
        std::string seen;
        for (int frame = 0; frame < 40; ++frame) {
            for (const SDL_Event& e : frames.take()) {
                if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
                    seen += e.button.button == SDL_BUTTON_RIGHT ? "r"
                            : e.type == SDL_MOUSEBUTTONDOWN      ? "d"
                                                                 : "u";
                    seen += std::to_string(e.button.clicks);
                } else {
                    seen += e.type == SDL_MOUSEMOTION ? "m" : e.type == SDL_QUIT ? "q" : "?";
                }
            }
        }
        return seen;
    };

    FrameEvents frames;
    click(SDL_BUTTON_LEFT, 1);
    EXPECT_EQ(drain(frames), "d1u1") << "the click that answers the question";
    // The second click of the double click was already queued when the
    // question closed; its third one, and a right click begun at once, come later.
    click(SDL_BUTTON_LEFT, 2);
    push(kMotion);
    frames.endClicks();
    push(kMotion);
    click(SDL_BUTTON_LEFT, 3);
    click(SDL_BUTTON_RIGHT, 2);
    push(kQuit);
    EXPECT_EQ(drain(frames), "mmq");

    // A click of its own counts, and so does the double click it begins.
    click(SDL_BUTTON_LEFT, 1);
    click(SDL_BUTTON_LEFT, 2);
    click(SDL_BUTTON_RIGHT, 1);
    EXPECT_EQ(drain(frames), "d1u1d2u2r1r1");

    // The answering press's release and the next press, held for later
    // frames when the question closed, go; so does that press's release,
    // still to come, and the page's next click counts.
    SDL_Event down = kLeftDown;
    SDL_Event up = kLeftUp;
    down.button.clicks = up.button.clicks = 1;
    push(down);
    push(up);
    down.button.clicks = up.button.clicks = 2;
    push(down);
    ASSERT_EQ(frames.take().size(), 1u);
    frames.endClicks();
    push(up);
    click(SDL_BUTTON_LEFT, 1);
    EXPECT_EQ(drain(frames), "d1u1");
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

namespace {

SDL_Event windowEvent(Uint32 windowId, Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = windowId;
    e.window.event = what;
    return e;
}

}  // namespace

// One press of the close button is one close, whether SDL reports it as the
// window's close alone or as that close and a quit; a quit of its own, or a
// second press, still counts.
TEST(ClosePresses, OnePressIsOneCloseWhateverEventsItArrivesAs) {
    constexpr Uint32 kOurs = 7;
    const SDL_Event close = windowEvent(kOurs, SDL_WINDOWEVENT_CLOSE);
    const SDL_Event otherClose = windowEvent(kOurs + 1, SDL_WINDOWEVENT_CLOSE);
    const SDL_Event quit = plainEvent(SDL_QUIT);
    const SDL_Event moved = windowEvent(kOurs, SDL_WINDOWEVENT_MOVED);
    struct Case {
        const char* name;
        std::vector<SDL_Event> events;
        int presses;
    };
    const std::vector<Case> cases = {
        {"the last window: its close, then a quit", {close, quit}, 1},
        {"two presses of the last window", {close, quit, close, quit}, 2},
        {"the close alone", {close}, 1},
        {"a quit alone (a signal, the session ending)", {quit}, 1},
        {"a quit, then a press", {quit, close, quit}, 2},
        {"a quit after another event than the close", {close, moved, quit}, 2},
        {"another window's close, then a quit", {otherClose, quit}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClosePresses presses;
        int counted = 0;
        for (const SDL_Event& event : c.events) counted += presses.isNewPress(event, kOurs) ? 1 : 0;
        EXPECT_EQ(counted, c.presses);
    }
}
