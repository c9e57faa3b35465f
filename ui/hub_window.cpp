#include "ui/hub_window.h"

#include <GL/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "core/background_save.h"
#include "core/folders.h"
#include "core/install_claim.h"
#include "core/warm_heap.h"
#include "ui/desktop_video.h"
#include "ui/env_numbers.h"
#include "ui/full_drive_start.h"
#include "ui/gl_driver_preload.h"
#include "ui/hub_artwork.h"
#include "ui/hub_automation.h"
#include "ui/progress_frame_log.h"
#include "ui/hub_page.h"
#include "ui/hub_still_layers.h"
#include "ui/hub_widgets.h"
#include "ui/settings_client.h"
#include "ui/ui_scale.h"
#include "ui/window_icon.h"
#include "ui/x_errors.h"
#include "update/release_check.h"
#include "update/update_package.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowTitle = "Project Quillfen (Open Tarvex)";
constexpr const char* kGlslVersion = "#version 130";
constexpr const char* kMoveStillCopying = "Move Install is still copying: close the launcher when it's done.";
constexpr const char* kClosingOnceSaved = "Saving your choice: the launcher closes once it's saved.";
constexpr float kToastSeconds = 3.5f;
constexpr float kMinWidthPoints = 960.0f;
constexpr float kMinHeightPoints = 720.0f;
constexpr float kLogoHeightPoints = 160.0f;
constexpr float kCoverStartTime = 2.5f;
constexpr float kMaxFrameSeconds = 0.1f;
constexpr Uint32 kMinimisedSleepMs = 50;
constexpr float kLowestScale = 0.75f;
constexpr float kHighestScale = 4.0f;
constexpr float kDisplayHeightPerScale = 1440.0f;
constexpr int kClosedAnswer = -1;
constexpr int kSecondButton = 1;
// The release check and the settings dump start once this many frames show.
constexpr int kFramesBeforeBackgroundWork = 2;
// About what the window, its driver and its first frames take in memory.
constexpr std::size_t kOpeningHeapBytes = std::size_t{24} << 20;

int pixelsFor(float points, float scale) { return static_cast<int>(points * scale + 0.5f); }

// A frame's size in points for its size in pixels.
ImVec2 framePoints(int pixelWidth, int pixelHeight, float scale) {
    return {(static_cast<float>(pixelWidth) + 0.25f) / scale, (static_cast<float>(pixelHeight) + 0.25f) / scale};
}

// The width of the anti-aliased fringe of the frame's draw lists, in points.
constexpr float kFrameFringeScale = 1.0f;

// What the opening prepares off the main thread.
struct OpeningWork {
    std::unique_ptr<ImFontAtlas> fontAtlas;
    HubFonts fonts;
    DecodedHubPictures decoded;
    StillPixels still;
};

void applyHubStyle() {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    style.WindowPadding = ImVec2(20, 18);
    style.WindowRounding = 18;
    style.WindowBorderSize = 0;
    style.ChildRounding = 16;
    style.ChildBorderSize = 2;
    style.PopupRounding = 14;
    style.PopupBorderSize = 2;
    style.FramePadding = ImVec2(16, 9);
    style.FrameRounding = 14;
    style.FrameBorderSize = 2;
    style.ItemSpacing = ImVec2(12, 12);
    style.ScrollbarSize = 14;
    style.ScrollbarRounding = 14;
    style.GrabRounding = 14;
    style.TabRounding = 14;

    ImVec4* c = style.Colors;
    const ImVec4 orange(1.00f, 0.63f, 0.16f, 1.00f);
    const ImVec4 green(0.24f, 0.60f, 0.26f, 1.00f);
    const ImVec4 lightGreen(0.36f, 0.76f, 0.34f, 1.00f);
    const ImVec4 darkGreen(0.13f, 0.38f, 0.16f, 1.00f);
    c[ImGuiCol_Text] = c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrabActive] = c[ImGuiCol_NavHighlight] = orange;
    c[ImGuiCol_TextDisabled] = ImVec4(0.62f, 0.58f, 0.44f, 1.00f);
    c[ImGuiCol_WindowBg] = ImVec4(0.04f, 0.14f, 0.06f, 0.00f);
    c[ImGuiCol_ChildBg] = ImVec4(0.03f, 0.12f, 0.05f, 0.78f);
    c[ImGuiCol_PopupBg] = ImVec4(0.04f, 0.15f, 0.06f, 0.97f);
    c[ImGuiCol_Border] = ImVec4(0.94f, 0.53f, 0.08f, 0.85f);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = ImVec4(0.06f, 0.22f, 0.09f, 0.90f);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.10f, 0.32f, 0.13f, 0.95f);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.12f, 0.38f, 0.15f, 1.00f);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0.15f);
    c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Button] = c[ImGuiCol_TabActive] = green;
    c[ImGuiCol_ScrollbarGrabHovered] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_HeaderHovered] =
        c[ImGuiCol_TabHovered] = lightGreen;
    c[ImGuiCol_ScrollbarGrabActive] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = darkGreen;
    c[ImGuiCol_SliderGrab] = ImVec4(0.94f, 0.53f, 0.08f, 1.00f);
    c[ImGuiCol_Header] = ImVec4(0.24f, 0.60f, 0.26f, 0.70f);
    c[ImGuiCol_Separator] = ImVec4(0.94f, 0.53f, 0.08f, 0.45f);
    c[ImGuiCol_Tab] = ImVec4(0.24f, 0.60f, 0.26f, 0.55f);
}

// Box art that versions before this one downloaded into the cache.
void removeOldBoxArt() {
    const fs::path art = cacheDir() / "art";
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(art, ec);
    if (ec || status.type() == fs::file_type::not_found) return;
    std::error_code removeError;
    const std::uintmax_t removed = fs::remove_all(art, removeError);
    const unsigned long long count = removed == static_cast<std::uintmax_t>(-1) ? 0 : removed;
    std::printf("removed the box art earlier versions downloaded (%s, %llu files)%s\n", art.string().c_str(), count,
                removeError ? " - not all of it" : "");
    std::fflush(stdout);
}

// Adds a picture to the cover show; the first one starts it.
void appendCover(HubPage& page, const Texture& picture) {
    const bool first = page.coverPictures.empty();
    page.coverPictures.push_back(picture);
    if (first) {
        page.coverMotion = nextCoverMotion(page.coverRandom);
        page.nextCoverMotion = nextCoverMotion(page.coverRandom);
        page.coverTime = kCoverStartTime;
    }
}

float roundHalfAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

void sleepSeconds(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- Opening ----------------------------------------------------------------

HubWindow::HubWindow() : impl_(std::make_unique<Impl>()) {}

HubWindow::~HubWindow() = default;

bool HubWindow::open(const HubOptions& options, std::string& error) {
    Impl& d = *impl_;
    d.hubOptions = options;
    // Before anything loads the OpenGL driver: on a full drive its cache stays in memory.
    FullDriveStart fullDrive;
    // SDL's video start can fork a helper (the session bus's autolaunch)
    // that allocates before it execs; no other thread of ours may run then,
    // or the child can inherit a held allocator lock and never end. Only
    // where no such fork can come does the OpenGL driver load beside it.
    GlDriverPreload glDriver;
    // Before SDL's X driver starts: it chains its own handler to these and
    // puts them back when it shuts down, so the errors its shutdown meets
    // about a window already taken away come here too.
    watchXErrors();
    const bool videoStarted = initDesktopVideo(error);
    // The video usually starts before the driver is loaded. Until it is, this
    // thread makes ready the memory the window and its first frames take
    // (textures, the driver's own buffers), which would otherwise cost a
    // fault a page on the way to the first frame.
    if (videoStarted && glDriver.started()) {
        (void)warmHeap(kOpeningHeapBytes, [&glDriver] { return glDriver.loaded(); });
        d.heapWarm = true;
    }
    glDriver.wait();
    if (!videoStarted) return false;
    d.glDriverLoadedEarly = glDriver.started();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    const HubHooks hooks = readHubHooks(d);
    const UiScaleDecision decision = decideUiScale(hooks.baseWidth, hooks.baseHeight);
    d.scale = decision.scale;
    d.scaleFixed = decision.fixed;
    // The pictures decode, the still layers over the cover are computed for
    // the first frame's size, and the font atlas builds, on a thread of its
    // own while the window and the OpenGL driver start here. One thread, not
    // one for each: on two cores a second one slows the driver's start more
    // than it gains. No Dear ImGui context exists before the atlas is taken
    // below, so the thread shares nothing with this one.
    const std::string dataDir = d.hubOptions.dataDir;
    const ImVec2 firstFrame =
        framePoints(pixelsFor(hooks.baseWidth, d.scale), pixelsFor(hooks.baseHeight, d.scale), d.scale);
    const int logoHeightLimit = pixelsFor(kLogoHeightPoints, d.scale);
    std::future<OpeningWork> openingWork = std::async(
        std::launch::async | std::launch::deferred, [dataDir, firstFrame, logoHeightLimit, scale = d.scale] {
            OpeningWork work;
            work.decoded = decodeHubPictures(dataDir, logoHeightLimit);
            // The shade lies over a cover, which the world map or an area snapshot makes.
            const bool withShade = !work.decoded.worldMap.pixels.empty() || !work.decoded.areaSnaps.empty();
            work.still = computeStillLayers(firstFrame, scale, withShade, kFrameFringeScale);
            work.fontAtlas = std::make_unique<ImFontAtlas>();
            work.fonts = addHubFonts(*work.fontAtlas, scale);
            unsigned char* pixels = nullptr;
            int width = 0;
            int height = 0;
            work.fontAtlas->GetTexDataAsRGBA32(&pixels, &width, &height);
            return work;
        });

    const Uint32 flags = hooks.hidden ? (SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)
                                      : (SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Window* window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          pixelsFor(hooks.baseWidth, d.scale), pixelsFor(hooks.baseHeight, d.scale),
                                          flags);
    if (window == nullptr) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_SetWindowMinimumSize(window, pixelsFor(kMinWidthPoints, d.scale), pixelsFor(kMinHeightPoints, d.scale));
    setWindowIcon(window);

    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (context == nullptr) {
        error = SDL_GetError();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    fullDrive.restore();
    d.fullDriveSentence = fullDrive.sentence();
    SDL_GL_MakeCurrent(window, context);
    keepOpenGlDriverLoaded();
    SDL_GL_SetSwapInterval(1);
    d.window = window;
    d.glContext = context;

    IMGUI_CHECKVERSION();
    OpeningWork opening = openingWork.get();
    d.fontAtlas = std::move(opening.fontAtlas);
    ImGui::CreateContext(d.fontAtlas.get());
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init(kGlslVersion);
    applyHubStyle();

    d.page = std::make_unique<HubPage>(&d.hubOptions, &d.choice);
    HubPage& page = *d.page;
    page.forgetEarlierInput = [&d] { d.forgetEarlierInput(); };
    page.printToasts = hooks.hidden;
    page.coverRandom = 0x5EED;
    page.coverTime = 0.0f;
    page.coverIndex = 0;
    useHubFonts(page, opening.fonts, d.scale);
    // The first cover picture shows from the first frame; the area snapshots
    // after the world map only seconds later (Impl::decodeLaterCovers).
    d.laterCoversDue = !opening.decoded.worldMap.pixels.empty();
    uploadHubPictures(opening.decoded, logoHeightLimit, page.logo, page.artwork);
    page.stillLayers.adopt(std::move(opening.still));

    // The cover show takes over the world map and the area snapshots.
    if (page.artwork.worldMap.id != 0) {
        appendCover(page, page.artwork.worldMap);
        page.artwork.worldMap = Texture{};
    }
    for (const Texture& snap : page.artwork.areaSnaps) appendCover(page, snap);
    page.artwork.areaSnaps.clear();

    removeOldBoxArt();
    // This process's own folder may hold what its update road left before it
    // restarted the launcher in place; another launcher's stays untouched.
    clearUpdateWorkFolder();
    removeLeftUpdateWorkFolders();

    // The release check and the settings dump start after the second frame
    // (Impl::startBackgroundWork): nothing shows their results before then.
    const GameEntry& game = d.hubOptions.games[0];
    d.backgroundWorkDue = !d.hubOptions.needsInstall && game.installed;
    if (d.backgroundWorkDue && !game.gameExe.empty()) {
        auto client = std::make_shared<SettingsClient>();
        client->exe = game.gameExe;
        client->workDir = game.installDir;
        page.settingsClients[0] = client;
    }

    d.startTicks = d.lastTicks = SDL_GetPerformanceCounter();
    d.lastSwapTicks = d.startTicks;

    // A test press stands for a player's press, which can only come once the
    // first frames have shown: what starts after them is under way by then.
    if (!hooks.press.empty()) d.startBackgroundWork();
    applyTestPress(*this, hooks.press);
    if (!d.snapshotPath.empty()) stageSnapshotScreen(*this);
    return true;
}

// ---- Frames -----------------------------------------------------------------

void HubWindow::Impl::requestClose() {
    if (page && page->moveCopying()) {
        page->toastText = kMoveStillCopying;
        page->toastTime = kToastSeconds;
        return;
    }
    closeOnceSaved();
}

void HubWindow::Impl::closeOnceSaved() {
    if (!closeWhenSaved && backgroundSavesRunning()) {
        closeWhenSaved = true;
        if (page) page->showToast(kClosingOnceSaved);
        return;
    }
    closeWhenSaved = false;
    quit = true;
}

bool HubWindow::Impl::windowGone() {
    if (!xWindowLost()) return false;
    if (!quit) {
        // Nothing can be shown or asked any more: the hub ends as closed,
        // and the saves under way get the time a forced end gives them.
        if (backgroundSavesRunning()) requestForcedEnd();
        closeWhenSaved = false;
        quit = true;
    }
    return true;
}

void HubWindow::Impl::onDisplayChanged(int displayIndex) {
    if (scaleFixed) return;
    const DisplayChangeInputs inputs = displayChangeInputs();
    const float hint = inputs.hint;
    int height = inputs.height;
    if (!inputs.testDisplayRead) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(displayIndex, &bounds) != 0 || bounds.w < 1 || bounds.h < 1) return;
        height = bounds.h;
    }
    const float cap = std::max(static_cast<float>(height) / kDisplayHeightPerScale, hint);
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    float s = cap;
    if (w > 0 && h > 0) s = std::min({static_cast<float>(w) / kMinWidthPoints, static_cast<float>(h) / kMinHeightPoints, cap});
    s = std::clamp(s, kLowestScale, kHighestScale);
    if (std::fabs(s - scale) >= 0.01f) setScale(s);
}

void HubWindow::Impl::setScale(float newScale) {
    scale = newScale;
    if (page) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui::GetIO().Fonts->Clear();
        loadHubFonts(*page, newScale);
        ImGui_ImplOpenGL3_CreateFontsTexture();
        deleteTexture(page->logo);
        page->logo = loadLogoTexture(pixelsFor(kLogoHeightPoints, newScale));
    }
    if (window != nullptr) {
        SDL_SetWindowMinimumSize(window, pixelsFor(kMinWidthPoints, newScale), pixelsFor(kMinHeightPoints, newScale));
    }
}

void HubWindow::Impl::startBackgroundWork() {
    if (!backgroundWorkDue || !page) return;
    backgroundWorkDue = false;
    const GameEntry& game = hubOptions.games[0];
    page->releaseCheck = startReleaseCheck(game.installDir, page->updateCheck);
    if (page->settingsClients[0]) startSettingsCommand(page->settingsClients[0], firstSettingsCommand(), "Saving...");
}

void HubWindow::Impl::decodeLaterCovers() {
    if (!laterCoversDue) return;
    laterCoversDue = false;
    laterCovers = std::async(std::launch::async | std::launch::deferred,
                             [dataDir = hubOptions.dataDir] { return decodeAreaSnapshots(dataDir); });
}

void HubWindow::Impl::uploadLaterCovers() {
    if (!page || !laterCovers.valid()) return;
    for (RgbaImage& picture : laterCovers.get()) {
        const Texture texture = uploadTexture(picture.pixels, picture.width, picture.height, 0);
        if (texture.id != 0) appendCover(*page, texture);
    }
}

void HubWindow::Impl::releaseWarmHeap() {
    if (!heapWarm) return;
    heapWarm = false;
    releaseUnusedHeap();
}

void HubWindow::Impl::frame() {
    frameCount += 1;
    // What the opening made ready and the first frames (the cover pass's
    // included) left unused goes back.
    if (frameCount == kFramesBeforeBackgroundWork + 2) releaseWarmHeap();
    if (windowGone()) {
        // A wait made of frames goes on at the pace of a minimised window's.
        SDL_Delay(kMinimisedSleepMs);
        return;
    }
    // Taken before the page draws, which shows what the ended saves led to.
    // A signal noted during a save ends the process there once its time is up.
    const bool savesRunning = backgroundSavesRunning();
    const bool forcedEndNow = savesRunning && forcedEndDue();
    const bool closeNow = closeWhenSaved && (!savesRunning || forcedEndNow);
    runFrameHooks(*this);
    // Once the first frame shows, the later cover pictures decode on a
    // thread of their own; they are uploaded after the second.
    if (frameCount > 1) decodeLaterCovers();
    if (frameCount > kFramesBeforeBackgroundWork) {
        startBackgroundWork();
        uploadLaterCovers();
        if (page) page->composeCover = true;
    }

    const Uint32 ourWindow = SDL_GetWindowID(window);
    for (SDL_Event& event : events.take()) {
        const bool mouseEvent = event.type == SDL_MOUSEMOTION || event.type == SDL_MOUSEBUTTONDOWN ||
                                event.type == SDL_MOUSEBUTTONUP;
        if (mouseEvent && scale != 1.0f) {
            if (event.type == SDL_MOUSEMOTION) {
                event.motion.x = static_cast<Sint32>(roundHalfAway(static_cast<float>(event.motion.x) / scale));
                event.motion.y = static_cast<Sint32>(roundHalfAway(static_cast<float>(event.motion.y) / scale));
            } else {
                event.button.x = static_cast<Sint32>(roundHalfAway(static_cast<float>(event.button.x) / scale));
                event.button.y = static_cast<Sint32>(roundHalfAway(static_cast<float>(event.button.y) / scale));
            }
        }
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
            // The backend takes the modifiers as they are now, after every
            // queued event; the press is to act with those it had.
            ImGuiIO& io = ImGui::GetIO();
            io.KeyShift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
            io.KeyCtrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
            io.KeyAlt = (event.key.keysym.mod & KMOD_ALT) != 0;
            io.KeySuper = (event.key.keysym.mod & KMOD_GUI) != 0;
        }

        // The backend polls the real mouse; the scaled events are what the
        // hub feeds Dear ImGui after its new-frame call.
        if (event.type == SDL_MOUSEMOTION && event.motion.windowID == ourWindow) {
            mousePoints[0] = static_cast<float>(event.motion.x);
            mousePoints[1] = static_cast<float>(event.motion.y);
            mouseInside = true;
        } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                   event.button.windowID == ourWindow) {
            mousePoints[0] = static_cast<float>(event.button.x);
            mousePoints[1] = static_cast<float>(event.button.y);
            mouseInside = true;
            const int index = event.button.button == SDL_BUTTON_LEFT    ? 0
                              : event.button.button == SDL_BUTTON_RIGHT ? 1
                              : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                         : -1;
            if (index >= 0) mouseHeld[index] = event.type == SDL_MOUSEBUTTONDOWN;
        }

        if (closePresses.isNewPress(event, ourWindow)) {
            // A quit without a press of the window's close button: the
            // session ends, or SIGTERM or SIGINT came. The window still waits
            // for the saves, as long as a forced end lets it.
            if (event.type == SDL_QUIT && backgroundSavesRunning()) requestForcedEnd();
            requestClose();
        }
        if (event.type == SDL_WINDOWEVENT && event.window.windowID == ourWindow) {
            switch (event.window.event) {
                case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                    onDisplayChanged(event.window.data1);
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    mouseInside = false;
                    break;
                default:
                    break;
            }
        }
    }

    if (windowGone()) return;
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0) {
        SDL_Delay(kMinimisedSleepMs);
        if (closeNow) closeOnceSaved();
        return;
    }
    // The wait for a save says why the window is still there for as long as it lasts.
    if (closeWhenSaved && page) {
        page->toastText = kClosingOnceSaved;
        page->toastTime = kToastSeconds;
    }

    const std::uint64_t now = SDL_GetPerformanceCounter();
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    const float dt = std::min(static_cast<float>((now - lastTicks) / frequency), kMaxFrameSeconds);
    const float time = static_cast<float>((now - startTicks) / frequency);
    lastTicks = now;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();

    int pixelWidth = 0;
    int pixelHeight = 0;
    if (!snapshotPath.empty() && snapshotSize[0] >= 1) {
        pixelWidth = pixelsFor(static_cast<float>(snapshotSize[0]), scale);
        pixelHeight = pixelsFor(static_cast<float>(snapshotSize[1]), scale);
    } else {
        SDL_GL_GetDrawableSize(window, &pixelWidth, &pixelHeight);
    }

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = framePoints(pixelWidth, pixelHeight, scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    io.MousePos = mouseInside ? ImVec2(mousePoints[0], mousePoints[1]) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = mouseHeld[i];
    displaySize[0] = io.DisplaySize.x;
    displaySize[1] = io.DisplaySize.y;
    ImGui::NewFrame();

    page->draw(overlay == kOverlayNone, io.DisplaySize, time, dt);
    switch (overlay) {
        case kOverlayInstallDialog:
            drawInstallDialog();
            break;
        case kOverlayProgress:
            drawProgress(io.DisplaySize.x, io.DisplaySize.y, time);
            break;
        case kOverlayModal:
            drawModal();
            break;
        default:
            break;
    }
    ImGui::Render();

    const bool snapshotRun = !snapshotPath.empty();
    if (snapshotRun) bindSnapshotFramebuffer(*this, pixelWidth, pixelHeight);
    glViewport(0, 0, pixelWidth, pixelHeight);
    // A software renderer spends a window's worth of writes on a clear.
    if (!page->coverPassDrawn) {
        glClearColor(0.035f, 0.13f, 0.055f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (page->coverPassDrawn) {
        page->pageCache.render(*ImGui::GetDrawData(), page->coverPass, page->stillLayers.texture(), !pageCacheOff);
    } else {
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    if (snapshotRun) snapshotWaitOrCapture(*this, pixelWidth, pixelHeight);

    SDL_GL_SwapWindow(window);
    if (overlay == kOverlayProgress) {
        logProgressFrame(percent, detail);
    } else {
        logProgressFrame(kNoPercentShown, std::string());
    }
    if (closeNow) closeOnceSaved();

    // Pacing: a swap that waited for the display already took its share of a
    // frame; one that returned at once (no vertical sync) is topped up here.
    const double sinceLast = static_cast<double>(SDL_GetPerformanceCounter() - lastSwapTicks) / frequency;
    sleepSeconds(fastestFrameSeconds - sinceLast);
    lastSwapTicks = SDL_GetPerformanceCounter();
}

// ---- Waiting ----------------------------------------------------------------

HubChoice HubWindow::waitForChoice() {
    Impl& d = *impl_;
    d.overlay = kOverlayNone;
    d.page->closed = false;
    d.choice = HubChoice{};
    if (d.testUpdatePress) {
        d.testUpdatePress = false;
        d.choice.action = kHubUpdate;
        return d.choice;
    }
    while (!d.quit) {
        if (d.page->closed) return d.choice;
        d.frame();
    }
    d.choice.action = kHubClosed;
    return d.choice;
}

bool HubWindow::playedFromHub() const { return impl_->played; }

bool HubWindow::updateRequested() const { return impl_->updateChosen; }

// No frame is drawn during the wait; the events are pumped so the desktop
// does not take the window for a hung one.
bool HubWindow::waitForReleaseInfo(ReleaseInfo& out, float seconds) {
    if (!impl_->page) return false;
    impl_->startBackgroundWork();
    return waitForReleaseCheck(impl_->page->releaseCheck, out, seconds, [] { SDL_PumpEvents(); });
}

void HubWindow::keepResponsive() {
    Impl& d = *impl_;
    if (d.window == nullptr) return;
    const double sinceLast =
        static_cast<double>(SDL_GetPerformanceCounter() - d.lastSwapTicks) / SDL_GetPerformanceFrequency();
    if (sinceLast >= d.fastestFrameSeconds) d.frame();
}

std::optional<SaveOutcome> HubWindow::saveBesideFrames(SaveWrite write) {
    Impl& d = *impl_;
    BackgroundSave& save = d.page->actionSave;
    save.start(std::move(write));
    while (save.running() && !d.quit) d.frame();
    return save.take();
}

// ---- Questions --------------------------------------------------------------

namespace {

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// TARVEX_LAUNCHER_TEST_BOXES: the ticks of the n-th question with tick boxes.
void applyTestBoxes(std::vector<ShortcutChoice>& boxes) {
    static int served = 0;
    const char* hook = std::getenv("TARVEX_LAUNCHER_TEST_BOXES");
    if (hook == nullptr || *hook == '\0') return;
    const std::vector<std::string> groups = splitAt(hook, ';');
    const int index = served++;
    if (index >= static_cast<int>(groups.size())) return;
    const std::vector<std::string> entries = splitAt(groups[static_cast<std::size_t>(index)], ',');
    for (std::size_t i = 0; i < entries.size() && i < boxes.size(); ++i) {
        boxes[i].ticked = !entries[i].empty() && entries[i][0] == '1';
    }
}

}  // namespace

bool takeTestAnswer(int& answer) {
    static int answered = 0;
    const char* hook = std::getenv("TARVEX_LAUNCHER_TEST_ANSWER");
    if (hook == nullptr || *hook == '\0') return false;
    const std::vector<std::string> entries = splitAt(hook, ',');
    const int index = answered++;
    if (index >= static_cast<int>(entries.size())) {
        answer = 1;
        return true;
    }
    // An entry read as a decimal int: one that is not a number, or too large
    // for an int, answers 0 (the first button); -1 is a closed window; any
    // other number than 0 is the second button, as the printed line says.
    std::size_t pos = 0;
    int value = 0;
    if (!leadingInt(entries[static_cast<std::size_t>(index)], pos, value)) {
        answer = 0;
    } else {
        answer = value == 0 || value == kClosedAnswer ? value : kSecondButton;
    }
    return true;
}

int HubWindow::askWithOptions(const std::string& title, const std::string& message, const std::string& button0,
                              const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes) {
    if (boxes != nullptr && boxes->empty()) boxes = nullptr;
    if (boxes != nullptr) applyTestBoxes(*boxes);
    int answer = 0;
    if (takeTestAnswer(answer)) {
        std::string ticks;
        if (boxes != nullptr) {
            for (const ShortcutChoice& box : *boxes) ticks += (box.ticked ? " [x] " : " [ ] ") + box.label;
        }
        std::printf("ask: %s | %s%s -> %s\n", title.c_str(), message.c_str(), ticks.c_str(),
                    answer == 0 ? button0.c_str() : button1.c_str());
        std::fflush(stdout);
        return answer;
    }
    return impl_->runModal(title, message, button0, button1, errorStyle, boxes);
}

void HubWindow::Impl::forgetEarlierInput() {
    events.discardInput();
    for (bool& held : mouseHeld) held = false;
    if (ImGui::GetCurrentContext() == nullptr) return;
    ImGuiIO& io = ImGui::GetIO();
    for (bool& key : io.KeysDown) key = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void HubWindow::Impl::endOverlayClicks() {
    events.endClicks();
    for (bool& held : mouseHeld) held = false;
}

int HubWindow::Impl::runModal(const std::string& title, const std::string& message, const std::string& button0,
                              const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes) {
    // Clicks queued while the road worked or waited without drawing (the
    // release check's wait) would otherwise land on the question's buttons
    // in its first frames, before anyone could read it.
    forgetEarlierInput();
    overlay = kOverlayModal;
    modalTitle = title;
    modalMessage = message;
    modalButton0 = button0;
    modalButton1 = button1;
    modalErrorStyle = errorStyle;
    modalBoxes = boxes;
    modalAnswer = -1;
    while (!quit && modalAnswer < 0) frame();
    overlay = kOverlayNone;
    modalBoxes = nullptr;
    endOverlayClicks();
    return quit && modalAnswer < 0 ? -1 : modalAnswer;
}

// ---- Overlays -----------------------------------------------------------------

void HubWindow::Impl::beginOverlay() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(displaySize[0], displaySize[1]));
    ImGui::Begin("##modal", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings);
    // The window clips its draw list inside its padding; the dim covers all.
    ImGui::GetWindowDrawList()->PushClipRectFullScreen();
}

void HubWindow::Impl::endOverlay() {
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::End();
}

CardLayout HubWindow::Impl::drawCard(float cardWidth, float cardHeight, const std::string& title) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float w = displaySize[0];
    const float h = displaySize[1];
    list->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), IM_COL32(2, 12, 4, 170));
    const ImVec2 min((w - cardWidth) / 2, (h - cardHeight) / 2);
    const ImVec2 max(min.x + cardWidth, min.y + cardHeight);
    list->AddRectFilled(ImVec2(min.x + 8, min.y + 12), ImVec2(max.x + 8, max.y + 12), IM_COL32(0, 0, 0, 110), 22);
    const ImU32 top = IM_COL32(14, 52, 20, 250);
    const ImU32 bottom = IM_COL32(8, 32, 12, 250);
    list->AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
    list->AddRect(ImVec2(min.x - 6, min.y - 6), ImVec2(max.x + 6, max.y + 6), IM_COL32(2, 12, 4, 255), 26, 0, 12);
    list->AddRect(min, max, colour(kOrange), 22, 0, 3);
    list->AddRectFilled(ImVec2(min.x + 24, min.y + 8), ImVec2(max.x - 24, min.y + 22), IM_COL32(255, 255, 255, 22),
                        8);
    CardLayout layout;
    layout.x0 = min.x + 34;
    layout.y0 = min.y + 28;
    layout.innerWidth = cardWidth - 68;
    list->AddText(page->titleFont, 32, ImVec2(layout.x0, layout.y0), colour(kOrange), title.c_str());
    return layout;
}

void HubWindow::Impl::drawModal() {
    constexpr float kMessageSize = 20.0f;
    const float cardWidth = std::min(displaySize[0] - 80, 640.0f);
    const float innerWidth = cardWidth - 68;
    const int boxCount = modalBoxes != nullptr ? static_cast<int>(modalBoxes->size()) : 0;
    const float messageHeight =
        page->bodyFont->CalcTextSizeA(kMessageSize, FLT_MAX, innerWidth, modalMessage.c_str()).y;
    const float cardHeight = 170 + messageHeight + (boxCount > 0 ? 40.0f * boxCount + 16 : 0.0f);

    beginOverlay();
    const CardLayout card = drawCard(cardWidth, cardHeight, modalTitle);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec4 messageColour = modalErrorStyle ? ImVec4(1.0f, 0.78f, 0.62f, 1.0f) : kCream;
    list->AddText(page->bodyFont, kMessageSize, ImVec2(card.x0, card.y0 + 52), colour(messageColour),
                  modalMessage.c_str(), nullptr, card.innerWidth);

    if (boxCount > 0) {
        ImGui::PushFont(page->bodyFont);
        for (int i = 0; i < boxCount; ++i) {
            ShortcutChoice& box = (*modalBoxes)[static_cast<std::size_t>(i)];
            ImGui::SetCursorScreenPos(ImVec2(card.x0, card.y0 + 52 + messageHeight + 16 + 40.0f * i));
            ImGui::PushID(i);
            ImGui::Checkbox(box.label.c_str(), &box.ticked);
            ImGui::PopID();
        }
        ImGui::PopFont();
    }

    const float buttonTop = card.y0 + cardHeight - 96;
    constexpr float kButtonHeight = 50.0f;
    const float width0 =
        std::max(page->bodyFont->CalcTextSizeA(kBodyFontSize, FLT_MAX, 0, modalButton0.c_str()).x + 50, 150.0f);
    ImGui::SetCursorScreenPos(ImVec2(card.x0 + card.innerWidth - width0, buttonTop));
    if (hubButton(*page, modalButton0.c_str(), true, ImVec2(width0, kButtonHeight))) modalAnswer = 0;
    if (!modalButton1.empty()) {
        const float width1 =
            std::max(page->bodyFont->CalcTextSizeA(kBodyFontSize, FLT_MAX, 0, modalButton1.c_str()).x + 50, 130.0f);
        ImGui::SetCursorScreenPos(ImVec2(card.x0 + card.innerWidth - width0 - width1 - 14, buttonTop));
        if (hubButton(*page, modalButton1.c_str(), false, ImVec2(width1, kButtonHeight))) modalAnswer = 1;
    }
    endOverlay();
}

// ---- Destroying -------------------------------------------------------------

HubWindow::Impl::~Impl() {
    releaseWarmHeap();
    if (window == nullptr) return;
    releaseSnapshotFramebuffer(*this);
    // Closed by the player: the launcher holds the installation no longer
    // than its own writes into it need (the game's settings, its choices).
    const bool writingIntoInstallation =
        page && (page->launcherSave.running() || page->online.settingsSave.running() ||
                 page->online.replySave.running() || page->settingsCommandWriting());
    if (page) {
        deleteTexture(page->logo);
        for (Texture& picture : page->coverPictures) deleteTexture(picture);
        page->coverPictures.clear();
        deleteHubArtwork(page->artwork);
        page.reset();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    // A run that ends inside a frame leaves the atlas locked by that frame.
    if (fontAtlas) fontAtlas->Locked = false;
    fontAtlas.reset();
    SDL_GL_DeleteContext(glContext);
    // SDL's handling of SIGTERM and SIGINT goes with the window; a save
    // that still runs keeps them from ending the process at once.
    windowSignalsGone();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // SDL's remaining state (its D-Bus connection among it) goes with the
    // last subsystem; a later window starts SDL again.
    if (SDL_WasInit(0) == 0) SDL_Quit();
    if (quit) windowClosed(hubOptions.games[0].installDir, writingIntoInstallation);
}

}  // namespace brimel::launcher
