#include "ui/installer_window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "disc/install_folder.h"
#include "ui/desktop_video.h"
#include "ui/full_drive_start.h"
#include "ui/pixel_font.h"
#include "ui/progress_frame_log.h"
#include "ui/ui_scale.h"
#include "ui/window_icon.h"

namespace brimel::launcher {

namespace {

constexpr int kCanvasWidth = 760;
constexpr int kCanvasHeight = 430;
constexpr const char* kWindowTitle = "Project Quillfen Installer";
constexpr const char* kChooseStatus = "Choose your disc image and where to install";
constexpr const char* kNeedBothStatus = "Choose a disc image and a folder first";
constexpr const char* kPreparingStatus = "Preparing...";
constexpr const char* kNotFinishedStatus = "Installation did not finish";
constexpr const char* kCompleteStatus = "Installation complete";
constexpr const char* kInstalledTitle = "Installation complete";
constexpr const char* kNoImageText = "No disc image chosen";
constexpr const char* kNoFolderText = "No folder chosen";
constexpr const char* kBrowseLabel = "Browse";
constexpr const char* kInstallLabel = "Install";
constexpr const char* kInstallingLabel = "Installing";
constexpr const char* kFooterNote = "VR needs SteamVR. In game, F1 opens the settings (VR tab last)";
constexpr const char* kCloseButton = "Close";
constexpr const char* kBackToSetupButton = "Back to setup";
constexpr int kCloseButtonId = 0;
constexpr int kBackToSetupButtonId = 1;

constexpr std::uint32_t kRedrawInterval = 32;  // ms; a redraw is due once more than this has passed
constexpr int kEventWait = 33;                 // ms
constexpr int kWaitForever = -1;
constexpr double kFrameShareInverse = 20.0;  // drawing takes at most 1/20 of an installation's time
// ... but a frame comes at least this often, or the window looks hung.
constexpr std::uint32_t kSlowestProgressInterval = 40;  // ms
constexpr std::uint32_t kNoPercentageLimit = 100;
constexpr std::uint32_t kFullPercentage = 100;

// Layout of the canvas, in logical pixels.
constexpr SDL_Rect kImageField{45, 125, 520, 44};
constexpr SDL_Rect kImageBrowse{580, 125, 135, 44};
constexpr SDL_Rect kFolderField{45, 218, 520, 44};
constexpr SDL_Rect kFolderBrowse{580, 218, 135, 44};
constexpr SDL_Rect kInstallButton{265, 300, 230, 54};
constexpr SDL_Rect kHeaderBand{0, 0, kCanvasWidth, 82};
constexpr SDL_Rect kHeaderRule{0, 78, kCanvasWidth, 4};
constexpr int kTitleTop = 29;
constexpr int kTitleCell = 3;
// The title is centred across the canvas, its cells' height below kTitleTop.
constexpr SDL_Rect kTitleBox{0, kTitleTop, kCanvasWidth, kGlyphRows * kTitleCell};
constexpr int kTextLeft = 45;
constexpr int kImageLabelTop = 101;
constexpr int kFolderLabelTop = 194;
constexpr int kFieldTextInset = 10;
constexpr int kFieldTextTop = 14;
constexpr int kFieldTextMargin = 20;
constexpr int kFooterTop = 279;
constexpr int kStatusTop = 400;
constexpr int kStatusWidth = 670;
constexpr SDL_Rect kProgressTrack{45, 373, 670, 12};
constexpr int kMovingBlockWidth = 100;
constexpr std::uint32_t kMovingBlockPositions = 570;
constexpr std::uint32_t kMovingBlockTicksPerPixel = 8;
constexpr int kWideButton = 150;  // wider buttons get 2-pixel label cells

struct Rgb {
    Uint8 r, g, b;
};
constexpr Rgb kBackground{10, 16, 31};
constexpr Rgb kHeaderColour{24, 42, 75};
constexpr Rgb kAccent{116, 185, 92};
constexpr Rgb kTitleColour{235, 244, 238};
constexpr Rgb kLabelColour{174, 203, 221};
constexpr Rgb kFieldFill{238, 242, 246};
constexpr Rgb kFieldOutline{96, 121, 151};
constexpr Rgb kFieldText{28, 37, 49};
constexpr Rgb kButtonHover{137, 205, 106};
constexpr Rgb kButtonFill{91, 161, 76};
constexpr Rgb kButtonOutline{183, 225, 163};
constexpr Rgb kButtonLabel{8, 24, 12};
constexpr Rgb kDisabledFill{56, 65, 78};
constexpr Rgb kDisabledLabel{139, 148, 158};
constexpr Rgb kSmallText{180, 197, 214};
constexpr Rgb kTrackColour{36, 50, 70};

// The message boxes' text is not wrapped by SDL, and a box wider than a
// small screen would be cut off: long lines are broken at spaces.
constexpr std::size_t kMessageBoxColumns = 90;

std::uint32_t packed(Rgb c) { return c.r | (std::uint32_t{c.g} << 8) | (std::uint32_t{c.b} << 16); }

Rgb unpacked(std::uint32_t colour) {
    return {static_cast<Uint8>(colour & 0xFF), static_cast<Uint8>((colour >> 8) & 0xFF),
            static_cast<Uint8>((colour >> 16) & 0xFF)};
}

void setColour(SDL_Renderer* renderer, Rgb c) { SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, SDL_ALPHA_OPAQUE); }

void fill(SDL_Renderer* renderer, const SDL_Rect& rect, Rgb c) {
    setColour(renderer, c);
    SDL_RenderFillRect(renderer, &rect);
}

void outline(SDL_Renderer* renderer, const SDL_Rect& rect, Rgb c) {
    setColour(renderer, c);
    SDL_RenderDrawRect(renderer, &rect);
}

bool inside(const SDL_Rect& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

// Where the canvas lies in the window, in the window's own pixels: the
// renderer's logical size scales it to fit and centres it, as SDL does.
struct CanvasPixels {
    float scale = 1.0f;
    int left = 0;
    int top = 0;

    int x(int logical) const { return left + static_cast<int>(std::lround(static_cast<float>(logical) * scale)); }
    int y(int logical) const { return top + static_cast<int>(std::lround(static_cast<float>(logical) * scale)); }
    int length(int logical) const { return static_cast<int>(static_cast<float>(logical) * scale); }

    // A font cell of `cell` canvas pixels as a whole number of window pixels:
    // the nearest (halves round down), at least one. Cells of fractional size
    // would be drawn one pixel wide here and two there, or not at all, which
    // leaves a 5x7 glyph unreadable.
    int cell(int logicalCell) const {
        const float exact = static_cast<float>(logicalCell) * scale;
        return std::max(1, static_cast<int>(std::ceil(exact - 0.5f)));
    }

    // The characters of `cell` text that fit `width` canvas pixels: as many as
    // the canvas holds, fewer when whole-pixel cells are wider than the
    // canvas's own (below scale 1).
    int columns(int width, int logicalCell) const {
        const int onCanvas = width / (kGlyphAdvance * logicalCell);
        const int inPixels = length(width) / (kGlyphAdvance * cell(logicalCell));
        return std::max(1, std::min(onCanvas, inPixels));
    }

    // `text` elided from the front to what fits `width` at `cell`.
    std::string fitted(const std::string& text, int width, int logicalCell) const {
        return elideFrontToColumns(text, columns(width, logicalCell) * kGlyphAdvance, 1);
    }
};

CanvasPixels canvasPixels(SDL_Renderer* renderer) {
    int w = 0;
    int h = 0;
    CanvasPixels canvas;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w < 1 || h < 1) return canvas;
    const float sx = static_cast<float>(w) / kCanvasWidth;
    const float sy = static_cast<float>(h) / kCanvasHeight;
    canvas.scale = std::min(sx, sy);
    canvas.left = (w - static_cast<int>(std::floor(kCanvasWidth * canvas.scale))) / 2;
    canvas.top = (h - static_cast<int>(std::floor(kCanvasHeight * canvas.scale))) / 2;
    return canvas;
}

// Draws text in the current colour at (left, top) window pixels, every lit
// cell one square of `cell` window pixels. The canvas's scaling is set aside
// while the squares are drawn, so each lands on whole pixels; the squares of
// one text go to the renderer in a single call.
void drawCells(SDL_Renderer* renderer, int left, int top, const std::string& text, int cell) {
    if (text.empty()) return;
    std::vector<SDL_Rect> squares;
    squares.reserve(text.size() * kGlyphRows * kGlyphColumns / 2);
    int x = left;
    for (char c : text) {
        const Glyph& glyph = glyphFor(c);
        for (int row = 0; row < kGlyphRows; ++row) {
            for (int column = 0; column < kGlyphColumns; ++column) {
                if (glyph[static_cast<std::size_t>(row)] & (0x10 >> column))
                    squares.push_back({x + column * cell, top + row * cell, cell, cell});
            }
        }
        x += kGlyphAdvance * cell;
    }
    if (squares.empty()) return;
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderFillRects(renderer, squares.data(), static_cast<int>(squares.size()));
    SDL_RenderSetLogicalSize(renderer, kCanvasWidth, kCanvasHeight);
}

// Text at canvas position (left, top) in `cell`-pixel cells of the canvas.
void drawCanvasText(SDL_Renderer* renderer, int left, int top, const std::string& text, int cell) {
    const CanvasPixels canvas = canvasPixels(renderer);
    drawCells(renderer, canvas.x(left), canvas.y(top), text, canvas.cell(cell));
}

void drawSmallText(SDL_Renderer* renderer, int top, const std::string& text) {
    if (text.empty()) return;
    setColour(renderer, kSmallText);
    drawCanvasText(renderer, kTextLeft, top, text, 1);
}

void drawText2x(SDL_Renderer* renderer, int left, int top, const std::string& text, std::uint32_t colour) {
    if (text.empty()) return;
    setColour(renderer, unpacked(colour));
    drawCanvasText(renderer, left, top, text, 2);
}

// Text centred on a rectangle of the canvas, in whole window pixels.
void drawCentredText(SDL_Renderer* renderer, const SDL_Rect& box, const std::string& text, int cell) {
    const CanvasPixels canvas = canvasPixels(renderer);
    const int pixels = canvas.cell(cell);
    const int length = static_cast<int>(text.size());
    const int left = canvas.x(box.x) + (canvas.length(box.w) - kGlyphAdvance * pixels * length) / 2;
    const int top = canvas.y(box.y) + (canvas.length(box.h) - kGlyphRows * pixels) / 2;
    drawCells(renderer, left, top, text, pixels);
}

void drawButton(SDL_Renderer* renderer, const SDL_Rect& button, const std::string& label, bool enabled, bool hover) {
    fill(renderer, button, !enabled ? kDisabledFill : hover ? kButtonHover : kButtonFill);
    outline(renderer, button, kButtonOutline);
    setColour(renderer, enabled ? kButtonLabel : kDisabledLabel);
    drawCentredText(renderer, button, label, button.w > kWideButton ? 2 : 1);
}

// Breaks lines longer than `columns` at the last space that keeps them within it.
std::string wrapLines(const std::string& text, std::size_t columns) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (line.size() > columns) {
            std::size_t cut = line.rfind(' ', columns);
            if (cut == std::string::npos || cut == 0) break;
            out += line.substr(0, cut) + "\n";
            line.erase(0, cut + 1);
        }
        out += line;
        if (end == text.size()) break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace

struct InstallerWindow::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string image;
    std::string folder;
    std::string status = kChooseStatus;
    std::uint32_t percent = 0;
    bool busy = false;
    SDL_Rect imageField = kImageField;
    SDL_Rect imageBrowse = kImageBrowse;
    SDL_Rect folderField = kFolderField;
    SDL_Rect folderBrowse = kFolderBrowse;
    SDL_Rect installButton = kInstallButton;
    std::uint32_t lastDraw = 0;
    // Where the pointer was last seen, in canvas pixels; off the canvas until then.
    int pointerX = -1;
    int pointerY = -1;

    bool redrawDue() const { return lastDraw == 0 || SDL_GetTicks() - lastDraw > kRedrawInterval; }

    // Draws when due; true when it drew.
    bool redrawWhenDue() {
        if (!redrawDue()) return false;
        draw();
        return true;
    }

    // While installing, frames come at most every 33 ms, and further apart
    // when drawing is slow (software OpenGL on a busy machine): a frame may
    // take a twentieth of the time, so the window never slows the
    // installation by more than a few percent. Never further apart than
    // 40 ms, though: a window that shows nothing new for longer is taken for
    // a hung one.
    std::uint32_t progressInterval = kRedrawInterval;

    bool progressRedrawDue() const { return lastDraw == 0 || SDL_GetTicks() - lastDraw > progressInterval; }

    void drawTimed() {
        const Uint64 start = SDL_GetPerformanceCounter();
        draw();
        const double ms = static_cast<double>(SDL_GetPerformanceCounter() - start) * 1000.0 /
                          static_cast<double>(SDL_GetPerformanceFrequency());
        progressInterval = std::clamp(static_cast<std::uint32_t>(ms * kFrameShareInverse), kRedrawInterval,
                                      kSlowestProgressInterval);
    }

    bool hovering(const SDL_Rect& r) const { return inside(r, pointerX, pointerY); }

    void drawField(const SDL_Rect& field, const std::string& value, const char* empty) {
        fill(renderer, field, kFieldFill);
        outline(renderer, field, kFieldOutline);
        const std::string shown =
            canvasPixels(renderer).fitted(value.empty() ? empty : value, field.w - kFieldTextMargin, 2);
        drawText2x(renderer, field.x + kFieldTextInset, field.y + kFieldTextTop, shown, packed(kFieldText));
    }

    void draw() {
        if (renderer == nullptr) return;
        lastDraw = SDL_GetTicks();
        if (lastDraw == 0) lastDraw = 1;  // 0 means never drawn
        fill(renderer, {0, 0, kCanvasWidth, kCanvasHeight}, kBackground);
        fill(renderer, kHeaderBand, kHeaderColour);
        fill(renderer, kHeaderRule, kAccent);
        setColour(renderer, kTitleColour);
        drawCentredText(renderer, kTitleBox, kWindowTitle, kTitleCell);
        drawText2x(renderer, kTextLeft, kImageLabelTop, "Disc image", packed(kLabelColour));
        drawText2x(renderer, kTextLeft, kFolderLabelTop, "Install to", packed(kLabelColour));
        drawField(imageField, image, kNoImageText);
        drawField(folderField, folder, kNoFolderText);
        drawButton(renderer, imageBrowse, kBrowseLabel, true, hovering(imageBrowse));
        drawButton(renderer, folderBrowse, kBrowseLabel, true, hovering(folderBrowse));
        const bool installEnabled = !image.empty() && !folder.empty() && !busy;
        drawButton(renderer, installButton, busy ? kInstallingLabel : kInstallLabel, installEnabled,
                   installEnabled && hovering(installButton));
        drawSmallText(renderer, kFooterTop, kFooterNote);
        if (busy) {
            fill(renderer, kProgressTrack, kTrackColour);
            SDL_Rect bar = kProgressTrack;
            if (percent <= kNoPercentageLimit) {
                bar.w = static_cast<int>(percent * static_cast<std::uint32_t>(kProgressTrack.w) / kFullPercentage);
            } else {
                bar.x += static_cast<int>((SDL_GetTicks() / kMovingBlockTicksPerPixel) % kMovingBlockPositions);
                bar.w = kMovingBlockWidth;
            }
            if (bar.w > 0) fill(renderer, bar, kAccent);
        }
        drawSmallText(renderer, kStatusTop, canvasPixels(renderer).fitted(status, kStatusWidth, 1));
        SDL_RenderPresent(renderer);
        if (busy) logProgressFrame(percent, status);
    }
};

InstallerWindow::InstallerWindow() : impl_(std::make_unique<Impl>()) {}

InstallerWindow::~InstallerWindow() {
    if (impl_->renderer != nullptr) SDL_DestroyRenderer(impl_->renderer);
    if (impl_->window != nullptr) SDL_DestroyWindow(impl_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool InstallerWindow::open(std::string& error) {
    // Before the renderer loads the OpenGL driver: on a full drive its cache stays in memory.
    FullDriveStart fullDrive;
    if (!initDesktopVideo(error)) return false;
    const UiScaleDecision scale = decideUiScale(kCanvasWidth, kCanvasHeight);
    const int width = scaledSide(kCanvasWidth, scale.scale);
    const int height = scaledSide(kCanvasHeight, scale.scale);
    // Hidden until it has drawn: an OpenGL renderer replaces the window it
    // is given with one of its own, and a close the player (or the desktop)
    // sent to the first would be lost with it, leaving the launcher waiting.
    impl_->window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                     SDL_WINDOW_HIDDEN);
    if (impl_->window == nullptr) {
        error = SDL_GetError();
        return false;
    }
    setWindowIcon(impl_->window);
    impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_ACCELERATED);
    if (impl_->renderer == nullptr) impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_SOFTWARE);
    if (impl_->renderer == nullptr) {
        error = SDL_GetError();
        return false;
    }
    fullDrive.restore();
    keepOpenGlDriverLoaded();
    SDL_RenderSetLogicalSize(impl_->renderer, kCanvasWidth, kCanvasHeight);
    SDL_ShowWindow(impl_->window);
    impl_->draw();
    return true;
}

bool InstallerWindow::chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                                   std::string& folder) {
    Impl& w = *impl_;
    w.busy = false;
    w.percent = 0;
    w.status = kChooseStatus;
    w.draw();
    bool redrawPending = false;
    for (;;) {
        SDL_Event event;
        // Asleep until something happens; with a redraw pending, at most one
        // frame's time, so the last pointer position is always drawn.
        if (SDL_WaitEventTimeout(&event, redrawPending ? kEventWait : kWaitForever) == 0) {
            if (redrawPending && w.redrawWhenDue()) redrawPending = false;
            continue;
        }
        switch (event.type) {
            case SDL_QUIT:
                return false;
            case SDL_MOUSEMOTION:
                w.pointerX = event.motion.x;
                w.pointerY = event.motion.y;
                redrawPending = !w.redrawWhenDue();
                break;
            case SDL_WINDOWEVENT:
                // A message box or another window that covered this one leaves
                // its area to be painted again.
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) redrawPending = !w.redrawWhenDue();
                break;
            case SDL_MOUSEBUTTONUP: {
                if (event.button.button != SDL_BUTTON_LEFT) break;
                const int x = event.button.x;
                const int y = event.button.y;
                if (inside(w.imageBrowse, x, y)) {
                    const std::string chosen = pickImage();
                    if (!chosen.empty()) w.image = chosen;
                } else if (inside(w.folderBrowse, x, y)) {
                    const std::string chosen = pickFolder();
                    if (!chosen.empty()) {
                        std::filesystem::path resolved;
                        std::string refusal;
                        if (resolveInstallFolder(chosen, resolved, refusal)) {
                            w.folder = resolved.string();
                        } else {
                            w.status = refusal;
                        }
                    }
                } else if (inside(w.installButton, x, y)) {
                    if (!w.image.empty() && !w.folder.empty()) {
                        w.busy = true;
                        w.status = kPreparingStatus;
                        image = w.image;
                        folder = w.folder;
                        w.draw();
                        return true;
                    }
                    w.status = kNeedBothStatus;
                }
                w.draw();
                redrawPending = false;
                break;
            }
            default:
                break;
        }
        if (redrawPending && w.redrawWhenDue()) redrawPending = false;
    }
}

void InstallerWindow::progress(std::uint32_t percent, const std::string& detail, const std::string& stage) {
    Impl& w = *impl_;
    w.busy = true;
    w.percent = percent;
    w.status = installerProgressLine(percent, detail, stage);
    // Clicks and close requests made while the installation runs are dropped:
    // the installation must not be left half-done. The queue is emptied only
    // when a frame is due, so thousands of calls a second cost no more than
    // thirty frames do.
    if (!w.progressRedrawDue()) return;
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    w.drawTimed();
}

bool InstallerWindow::askRetry(const std::string& message) {
    Impl& w = *impl_;
    w.busy = false;
    w.status = kNotFinishedStatus;
    w.draw();
    const std::string text = wrapLines(message, kMessageBoxColumns);
    // "Close" on the left for Escape, "Back to setup" on the right for Return.
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kCloseButtonId, kCloseButton},
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kBackToSetupButtonId, kBackToSetupButton},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_ERROR | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                 w.window,
                                 kWindowTitle,
                                 text.c_str(),
                                 SDL_arraysize(buttons),
                                 buttons,
                                 nullptr};
    int chosen = -1;
    const bool shown = SDL_ShowMessageBox(&box, &chosen) == 0;
    w.draw();
    return shown && chosen == kBackToSetupButtonId;
}

void InstallerWindow::showInstalled(const std::string& folder, bool launcherOpensNext) {
    Impl& w = *impl_;
    w.percent = kFullPercentage;
    w.status = kCompleteStatus;
    w.draw();
    const std::string text = wrapLines(installedMessage(folder, note, launcherOpensNext), kMessageBoxColumns);
    // The box has one button, which both Return and Escape press.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, kInstalledTitle, text.c_str(), w.window);
}

std::string installerProgressLine(std::uint32_t percent, const std::string& detail, const std::string& stage) {
    std::string line = stage + (percent <= kNoPercentageLimit ? " (" + std::to_string(percent) + "%)" : "...");
    // A detail that only says the stage again ("Finishing installation..."
    // under "Finishing") would make the line repeat itself.
    const bool restatesStage = !stage.empty() && detail.starts_with(stage);
    if (!detail.empty() && !restatesStage) {
        const int room = kStatusWidth - kGlyphAdvance * (static_cast<int>(line.size()) + 2);
        line += ": " + elideFrontToColumns(detail, room, 1);
    }
    return line;
}

std::string installedMessage(const std::string& folder, const std::string& note, bool launcherOpensNext) {
    std::string text = "Project Quillfen is installed in:\n" + folder;
    if (!note.empty()) text += "\n\n" + note;
    text +=
        "\n\nFor VR, start SteamVR with your headset connected before you play. Without it the game plays on your "
        "monitor.\nIn game, F1 opens the settings; the VR tab is the last one.\nFrom now on, run tarvex-launcher "
        "from this folder to play.";
    if (launcherOpensNext) text += "\n\nThe launcher of that folder opens next: press Play there when you're ready.";
    return text;
}

}  // namespace brimel::launcher
