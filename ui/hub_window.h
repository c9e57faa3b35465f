// The hub window: one SDL2 window with an OpenGL 3.0 context in which Dear
// ImGui draws the hub page and, over it, at most one overlay (the install
// dialog, the progress card or a modal question).
//
// The launcher's run makes it, opens it and calls `waitForChoice` until the
// player picks an action; for play, online play and install the same window
// then serves the install road as its `InstallerUi`. Every wait of the hub
// (the choice, a question, the install dialog) is a loop of `Impl::frame`.
// Test runs steer it through environment hooks (ui/hub_automation.h).
//
// `HubWindow::Impl` is public to the hub's own files: the page, the overlays
// and the automation read and write its fields. Main thread only; the records
// it shares with worker threads (release check, disc search, settings client,
// Move Install) are shared_ptr-owned and touched only as their headers allow.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/disc_search.h"
#include "ui/frame_events.h"
#include "ui/hub_run.h"
#include "ui/hub_types.h"
#include "ui/hub_ui.h"
#include "ui/rgba_image.h"

struct ImFontAtlas;

namespace brimel::launcher {

class HubPage;

// What the hub shows over its page.
enum HubOverlay : int {
    kOverlayNone = 0,
    kOverlayInstallDialog = 1,
    kOverlayProgress = 2,
    kOverlayModal = 3,
};

// What the install dialog's buttons asked for during the last frame.
enum InstallDialogEvent : int {
    kDialogNone = 0,
    kDialogBrowseImage = 1,
    kDialogBrowseFolder = 2,
    kDialogInstall = 3,
    kDialogCancel = 4,
};

class HubWindow final : public HubChooser {
public:
    HubWindow();
    ~HubWindow() override;
    HubWindow(const HubWindow&) = delete;
    HubWindow& operator=(const HubWindow&) = delete;

    // Opens the window and everything in it. False with SDL's own error text
    // when SDL video, the window or the GL context cannot be made; whatever
    // was made is undone and the object is only destroyed afterwards.
    bool open(const HubOptions& options, std::string& error);

    // Runs frames until the page chooses an action (returned) or the window
    // is closed (action 0; every later call then returns action 0 at once).
    HubChoice waitForChoice() override;

    // The hub shown again by chooseInputs on the install road chose play or
    // online play (the environment is set) / chose Update.
    bool playedFromHub() const override;
    bool updateRequested() const override;

    // InstallerUi (ui/hub_installer.cpp).
    bool chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                      std::string& folder) override;
    void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) override;
    bool askRetry(const std::string& message) override;
    void showInstalled(const std::string& folder, bool launcherOpensNext) override;
    void setNote(const std::string& text) override;

    // HubUi.
    int askWithOptions(const std::string& title, const std::string& message, const std::string& button0,
                       const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes) override;
    bool waitForReleaseInfo(ReleaseInfo& out, float seconds) override;
    void keepResponsive() override;
    std::optional<SaveOutcome> saveBesideFrames(SaveWrite write) override;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// TARVEX_LAUNCHER_TEST_ANSWER: when it is set and not empty, the answer of
// the next question (its entries in turn, 1 after the last; an entry that is
// no number reads 0) and true; false otherwise. One counter per process.
bool takeTestAnswer(int& answer);

// Where a card's content goes (points): the left edge and top of the content
// and the inner width.
struct CardLayout {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float innerWidth = 0.0f;
};

struct HubWindow::Impl {
    // The shared record of the background disc search (disc/disc_search.h):
    // the hub and the search thread own it jointly.
    using DiscSearch = brimel::launcher::DiscSearch;

    // The framebuffer a snapshot run draws into.
    struct SnapshotFramebuffer {
        unsigned int framebuffer = 0;
        unsigned int texture = 0;
        int width = 0;
        int height = 0;
    };

    Impl() = default;
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // One frame: events, drawing of the page and the overlay, swap. Every
    // wait loop of the hub is made of these calls.
    void frame();
    // Applies a new UI scale: fonts and logo rebuilt, minimum size follows.
    void setScale(float newScale);
    // Rescales for the display the window moved to (unless the scale is fixed).
    void onDisplayChanged(int displayIndex);
    // A close request: refused with a toast while Move Install copies.
    void requestClose();
    // Closes the hub, once the choices being saved are (core/background_save.h):
    // the window keeps drawing meanwhile and says so. Asked again during that
    // wait, it closes at once; the launcher still finishes the save before
    // it ends.
    void closeOnceSaved();
    // True once the X server has taken the window away (ui/x_errors.h): the
    // hub is closed then, and frames draw nothing.
    bool windowGone();

    // The overlays, drawn over the page by frame.
    void drawInstallDialog();
    void drawProgress(float width, float height, float time);
    void drawModal();
    // The card shared by the overlays: dims the page, draws the card of
    // cardWidth x cardHeight points centred and its title, and returns where
    // its content goes. Call between beginOverlay and endOverlay.
    CardLayout drawCard(float cardWidth, float cardHeight, const std::string& title);
    void beginOverlay();
    void endOverlay();

    // Input made before a question or a dialog was shown is no answer to
    // it: drops the events gathered meanwhile (while no frame was drawn, or
    // held for a later frame) and lets every mouse button and key count as
    // up, so that a press must begin on what is shown.
    void forgetEarlierInput();
    // An overlay answered by a click has closed: the rest of that click
    // (the presses of a double or triple click still to come, and any
    // click queued meanwhile) must not press what lay beneath it.
    void endOverlayClicks();
    // A modal question shown with the hub's frames (no test hooks); it
    // answers only to input made while it is shown.
    int runModal(const std::string& title, const std::string& message, const std::string& button0,
                 const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes);

    // Starts the release check and the first settings dump, once, when the
    // opening left them due.
    void startBackgroundWork();
    // Starts decoding the later cover pictures, once, when the opening left
    // them due.
    void decodeLaterCovers();
    // Uploads the later cover pictures and adds them to the cover show.
    void uploadLaterCovers();
    // Starts the background disc search at most once per window (not when an
    // image is chosen already); never waits for it.
    void startDiscSearch();
    // Draws the progress card now when a frame is due; otherwise only pumps
    // the window's events.
    void pacedProgressFrame();

    SDL_Window* window = nullptr;
    SDL_GLContext glContext = nullptr;
    HubOptions hubOptions;
    HubChoice choice;
    std::unique_ptr<HubPage> page;
    std::uint64_t startTicks = 0;
    std::uint64_t lastTicks = 0;
    bool quit = false;
    bool closeWhenSaved = false;  // a close waits for a save to end
    bool showHubFirst = false;
    bool played = false;
    bool updateChosen = false;
    bool testUpdatePress = false;
    int overlay = kOverlayNone;
    std::string imageText;
    std::string folderText;
    std::string dialogError;
    int dialogEvent = kDialogNone;
    std::uint32_t percent = 0;
    std::string stage;
    std::string detail;
    std::string note;
    std::string modalTitle;
    std::string modalMessage;
    std::string modalButton0;
    std::string modalButton1;
    bool modalErrorStyle = false;
    std::vector<ShortcutChoice>* modalBoxes = nullptr;
    int modalAnswer = -1;
    float scale = 1.0f;
    bool scaleFixed = false;
    int snapshotSize[2] = {0, 0};
    int frameCount = 0;
    int testClick[2] = {-1, -1};
    float testRescale = 0.0f;
    std::shared_ptr<DiscSearch> discSearch;
    bool testInstallPress = false;
    bool searchConsumed = false;
    std::string foundLabel;
    std::string snapshotPath;
    int snapshotFrames = 0;
    SnapshotFramebuffer snapshotFramebuffer;

    // Beyond the fields above: the screen a snapshot run stages (and whether
    // "whatsnew" still waits for the release notes to open), the display
    // size of the last frame in points, and the end of the last frame (for
    // pacing when the buffer swap does not wait for the display).
    std::string snapshotScreen;
    bool stageWhatsNew = false;
    float displaySize[2] = {0.0f, 0.0f};
    std::uint64_t lastSwapTicks = 0;
    // The shortest time from the end of one frame to the end of the next
    // (TARVEX_LAUNCHER_TEST_FRAME_MS, else a 60th of a second).
    double fastestFrameSeconds = 1.0 / 60.0;
    // When the progress card's last frame began (0: not drawn since it went up).
    std::uint64_t progressFrameTicks = 0;
    // How long that frame took, in seconds.
    double progressFrameCost = 0.0;
    // The mouse as the scaled events left it, fed to Dear ImGui every frame.
    float mousePoints[2] = {-1.0f, -1.0f};
    bool mouseInside = false;
    bool mouseHeld[3] = {false, false, false};
    // The window's events, a frame's share at a time: a quick tap of a key
    // or button reaches the page as a press in one frame and a release in the next.
    FrameEvents events;
    ClosePresses closePresses;
    // The release check and the settings dump wait for the second frame.
    bool backgroundWorkDue = false;
    // The sentence about a full cache or home drive, for the player to see
    // once the window shows (ui/full_drive_start.h); empty when there is room.
    std::string fullDriveSentence;
    // Whether the OpenGL driver loaded while SDL's video started.
    bool glDriverLoadedEarly = false;
    // The heap warmed while the driver loaded (core/warm_heap.h), until the
    // first frames have taken what they need or the window goes first.
    bool heapWarm = false;
    void releaseWarmHeap();
    // Cover pictures that show only when the cover show moves on, seconds
    // after the opening (the area snapshots after the world map): decoded
    // once the first frame shows, uploaded after the second frame.
    bool laterCoversDue = false;
    std::future<std::vector<RgbaImage>> laterCovers;
    // The page's widgets are drawn directly every frame, never kept with
    // the still layers (TARVEX_LAUNCHER_TEST_NO_PAGE_CACHE: pictures to
    // compare with the kept ones).
    bool pageCacheOff = false;
    // Dear ImGui's font atlas, built while the window opened; the context
    // shares it and this window deletes it after the context.
    std::unique_ptr<ImFontAtlas> fontAtlas;
};

}  // namespace brimel::launcher
