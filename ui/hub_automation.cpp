#include "ui/hub_automation.h"

#include "ui/settings_client.h"

#include <GL/gl.h>
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include "core/atomic_file.h"
#include "core/folders.h"
#include "core/launcher_windows.h"
#include "disc/disc_image.h"
#include "ui/gl_framebuffers.h"
#include "ui/hub_page.h"
#include "ui/env_numbers.h"
#include "ui/ui_scale.h"
#include "update/release_check.h"

namespace brimel::launcher {

namespace {

constexpr int kDefaultSnapshotWidth = 1180;
constexpr int kDefaultSnapshotHeight = 780;
// Points; at the largest scale (4) a side of 16384 pixels, the most an
// off-screen picture may have with common OpenGL drivers.
constexpr int kLargestSnapshotSide = 4096;
constexpr float kHighestTestScale = 4.0f;
constexpr int kRescaleFrame = 3;
constexpr int kClickMoveFrame = 10;
constexpr int kClickDownFrame = 12;
constexpr int kClickUpFrame = 14;
constexpr int kClickCloseFrame = 40;
constexpr int kSettleFrames = 30;
constexpr float kSettleSeconds = 1.5f;
constexpr float kBusySeconds = 12.0f;
constexpr Uint32 kSettleSleepMs = 10;
// While a snapshot run waits out its settling time, its frames are spread
// over that time rather than drawn as fast as the pacing allows: each one
// costs a whole software-drawn picture, and the picture taken is the same.
// Below the longest step a frame's clock takes (kMaxFrameSeconds in the
// window), so what moves with time moves as it would.
constexpr float kLongestSettleSleepSeconds = 0.09f;
constexpr int kFramesAfterWhatsNew = 20;
constexpr float kLongestTestFrameMs = 1000.0f;
constexpr float kMsPerSecond = 1000.0f;

// ---- Test presses -------------------------------------------------------------

// A press for the Online tab ("host", "join:CODE", ...): the tab keeps it
// (and its code) for its next frame, and becomes the active tab.
void pressOnline(HubWindow& hub, const std::string& press) {
    HubPage& page = *hub.impl().page;
    if (page.online.stageTestPress(press)) page.tab = 1;
}

struct TestPress {
    const char* word;
    void (*apply)(HubWindow& hub);
};

const TestPress kTestPresses[] = {
    {"update", [](HubWindow& hub) { hub.impl().testUpdatePress = true; }},
    {"kofi", [](HubWindow& hub) { hub.impl().page->pressSupportLink = true; }},
    {"install",
     [](HubWindow& hub) {
         hub.impl().page->pressInstall = true;
         hub.impl().testInstallPress = true;
     }},
    {"addsteam", [](HubWindow& hub) { hub.impl().page->pressAddToSteam = true; }},
    {"play", [](HubWindow& hub) { hub.impl().page->pressPlay = true; }},
    {"settings-launcher",
     [](HubWindow& hub) {
         hub.impl().page->tab = 2;
         hub.impl().page->openLauncherPage = true;
     }},
    {"move",
     [](HubWindow& hub) {
         const char* to = std::getenv("TARVEX_LAUNCHER_TEST_MOVE_TO");
         hub.impl().page->testMoveTo = to != nullptr ? to : "";
         hub.impl().page->tab = 3;
     }},
};

// ---- Snapshot screens ---------------------------------------------------------

struct SnapshotScreen {
    const char* name;
    void (*stage)(HubWindow& hub);
};

// The note of the installer screens: what a CISO image in NKit form gets.
std::string sampleInstallNote() {
    DiscImageInfo sample;
    sample.kind = kDiscImageCiso;
    sample.nkit = true;
    return cisoNkitNotice(sample);
}

constexpr const char* kSampleInstallFolder = "D:\\Games\\Project Quillfen";

// The screens of the installer never return: frames run until the snapshot
// ends the run.
[[noreturn]] void framesForever(HubWindow::Impl& hub) {
    for (;;) hub.frame();
}

// The Online tab's screens, on its sample data: it neither reads online.conf
// nor probes the network.
void stageOnlineScreen(HubWindow& hub) {
    HubPage& page = *hub.impl().page;
    if (page.online.stageSnapshotScreen(hub.impl().snapshotScreen)) page.tab = 1;
}

const SnapshotScreen kSnapshotScreens[] = {
    {"home", [](HubWindow&) {}},
    {"whatsnew", [](HubWindow& hub) { hub.impl().stageWhatsNew = true; }},
    {"paths-search",
     [](HubWindow& hub) {
         HubWindow::Impl& d = hub.impl();
         d.folderText = defaultInstallDir().string();
         d.overlay = kOverlayInstallDialog;
         d.startDiscSearch();
         framesForever(d);
     }},
    {"paths",
     [](HubWindow& hub) {
         HubWindow::Impl& d = hub.impl();
         d.imageText = "D:\\Games\\Brimel (USA) (Rev 1).ciso";
         d.folderText = kSampleInstallFolder;
         d.overlay = kOverlayInstallDialog;
         framesForever(d);
     }},
    {"progress",
     [](HubWindow& hub) {
         hub.setNote(sampleInstallNote());
         for (;;) {
             hub.progress(42, "dataDir/arcs/tolos.arc", "Extracting");
             SDL_Delay(1);
         }
     }},
    {"complete",
     [](HubWindow& hub) {
         hub.setNote(sampleInstallNote());
         hub.options = {{"Add a desktop shortcut", true, kDesktopShortcut}, {"Add to the Start menu", true, kMenuShortcut}};
         hub.applyOptions = false;
         hub.showInstalled(kSampleInstallFolder, true);
     }},
    {"shortcuts",
     [](HubWindow& hub) {
         std::vector<ShortcutChoice> boxes = {{"Add a desktop shortcut", true, kDesktopShortcut},
                                              {"Add to the Start menu", false, kMenuShortcut}};
         hub.impl().runModal("Shortcuts",
                             "Start Project Quillfen from your desktop or the Start menu, without opening its folder.",
                             "OK", "", false, &boxes);
     }},
    {"online", stageOnlineScreen},
    {"online-error", stageOnlineScreen},
    {"online-address", stageOnlineScreen},
    {"online-address-shown", stageOnlineScreen},
    {"online-mine", stageOnlineScreen},
    {"online-vpn", stageOnlineScreen},
    {"online-room", stageOnlineScreen},
    {"settings", [](HubWindow& hub) { hub.impl().page->tab = 2; }},
    {"settings-launcher",
     [](HubWindow& hub) {
         hub.impl().page->tab = 2;
         hub.impl().page->openLauncherPage = true;
     }},
    {"settings-packs",
     [](HubWindow& hub) {
         hub.impl().page->tab = 2;
         hub.impl().page->openPacksPage = true;
     }},
    {"move", [](HubWindow& hub) { hub.impl().page->tab = 3; }},
};

// A screen that waits for background work is not taken before it answered
// (or 12 seconds passed).
bool backgroundBusy(const HubWindow::Impl& hub) {
    const HubPage& page = *hub.page;
    if (page.tab == 2 && page.settingsClients[page.selectedGame]) {
        SettingsClient& client = *page.settingsClients[page.selectedGame];
        std::lock_guard<std::mutex> lock(client.mutex);
        if (!client.loaded || client.busy.load()) return true;
    }
    if (hub.page->releaseCheck && !hub.page->releaseCheck->done.load()) return true;
    // A screen shows what a save the test click started led to.
    if (hub.page->savingChoice()) return true;
    if (hub.discSearch && !hub.discSearch->done.load()) return true;
    return false;
}

// The release notes window of "whatsnew", opened once the check found a newer release.
bool openWhatsNew(HubWindow::Impl& hub) {
    HubPage& page = *hub.page;
    if (!hub.stageWhatsNew || !page.releaseCheck || page.whatsNewOpen) return false;
    ReleaseCheck& check = *page.releaseCheck;
    if (!check.done.load()) return false;
    std::lock_guard<std::mutex> lock(check.mutex);
    if (!check.newer) return false;
    hub.stageWhatsNew = false;
    page.whatsNewOpen = true;
    page.whatsNewVersion = check.version;
    page.whatsNewNotes = check.notes;
    page.whatsNewDate = check.date;
    page.whatsNewUrl = check.url;
    return true;
}

}  // namespace

HubHooks readHubHooks(HubWindow::Impl& hub) {
    HubHooks hooks;
    const char* snapshot = std::getenv("TARVEX_LAUNCHER_SNAPSHOT");
    hub.snapshotPath = snapshot != nullptr ? snapshot : "";
    const char* press = std::getenv("TARVEX_LAUNCHER_TEST_PRESS");
    hooks.press = press != nullptr ? press : "";

    hub.testClick[0] = hub.testClick[1] = -1;
    const char* click = std::getenv("TARVEX_LAUNCHER_TEST_CLICK");
    int x = 0;
    int y = 0;
    if (click != nullptr && *click != '\0' && leadingIntPair(click, ',', x, y)) {
        hub.testClick[0] = x;
        hub.testClick[1] = y;
    }

    hub.testRescale = 0.0f;
    const char* rescale = std::getenv("TARVEX_LAUNCHER_TEST_RESCALE");
    if (rescale != nullptr && *rescale != '\0') {
        // A tiny positive scale would make a window of no pixels: it becomes
        // the smallest scale the hub shows. Zero or less asks for nothing.
        const float asked = leadingFiniteNumber(rescale);
        if (asked > 0.0f) hub.testRescale = std::clamp(asked, kLowestHubScale, kHighestTestScale);
    }

    const char* noCache = std::getenv("TARVEX_LAUNCHER_TEST_NO_PAGE_CACHE");
    hub.pageCacheOff = noCache != nullptr && *noCache != '\0' && *noCache != '0';
    const char* pacing = std::getenv("TARVEX_LAUNCHER_TEST_FRAME_MS");
    if (pacing != nullptr && *pacing != '\0') {
        const float ms = leadingFiniteNumber(pacing);
        if (ms >= 1.0f && ms <= kLongestTestFrameMs) hub.fastestFrameSeconds = ms / kMsPerSecond;
    }

    hooks.hidden = !hub.snapshotPath.empty() || !hooks.press.empty() || hub.testClick[0] >= 0;
    if (!hub.snapshotPath.empty()) {
        int w = 0;
        int h = 0;
        const char* size = std::getenv("TARVEX_LAUNCHER_SNAPSHOT_SIZE");
        // A size that does not read as two positive numbers, or one larger
        // than any display, is the default.
        if (size == nullptr || !leadingIntPair(size, 'x', w, h) || w < 1 || h < 1 || w > kLargestSnapshotSide ||
            h > kLargestSnapshotSide) {
            w = kDefaultSnapshotWidth;
            h = kDefaultSnapshotHeight;
        }
        hub.snapshotSize[0] = w;
        hub.snapshotSize[1] = h;
        hooks.baseWidth = static_cast<float>(w);
        hooks.baseHeight = static_cast<float>(h);
        const char* screen = std::getenv("TARVEX_LAUNCHER_SNAPSHOT_SCREEN");
        hub.snapshotScreen = screen != nullptr ? screen : "home";
    }
    return hooks;
}

std::vector<std::string> firstSettingsCommand() {
    const char* option = std::getenv("TARVEX_LAUNCHER_TEST_FIRST_SETTINGS");
    if (option != nullptr && *option != '\0') return {option};
    return {"--settings-dump"};
}

void applyTestPress(HubWindow& hub, const std::string& press) {
    if (press.empty()) return;
    for (const TestPress& known : kTestPresses) {
        if (press == known.word) {
            known.apply(hub);
            return;
        }
    }
    pressOnline(hub, press);
}

void stageSnapshotScreen(HubWindow& hub) {
    const std::string& name = hub.impl().snapshotScreen;
    for (const SnapshotScreen& screen : kSnapshotScreens) {
        if (name == screen.name) {
            screen.stage(hub);
            return;
        }
    }
}

void runFrameHooks(HubWindow::Impl& hub) {
    if (hub.frameCount == kRescaleFrame && hub.testRescale > 0.0f) {
        std::printf("test rescale: %.2f -> %.2f\n", hub.scale, hub.testRescale);
        std::fflush(stdout);
        hub.setScale(hub.testRescale);
    }
    if (hub.testClick[0] < 0) return;
    const int x = hub.testClick[0];
    const int y = hub.testClick[1];
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    const Uint32 windowId = SDL_GetWindowID(hub.window);
    switch (hub.frameCount) {
        case kClickMoveFrame:
            event.type = SDL_MOUSEMOTION;
            event.motion.windowID = windowId;
            event.motion.x = x;
            event.motion.y = y;
            SDL_PushEvent(&event);
            std::printf("test click at pixels %d,%d = units %.1f,%.1f (scale %.2f)\n", x, y, x / hub.scale,
                        y / hub.scale, hub.scale);
            std::fflush(stdout);
            break;
        case kClickDownFrame:
        case kClickUpFrame:
            event.type = hub.frameCount == kClickDownFrame ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.windowID = windowId;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.state = hub.frameCount == kClickDownFrame ? SDL_PRESSED : SDL_RELEASED;
            event.button.clicks = 1;
            event.button.x = x;
            event.button.y = y;
            SDL_PushEvent(&event);
            break;
        case kClickCloseFrame:
            // As a close of the window, but past a Move Install that copies.
            hub.closeOnceSaved();
            break;
        default:
            break;
    }
}

void bindSnapshotFramebuffer(HubWindow::Impl& hub, int width, int height) {
    const FramebufferCalls& gl = framebufferCalls();
    HubWindow::Impl::SnapshotFramebuffer& fb = hub.snapshotFramebuffer;
    if (fb.framebuffer != 0 && (fb.width != width || fb.height != height)) releaseSnapshotFramebuffer(hub);
    if (fb.framebuffer == 0) {
        if (makeTextureFramebuffer(width, height, fb.framebuffer, fb.texture)) {
            fb.width = width;
            fb.height = height;
        }
        return;
    }
    gl.bind(kGlFramebuffer, fb.framebuffer);
}

void releaseSnapshotFramebuffer(HubWindow::Impl& hub) {
    HubWindow::Impl::SnapshotFramebuffer& fb = hub.snapshotFramebuffer;
    if (fb.framebuffer != 0 && framebufferCalls().bind != nullptr) framebufferCalls().bind(kGlFramebuffer, 0);
    deleteTextureFramebuffer(fb.framebuffer, fb.texture);
    fb = HubWindow::Impl::SnapshotFramebuffer{};
}

namespace {

// The pause after a frame that was not yet the one to photograph: the
// frames still owed share the settling time still owed, and work in the
// background is polled a few times a tenth of a second.
Uint32 settleSleepMs(int frames, float seconds, bool busy) {
    float sleep = static_cast<float>(kSettleSleepMs) / kMsPerSecond;
    if (busy) sleep = kLongestSettleSleepSeconds / 2.0f;
    const int framesOwed = kSettleFrames - frames;
    const float secondsOwed = kSettleSeconds - seconds;
    if (secondsOwed > 0.0f) sleep = std::max(sleep, secondsOwed / static_cast<float>(std::max(framesOwed, 1)));
    sleep = std::min(sleep, kLongestSettleSleepSeconds);
    return static_cast<Uint32>(sleep * kMsPerSecond);
}

}  // namespace

void snapshotWaitOrCapture(HubWindow::Impl& hub, int width, int height) {
    hub.snapshotFrames += 1;
    const float seconds =
        static_cast<float>(static_cast<double>(SDL_GetPerformanceCounter() - hub.startTicks) /
                           static_cast<double>(SDL_GetPerformanceFrequency()));
    const bool busy = backgroundBusy(hub) && seconds < kBusySeconds;
    if (hub.snapshotFrames < kSettleFrames || seconds < kSettleSeconds || busy) {
        SDL_Delay(settleSleepMs(hub.snapshotFrames, seconds, busy));
        return;
    }
    if (openWhatsNew(hub)) {
        hub.snapshotFrames = kFramesAfterWhatsNew;
        return;
    }

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    std::string error;
    if (!writeSnapshotPpm(hub.snapshotPath, rgba, width, height, error)) {
        std::cout.flush();
        std::cerr << error << "\n";
        std::cerr.flush();
        throw WindowRunEnd{1};
    }
    std::printf("launcher snapshot: %s (%dx%d)\n", hub.snapshotPath.c_str(), width, height);
    std::fflush(stdout);
    throw WindowRunEnd{0};
}

bool writeSnapshotPpm(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height,
                      std::string& error) {
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const std::size_t rowPixels = static_cast<std::size_t>(width);
    bytes.reserve(bytes.size() + rowPixels * static_cast<std::size_t>(height) * 3);
    for (int row = height - 1; row >= 0; --row) {
        const std::uint8_t* pixel = rgba.data() + static_cast<std::size_t>(row) * rowPixels * 4;
        for (std::size_t i = 0; i < rowPixels; ++i, pixel += 4) {
            bytes.push_back(static_cast<char>(pixel[0]));
            bytes.push_back(static_cast<char>(pixel[1]));
            bytes.push_back(static_cast<char>(pixel[2]));
        }
    }
    AtomicWriteOptions options;
    options.syncDirectory = false;
    return writeFileAtomically(path, bytes, error, options);
}

}  // namespace brimel::launcher
