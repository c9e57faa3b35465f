// Another program's mistakes do not close the hub: the hub window runs
// inside the test process on a display of the test's own, and a second
// connection plays another program. It pastes what the hub copied into a
// window it destroys at once (the hub's answer, written to that window,
// fails), or sends the hub drag-and-drop messages that name a window already
// gone (the hub's reply to it fails). Each failure is noted once on standard
// error; the hub stays open with its page as it was and still answers a paste.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"
#include "ui/x_display.h"

namespace x_errors {

using brimel::launcher::HubWindow;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::XServer;

constexpr const char* kCopied = "quill-1234-abcd";
constexpr const char* kOtherWindowNote = "Another program's window was gone before the launcher could answer it (X error 3";
constexpr const char* kTakenAway = "The launcher window was taken away";

std::size_t timesIn(const std::string& text, const std::string& part) {
    std::size_t times = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++times;
    return times;
}

// Another program on the same display: its own connection and windows.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~OtherProgram() {
        if (display != nullptr) XCloseDisplay(display);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    Window newWindow() { return XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0); }
    Atom atom(const char* name) { return XInternAtom(display, name, False); }

    // A window made and destroyed: its id names nothing any more.
    Window goneWindow() {
        const Window window = newWindow();
        XDestroyWindow(display, window);
        XSync(display, False);
        return window;
    }

    // Asks the clipboard's owner for its text, put into `window`'s property.
    void askForClipboard(Window window) {
        XConvertSelection(display, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("PASTED"), window, CurrentTime);
        XFlush(display);
    }

    // The text of the answer to askForClipboard, once it came.
    std::optional<std::string> pasted(Window window) {
        XEvent event;
        if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) return std::nullopt;
        if (event.xselection.property == None) return std::string("(refused)");
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string text;
        if (XGetWindowProperty(display, window, atom("PASTED"), 0, 1024, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success && data != nullptr) {
            text.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        return text;
    }

    // A drag-and-drop message from `source` to `target`.
    void sendDrag(Window target, const char* message, Window source, long l1, long l2, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(message);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &event);
        XSync(display, False);
    }

    Display* const display;
};

class HubXErrors : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << "Xvfb did not start";
        for (const char* name : {"TARVEX_LAUNCHER_SNAPSHOT", "TARVEX_LAUNCHER_TEST_CLICK", "TARVEX_LAUNCHER_TEST_PRESS",
                                 "TARVEX_LAUNCHER_TEST_RESCALE", "TARVEX_LAUNCHER_TEST_ANSWER",
                                 "TARVEX_LAUNCHER_TEST_DISPLAY", "GDK_SCALE", "XDG_CACHE_HOME"}) {
            cleared.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        }
        std::string error;
        ASSERT_TRUE(hub.open(brimel::launcher::HubOptions{}, error)) << error;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(hub.impl().window, &info)) << SDL_GetError();
        hubDisplay = info.info.x11.display;
        hubWindow = info.info.x11.window;
        // The Online tab with the player's copy in the clipboard.
        hub.impl().page->tab = 1;
        for (int i = 0; i < 5; ++i) hub.impl().frame();
        ImGui::SetClipboardText(kCopied);
        ASSERT_NE(other.display, nullptr);
    }

    // Frames until the hub has taken in everything the server sent it,
    // its errors among them.
    void framesAndErrors() {
        for (int i = 0; i < 3; ++i) {
            hub.impl().frame();
            XSync(hubDisplay, False);
        }
        hub.impl().frame();
    }

    // A paste into a window that stays: the hub still answers it, with what was copied.
    void expectAPasteAnswered() {
        const Window paster = other.newWindow();
        other.askForClipboard(paster);
        std::optional<std::string> text;
        for (int i = 0; i < 300 && !text && !hub.impl().quit; ++i) {
            hub.impl().frame();
            text = other.pasted(paster);
        }
        EXPECT_EQ(text.value_or("(no answer)"), kCopied);
    }

    void expectTheHubStays(const std::string& err) {
        EXPECT_FALSE(hub.impl().quit) << err;
        EXPECT_FALSE(hub.impl().windowGone());
        EXPECT_EQ(hub.impl().page->tab, 1);
        EXPECT_FALSE(hub.impl().page->closed);
        EXPECT_EQ(err.find(kTakenAway), std::string::npos) << err;
        EXPECT_EQ(timesIn(err, kOtherWindowNote), 1u) << err;
    }

    XServer x{1280, 800};
    TempDir home;
    ScopedEnv homeVar{"HOME", home.path().string()};
    ScopedEnv displayVar{"DISPLAY", x.display()};
    ScopedEnv software{"LIBGL_ALWAYS_SOFTWARE", "1"};
    ScopedEnv driver{"SDL_VIDEODRIVER", "x11"};
    ScopedEnv scale{"TARVEX_LAUNCHER_UI_SCALE", "1"};
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    HubWindow hub;
    Display* hubDisplay = nullptr;
    Window hubWindow = 0;
    OtherProgram other{x.display()};
};

// Pastes into windows destroyed at once, three times: the hub's answers fail
// with BadWindow, noted once.
TEST_F(HubXErrors, APasteIntoAWindowDestroyedAtOnceLeavesTheHubOpen) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        const Window paster = other.newWindow();
        other.askForClipboard(paster);
        XDestroyWindow(other.display, paster);
        XSync(other.display, False);
        framesAndErrors();
    }
    expectAPasteAnswered();
    expectTheHubStays(::testing::internal::GetCapturedStderr());
}

// A drag's first messages, naming a source window that is gone: the hub
// reads the source's list of types and answers the position message there.
TEST_F(HubXErrors, ADragFromAWindowAlreadyGoneLeavesTheHubOpen) {
    ::testing::internal::CaptureStderr();
    const Window source = other.goneWindow();
    constexpr long kVersion = 5;
    constexpr long kMoreThanThreeTypes = 1;
    other.sendDrag(hubWindow, "XdndEnter", source, (kVersion << 24) | kMoreThanThreeTypes, 0, 0);
    framesAndErrors();
    other.sendDrag(hubWindow, "XdndPosition", source, 0, (100L << 16) | 100L,
                   static_cast<long>(other.atom("XdndActionCopy")));
    framesAndErrors();
    other.sendDrag(hubWindow, "XdndLeave", source, 0, 0, 0);
    framesAndErrors();
    expectAPasteAnswered();
    expectTheHubStays(::testing::internal::GetCapturedStderr());
}

}  // namespace x_errors
