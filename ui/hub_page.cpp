/*
 * Draws the launcher's hub page with Dear ImGui once per frame: a slideshow backdrop of cover
 * pictures, a header, a row of tabs, the game's card and its buttons, a release notice, a support
 * link, a status line with a toast, and a What's new dialog over all of it. `draw` sets the order.
 * `pageCache.beginFrame` runs first. Geometry recorded inside the page window (`gamesCard`,
 * `gamesCardShown`, `bottomBarBottom`) is read after `End` by `drawStatusAndToast` to place the
 * toast. The user's picks go to the shared `HubChoice` and the `closed` flag, but `chooseAction`
 * refuses them while a move, settings write or save is still running. Results of background work
 * (release check, saves, online) are read through the check's mutex and atomic flag, and polled
 * each frame by `takeSaveOutcomes`.
 */
#include "ui/hub_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

#include "core/process.h"
#include "core/text.h"
#include "resources/embedded.h"
#include "ui/hub_widgets.h"
#include "ui/settings_client.h"
#include "update/release_check.h"

namespace brimel::launcher {

namespace {

constexpr float kPi = 3.14159265358979f;
// Beyond a moving shape's outline: its anti-aliased fringe.
constexpr float kMovingFringe = 2.0f;
// A toast lasts this long. Its alpha is min(toastTime, 1), so it fades out only during its last
// second.
constexpr float kToastSeconds = 3.5f;
constexpr float kToastHeight = 40.0f;
constexpr float kToastAboveBottom = 96.0f;  // its top, from the page's lower edge
constexpr float kToastPadding = 20.0f;      // beside the text
// Kept between the toast and the card's caption or buttons.
constexpr float kToastClearance = 6.0f;
// Offsets below the card's lower edge. `gamesCardLayout` and `drawGamesCard` both use them, so the
// layout used to place the toast matches what is drawn.
constexpr float kCaptionCentreBelowCard = 36.0f;
constexpr float kCaptionFontSize = 28.0f;
constexpr float kButtonsBelowCard = 60.0f;
constexpr float kButtonHeight = 44.0f;
constexpr float kSteamButtonBelowButtons = 54.0f;
constexpr float kSteamButtonHeight = 38.0f;
constexpr const char* kSupportLinkText = "Support on Ko-fi";
constexpr const char* kInstallFirstToast = "Install Brimel first: use the Install button below its card.";
constexpr const char* kVersionLine = "Project Quillfen 0.3.0  (Open Tarvex 0.9.2)";
constexpr const char* kVrNote =
    "VR needs SteamVR and a headset. Start SteamVR first; without it the game plays on your monitor.";
constexpr const char* kSteamTooltip =
    "Adds Project Quillfen to your Steam library as a non-Steam game, so you can\n"
    "start it from Steam, and from SteamVR's library in the headset.\n"
    "On Windows, Steam has to be closed while it is added.";
constexpr const char* kSettingsMissing = "Settings are available once the game is installed.";
constexpr const char* kNoNotes = "The site's download page has this version's notes.";
constexpr const char* kHowToUpdate =
    "To update: download it from the site, then press Update in this launcher and choose the file you downloaded "
    "(no need to extract it). Your saves, settings and packs stay as they are.";

// A window that fills the frame with no chrome, background or saved position, so the page draws
// its own look.
constexpr ImGuiWindowFlags kPageFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings;

float smoothstep(float x) {
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// One linear congruential step on the caller's state. The top 24 bits divided by 2^24 give a float
// in [0, 1) that float represents exactly.
float nextUnit(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
}

// Turns the integer GL-style texture id into ImGui's opaque handle through uintptr_t.
ImTextureID textureId(const Texture& texture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

// With a wrap width of 0 and a practically unbounded max width, this measures the text unwrapped;
// only explicit newlines add height. A null font falls back to the current ImGui font.
ImVec2 measure(ImFont* font, float size, const char* text) {
    if (font == nullptr) font = ImGui::GetFont();
    return font->CalcTextSizeA(size, 1e30f, 0.0f, text);
}

// Where a picture lies over the whole window so that it covers it, zoomed
// and panned by the motion at progress e.
CoverSample coverSample(const Texture& picture, const CoverMotion& motion, float e, ImVec2 size) {
    // The zoom and the pan are linear in e. Callers pass e through smoothstep, so the motion eases
    // in and out.
    const float zoom = motion.zoomFrom + (motion.zoomTo - motion.zoomFrom) * e;
    const float panX = motion.panFromX + (motion.panToX - motion.panFromX) * e;
    const float panY = motion.panFromY + (motion.panToY - motion.panFromY) * e;
    // A zero picture height is taken as a square picture rather than dividing by zero.
    const float screenAspect = size.x / size.y;
    const float picAspect =
        picture.height == 0 ? 1.0f : static_cast<float>(picture.width) / static_cast<float>(picture.height);
    float uSpan = 1.0f;
    float vSpan = 1.0f;
    // Crops the picture's longer axis so it covers the screen with no letterbox. For example, a
    // 2:1 picture on a 16:9 screen gives uSpan = 1.778 / 2 = 0.889, and the full height is kept.
    if (picAspect > screenAspect) {
        uSpan = screenAspect / picAspect;
    } else {
        vSpan = picAspect / screenAspect;
    }
    // Zooming narrows the sampled window. At zoom 1.1, halfU = 0.889 / 1.1 / 2 ≈ 0.404.
    const float halfU = uSpan / zoom / 2.0f;
    const float halfV = vSpan / zoom / 2.0f;
    // Pan in [−1, 1] moves the centre only as far as the window can go while staying inside the
    // texture. With halfU 0.404 and panX 0.8, centreU is 0.577 and the window is 0.173..0.981.
    const float centreU = 0.5f + (0.5f - halfU) * panX;
    const float centreV = 0.5f + (0.5f - halfV) * panY;
    return {picture.id, {centreU - halfU, centreV - halfV}, {centreU + halfU, centreV + halfV}};
}

// Stretches the sampled UV window over the whole frame. The alpha lets the next picture cross-fade
// over the current one.
void drawCoverPicture(ImDrawList* list, const CoverSample& sample, ImVec2 size, int alpha) {
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(sample.texture)), {0.0f, 0.0f}, size,
                   sample.uvMin, sample.uvMax, IM_COL32(255, 255, 255, alpha));
}

// Rotated ellipse drawn as a convex polygon. The fixed 64-point buffer caps segments, so larger
// requests are drawn with 64.
void addFilledEllipse(ImDrawList* list, ImVec2 centre, float rx, float ry, float angle, ImU32 fill, int segments) {
    ImVec2 points[64];
    segments = std::min(segments, 64);
    const float ca = std::cos(angle);
    const float sa = std::sin(angle);
    for (int i = 0; i < segments; ++i) {
        const float t = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
        const float x = rx * std::cos(t);
        const float y = ry * std::sin(t);
        points[i] = {centre.x + x * ca - y * sa, centre.y + x * sa + y * ca};
    }
    list->AddConvexPolyFilled(points, segments, fill);
}

// Square image of the given side, rotated about its centre by turning each corner offset through
// the angle.
void addRotatedImage(ImDrawList* list, const Texture& texture, ImVec2 centre, float side, float angle, ImU32 tint) {
    const float h = side * 0.5f;
    const float ca = std::cos(angle);
    const float sa = std::sin(angle);
    auto corner = [&](float x, float y) { return ImVec2{centre.x + x * ca - y * sa, centre.y + x * sa + y * ca}; };
    list->AddImageQuad(textureId(texture), corner(-h, -h), corner(h, -h), corner(h, h), corner(-h, h), {0, 0},
                       {1, 0}, {1, 1}, {0, 1}, tint);
}

// Repeat is on, so holding Escape keeps reporting presses.
bool escapePressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
}

}  // namespace

// Draws four values from a copy of the caller's state and writes it back, so each call advances
// the sequence by exactly four steps.
CoverMotion nextCoverMotion(std::uint32_t& random) {
    std::uint32_t state = random;
    const float u1 = nextUnit(state);
    const float u2 = nextUnit(state);
    const float u3 = nextUnit(state);
    const float u4 = nextUnit(state);
    random = state;
    CoverMotion motion;
    // u1 decides between zooming in (1.04–1.10 to 1.16–1.24) and zooming out (the reverse). Every
    // motion therefore changes zoom by at least 0.06.
    if (u1 < 0.5f) {
        motion.zoomFrom = 1.04f + (1.10f - 1.04f) * u2;
        motion.zoomTo = 1.16f + (1.24f - 1.16f) * u3;
    } else {
        motion.zoomFrom = 1.16f + (1.24f - 1.16f) * u2;
        motion.zoomTo = 1.04f + (1.10f - 1.04f) * u3;
    }
    // The pan starts at a random point on a circle of radius 0.8 and ends at the opposite point,
    // so the picture always drifts through its centre.
    const float a = 2.0f * kPi * u4;
    motion.panFromX = 0.8f * std::cos(a);
    motion.panFromY = 0.8f * std::sin(a);
    motion.panToX = -motion.panFromX;
    motion.panToY = -motion.panFromY;
    return motion;
}

// Card width is 19% of the page, clamped to 190..280 with a 1.4 aspect. A 1200-wide page gives 228
// × 319.2, and an 800-wide page is clamped to 190 × 266.
ImVec2 gameCardSize(float width) {
    const float w = 0.19f * width;
    if (w < 190.0f) return {190.0f, 266.0f};
    if (w > 280.0f) return {280.0f, 392.0f};
    return {w, 1.4f * w};
}

// Pure geometry, so the toast can be placed against the card without drawing it. The card is
// centred horizontally, and the caption and buttons span the card's width.
GamesCardLayout gamesCardLayout(float width, float top, bool installed, bool needsInstall) {
    const ImVec2 card = gameCardSize(width);
    GamesCardLayout layout;
    layout.cardMin = {(width - card.x) / 2.0f, top};
    layout.cardMax = {layout.cardMin.x + card.x, top + card.y};
    const float captionCentre = layout.cardMax.y + kCaptionCentreBelowCard;
    layout.captionMin = {layout.cardMin.x, captionCentre - kCaptionFontSize / 2.0f};
    layout.captionMax = {layout.cardMax.x, captionCentre + kCaptionFontSize / 2.0f};
    const float buttonsTop = layout.cardMax.y + kButtonsBelowCard;
    // Only an installed game, not in the forced install view, gets the extra Add to Steam row.
    // That is the same condition under which `drawGamesCard` draws that button.
    const float buttonsBottom = installed && !needsInstall
                                    ? buttonsTop + kSteamButtonBelowButtons + kSteamButtonHeight
                                    : buttonsTop + kButtonHeight;
    layout.buttonsMin = {layout.cardMin.x, buttonsTop};
    layout.buttonsMax = {layout.cardMax.x, buttonsBottom};
    return layout;
}

namespace {

// Axis-aligned rectangle test with each box grown by the clearance. Boxes that merely touch within
// the clearance count as overlapping.
bool overlaps(ImVec2 aMin, ImVec2 aMax, ImVec2 bMin, ImVec2 bMax, float clearance) {
    return aMin.x < bMax.x + clearance && bMin.x < aMax.x + clearance && aMin.y < bMax.y + clearance &&
           bMin.y < aMax.y + clearance;
}

}  // namespace

// By default the toast is centred horizontally, with its top 96 points above the page's lower edge
// and its width being the text plus padding on both sides.
void toastBox(ImVec2 size, const GamesCardLayout* card, float textWidth, ImVec2& min, ImVec2& max, float barBottom,
              float statusRight, float supportLeft) {
    const float left = (size.x - textWidth) / 2.0f - kToastPadding;
    const float right = (size.x + textWidth) / 2.0f + kToastPadding;
    min = {left, size.y - kToastAboveBottom};
    max = {right, min.y + kToastHeight};
    if (barBottom > 0.0f) {
        // Below the bar: nothing there takes a click but the support link.
        const float width = right - left;
        // Slides right until it clears the status pill, then back left to clear the support link.
        // Because the min is applied last, the support link wins when both cannot be met.
        const float fromLeft = std::max(left, statusRight + kToastClearance);
        const float shifted = std::min(fromLeft, supportLeft - kToastClearance - width);
        min = {shifted, barBottom + kTabBarGap};
        max = {shifted + width, min.y + kToastHeight};
        return;
    }
    // With no card shown and no bar, the default place stands.
    if (card == nullptr) return;
    if (!overlaps(min, max, card->captionMin, card->captionMax, kToastClearance) &&
        !overlaps(min, max, card->buttonsMin, card->buttonsMax, kToastClearance))
        return;
    // On a page too low for the place above the status line, the card's
    // buttons or name reach down to it. The card is at least 266 points
    // high: the toast goes over its upper part, around the flower, which
    // leaves the name and every button below the card to be seen.
    const float centre = card->cardMin.y + 0.25f * (card->cardMax.y - card->cardMin.y);
    // The card is at least 266 high, so a 40-high toast centred at its first quarter stays within
    // its upper half.
    min.y = centre - kToastHeight / 2.0f;
    max.y = min.y + kToastHeight;
}

// Online saves are set to run in the background so the page keeps drawing while they write.
HubPage::HubPage(HubOptions* options_, HubChoice* choice_) : options(options_), choice(choice_) {
    online.writeInBackground = true;
}

// Restarts the timer even when the same text is already shown. When `printToasts` is set, each
// toast is also echoed as a line.
void HubPage::showToast(const std::string& text) {
    toastText = text;
    toastTime = kToastSeconds;
    if (printToasts) printLine("toast: " + text);
}

// Order sets priority: a move copy is reported before a settings write, and that before a pending
// save.
HubHold HubPage::hold() const {
    if (moveCopying()) return HubHold::MoveCopying;
    if (settingsCommandWriting()) return HubHold::SettingsSaving;
    if (savingChoice()) return HubHold::ChoiceSaving;
    return HubHold::None;
}

// True while any of the launcher, action or online saves has not finished.
bool HubPage::savingChoice() const {
    return launcherSave.running() || actionSave.running() || online.settingsSaving() || online.replySaving();
}

// `take` yields each finished save once. A failed save leaves `kUpdateCheckNotSaved` as the note
// and a successful one clears it.
void HubPage::takeSaveOutcomes() {
    if (const std::optional<SaveOutcome> saved = launcherSave.take()) {
        launcherNote = saved->saved ? "" : kUpdateCheckNotSaved;
        // A test run's record of what the page shows once the save has ended.
        if (printToasts) printLine("update check: " + (saved->saved ? std::string("saved") : launcherNote));
    }
    // Online outcomes are taken with the current hold so their handling can account for work still
    // running.
    applyOnline(online.takeSaveOutcomes(hold()));
}

// A single outcome can copy to the clipboard, show a toast and close the hub together. Closing
// copies the outcome's whole choice.
void HubPage::applyOnline(const OnlineOutcome& outcome) {
    if (!outcome.clipboard.empty()) ImGui::SetClipboardText(outcome.clipboard.c_str());
    if (!outcome.toast.empty()) showToast(outcome.toast);
    if (outcome.close) {
        *choice = outcome.choice;
        closed = true;
    }
}

// A refused action only shows the toast for the hold. The user has to press again once the work
// has finished.
void HubPage::chooseAction(int action) {
    const HubHold held = hold();
    if (held != HubHold::None) {
        showToast(hubHoldToast(held));
        return;
    }
    choice->action = action;
    closed = true;
}

// The label changes only for an installed game whose check has finished and found a newer release.
// Otherwise it stays plain "Update", which `drawGamesCard` compares against to pick the accent.
std::string HubPage::updateLabel() {
    std::string label = "Update";
    if (options->games[0].installed && releaseCheck && releaseCheck->done.load()) {
        // `done` is read atomically first; the version is then read under the check's mutex.
        std::lock_guard<std::mutex> lock(releaseCheck->mutex);
        if (releaseCheck->newer) label = "Update to " + releaseCheck->version;
    }
    return label;
}

// Must run once per frame inside an ImGui frame. `time` drives the animations and `dt` drives the
// timers and easing.
void HubPage::draw(bool interactive, ImVec2 size, float time, float dt) {
    const float W = size.x;
    ImDrawList* background = ImGui::GetBackgroundDrawList();

    // Starts the frame before any `addMoving` call made by the background, card or notice.
    pageCache.beginFrame();
    drawBehindPage(background, size, dt);

    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##hub", nullptr, kPageFlags | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // While the What's new dialog is open, the page behind it is drawn but takes no input.
    const bool disabled = !interactive || whatsNewOpen;
    ImGui::BeginDisabled(disabled);

    float y = 0.0f;
    // Reset every frame so a tab that is not drawn leaves no stale card or bar for toast
    // placement.
    gamesCardShown = false;
    bottomBarBottom = 0.0f;
    drawHeader(list, size, y);
    takeSaveOutcomes();

    // Before installation only the game card is shown, and both tab indices are pinned to it.
    if (options->needsInstall) {
        tab = 0;
        shownTab = 0;
        drawGamesCard(list, size, y + 24.0f, time, dt);
    } else {
        static const char* const kTabLabels[] = {"Games", "Online", "Settings", "Move Install"};
        for (int i = 0; i < 4; ++i) {
            // Four 150-wide tabs, 164 apart, span 3 × 164 + 150 = 642 points, which this centres.
            ImGui::SetCursorScreenPos({(W - 642.0f) / 2.0f + 164.0f * static_cast<float>(i), y});
            if (hubButton(*this, kTabLabels[i], tab == i, {150.0f, 42.0f})) tab = i;
        }
        const float top = y + 42.0f;
        switch (tab) {
            case 1:
                // Refreshes only on entering the Online tab, not on every frame it stays open.
                if (shownTab != 1) refreshOnline();
                shownTab = tab;
                drawOnlineTab(top, size);
                break;
            case 2:
                shownTab = tab;
                // Picks the client for the selected game. A missing client shows the orange notice
                // instead of the tab.
                currentSettingsClient = settingsClients[selectedGame];
                if (!currentSettingsClient) {
                    drawCenteredText(list, bodyFont, colour(kOrange), kSettingsMissing, kBodyFontSize,
                                     {W / 2.0f, top + 80.0f});
                } else {
                    {
                        // The client's mutex is held only while drawing, so its state is read
                        // consistently, and it is released before `startQueuedCommand` runs.
                        std::lock_guard<std::mutex> lock(currentSettingsClient->mutex);
                        drawSettingsTab(top, size, dt);
                    }
                    startQueuedCommand();
                }
                break;
            case 3:
                shownTab = tab;
                drawMoveInstallTab(top, W);
                break;
            default:
                shownTab = tab;
                drawGamesCard(list, size, top + 24.0f, time, dt);
                break;
        }
    }

    // Drawn after the tab content so these items also sit in the disabled block.
    drawReleaseNotice(list, size, time);
    drawSupportLink(list, size);

    ImGui::EndDisabled();
    ImGui::End();

    // Drawn after `End` on the foreground list, so the status line and toast stay on top and are
    // not dimmed by the disabled block.
    drawStatusAndToast(size, dt);
    if (whatsNewOpen && interactive) drawWhatsNew(size);
    // Runs after the frame's drawing, so a finished move is handled once everything for this frame
    // is drawn.
    finishMoveIfDone();
}

// Pictures swap every 7.5 seconds, and each one is shown for 12.5 seconds of motion with a
// 2.5-second cross-fade into the next.
void HubPage::drawBehindPage(ImDrawList* background, ImVec2 size, float dt) {
    const int count = static_cast<int>(coverPictures.size());
    const float scale = ImGui::GetIO().DisplayFramebufferScale.x;
    coverPassDrawn = false;
    // With no pictures there is only the gradient backdrop and the still layers.
    if (count == 0) {
        addHubBackdrop(background, size);
        stillLayers.draw(background, size, scale, false);
        return;
    }
    coverTime += dt;
    // At 10 seconds the next picture becomes current. Its motion carries over, and the clock drops
    // to 2.5, which matches the progress it already had: (10 − 7.5) / 12.5 = 2.5 / 12.5 = 0.2.
    if (coverTime >= 10.0f) {
        coverMotion = nextCoverMotion;
        // Subtracting rather than resetting keeps any overshoot from a long frame.
        coverTime -= 7.5f;
        coverIndex = (coverIndex + 1) % count;
        nextCoverMotion = brimel::launcher::nextCoverMotion(coverRandom);
    }
    const Texture& picture = coverPictures[coverIndex];
    const Texture& nextPicture = coverPictures[(coverIndex + 1) % count];
    // Progress runs over 12.5 seconds, although the swap happens at 10, so the current picture is
    // still moving when it is covered.
    const CoverSample cover = coverSample(picture, coverMotion, smoothstep(coverTime / 12.5f), size);
    CoverSample next;
    int nextAlpha = 0;
    // From 7.5 to 10 seconds the next picture fades in, reaching full alpha (255) exactly when it
    // takes over.
    if (coverTime > 7.5f) {
        nextAlpha = static_cast<int>(smoothstep((coverTime - 7.5f) / 2.5f) * 255.0f);
        next = coverSample(nextPicture, nextCoverMotion, smoothstep((coverTime - 7.5f) / 12.5f), size);
    }
    // The pass composes the backdrop, the pictures (whatever their texels'
    // alpha) and the still layers in one go.
    if (composeCover && coverPass.ready() && stillLayers.prepare(*background, size, scale, true)) {
        // Backdrop, both pictures and still layers go through one pass. The fallback below is then
        // skipped.
        coverPass.add(background, kHubBackdrop, cover, next, nextAlpha, stillLayers.texture());
        coverPassDrawn = true;
        return;
    }
    // An opaque picture hides the backdrop.
    if (!picture.opaque) addHubBackdrop(background, size);
    drawCoverPicture(background, cover, size, 255);
    if (nextAlpha > 0) drawCoverPicture(background, next, size, nextAlpha);
    stillLayers.draw(background, size, scale, true);
}

// Vertical gradient over the whole frame from the backdrop's top colour to its bottom colour.
void addHubBackdrop(ImDrawList* list, ImVec2 size) {
    list->AddRectFilledMultiColor({0, 0}, size, kHubBackdrop.top, kHubBackdrop.top, kHubBackdrop.bottom,
                                  kHubBackdrop.bottom);
}

// Writes back in y where the content below the header starts.
void HubPage::drawHeader(ImDrawList* list, ImVec2 size, float& y) {
    const float W = size.x;
    // Logo width is 46% of the page, up to 560. Its height keeps the texture's aspect, or equals
    // the width when the texture size is unknown.
    const float lw = std::min(0.46f * W, 560.0f);
    const float lh = logo.height > 0 && logo.width > 0
                         ? lw * static_cast<float>(logo.height) / static_cast<float>(logo.width)
                         : lw;
    if (logo.id != 0) list->AddImage(textureId(logo), {(W - lw) / 2.0f, 14.0f}, {(W + lw) / 2.0f, 14.0f + lh});
    // B is the logo's lower edge plus a 2-point gap. The version line and the note are centred
    // under it.
    const float B = 14.0f + lh + 2.0f;
    drawCenteredText(list, titleFont, colour(kOrange), kVersionLine, 26.0f, {W / 2.0f, B + 13.0f});
    drawCenteredText(list, smallFont, colour(kCream, 0.9f), kVrNote, kSmallFontSize, {W / 2.0f, B + 37.0f});
    y = B + 52.0f;
}

// Records the layout in `gamesCard` for the toast placement done later in the frame.
void HubPage::drawGamesCard(ImDrawList* list, ImVec2 size, float top, float time, float dt) {
    const float W = size.x;
    const GameEntry& game = options->games[0];
    const bool installed = game.installed;
    gamesCard = gamesCardLayout(W, top, installed, options->needsInstall);
    gamesCardShown = true;
    const float w = gamesCard.cardMax.x - gamesCard.cardMin.x;
    const float h = gamesCard.cardMax.y - gamesCard.cardMin.y;
    const float x = gamesCard.cardMin.x;
    const float y = top;

    // The hit area is the unscaled card, so growing on hover does not change where it can be
    // clicked.
    ImGui::PushID(0);
    ImGui::SetCursorScreenPos({x, y});
    const bool clicked = ImGui::InvisibleButton("cover", {w, h});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopID();

    // Frame-rate independent easing towards 1 when hovered or 0 when not. At 60 fps each frame
    // closes 1 − e^−0.2 ≈ 18% of the gap.
    cardHover += ((hovered ? 1.0f : 0.0f) - cardHover) * (1.0f - std::exp(-12.0f * dt));
    // Full hover enlarges the card by 8% about its centre.
    const float s = 1.0f + 0.08f * cardHover;
    const float cx = x + w / 2.0f;
    const float cy = y + h / 2.0f;
    const float hw = w * s / 2.0f;
    const float hh = h * s / 2.0f;
    const float radius = 18.0f * s;
    const ImVec2 a{cx - hw, cy - hh};
    const ImVec2 b{cx + hw, cy + hh};

    // Drop shadow offset down and right, with the card's radius.
    list->AddRectFilled({a.x + 6.0f, a.y + 10.0f}, {b.x + 6.0f, b.y + 10.0f}, IM_COL32(0, 0, 0, 90), radius);
    // Four glow rings, 4 points apart, each fainter as it moves out (alpha 0.16 · hover / i). They
    // vanish when not hovered.
    for (int i = 1; i <= 4; ++i) {
        const float g = 4.0f * static_cast<float>(i);
        list->AddRect({a.x - g, a.y - g}, {b.x + g, b.y + g}, colour(kOrange, 0.16f * cardHover / static_cast<float>(i)),
                      radius + g, 0, 4.0f);
    }
    // The face: a rounded vertical gradient, drawn as a rounded fill in the
    // bottom colour with the gradient laid over its straight middle part.
    const ImU32 faceTop = colour({0.24f, 0.60f, 0.26f, 1.0f});
    const ImU32 faceBottom = colour({0.13f, 0.38f, 0.16f, 1.0f});
    {
        // Recolours only the vertices this rounded fill appended, by their height between a.y and
        // b.y. That gives a rounded vertical gradient.
        const int first = list->VtxBuffer.Size;
        list->AddRectFilled(a, b, IM_COL32_WHITE, radius);
        ImDrawVert* vertex = list->VtxBuffer.Data + first;
        for (ImDrawVert* v = vertex; v < list->VtxBuffer.Data + list->VtxBuffer.Size; ++v) {
            // Clamped because anti-aliased fringe vertices lie slightly outside the rectangle.
            const float t = std::clamp((v->pos.y - a.y) / (b.y - a.y), 0.0f, 1.0f);
            const ImVec4 c0 = ImGui::ColorConvertU32ToFloat4(faceTop);
            const ImVec4 c1 = ImGui::ColorConvertU32ToFloat4(faceBottom);
            v->col = ImGui::ColorConvertFloat4ToU32(
                {c0.x + (c1.x - c0.x) * t, c0.y + (c1.y - c0.y) * t, c0.z + (c1.z - c0.z) * t, 1.0f});
        }
    }
    // The flower, turning: its petals reach 0.62 r + 0.55 r from its centre.
    const float r = 0.35f * hw;
    // The flower sits a quarter of the half-height above the centre and turns 0.2 radians per
    // second.
    const ImVec2 flower{cx, cy - 0.25f * hh};
    // The box passed to `pageCache` bounds every petal: 0.62r + 0.55r = 1.17r, plus the fringe.
    const float flowerReach = 1.17f * r + kMovingFringe;
    const int flowerFirst = list->VtxBuffer.Size;
    for (int k = 0; k < 5; ++k) {
        const float angle = static_cast<float>(k) * 2.0f * kPi / 5.0f + 0.2f * time;
        const ImVec2 centre{flower.x + 0.62f * r * std::cos(angle), flower.y + 0.62f * r * std::sin(angle)};
        addFilledEllipse(list, centre, 0.55f * r, 0.3f * r, angle, IM_COL32(255, 255, 250, 255), 16);
    }
    list->AddCircleFilled(flower, 0.34f * r, IM_COL32(255, 196, 40, 255), 16);
    list->AddCircleFilled({cx - 0.08f * r, flower.y - 0.08f * r}, 0.14f * r, IM_COL32(255, 236, 150, 255), 12);
    // Marks the flower's vertices, from `flowerFirst` on, as moving within that box.
    pageCache.addMoving(list, flowerFirst, {flower.x - flowerReach, flower.y - flowerReach},
                        {flower.x + flowerReach, flower.y + flowerReach});
    drawCenteredText(list, titleFont, colour(kOrange), "Brimel", 30.0f * s, {cx, cy + 0.2f * hh});

    // An uninstalled card darkens from its middle down: a gradient to alpha 170, then a solid
    // rounded strip across the bottom radius.
    if (!installed) {
        const float bandTop = b.y - radius;
        list->AddRectFilledMultiColor({a.x, cy}, {b.x, bandTop}, IM_COL32(0, 0, 0, 0), IM_COL32(0, 0, 0, 0),
                                      IM_COL32(0, 0, 0, 170), IM_COL32(0, 0, 0, 170));
        // The band meets the gradient on one edge: without an anti-aliased
        // fringe on the band, the row on that edge is covered once, not left
        // half-covered as a light seam. Its rounded edge lies under the border.
        const ImDrawListFlags flags = list->Flags;
        // Turned off only for the band and restored afterwards, so other shapes keep their
        // anti-aliasing.
        list->Flags &= ~ImDrawListFlags_AntiAliasedFill;
        list->AddRectFilled({a.x, bandTop}, b, IM_COL32(0, 0, 0, 170), radius, ImDrawFlags_RoundCornersBottom);
        list->Flags = flags;
    }
    list->AddRect(a, b, colour(hovered ? kOrange : kDarkOrange), radius, 0, 3.0f + cardHover);

    // Two turning sun images appear at the top-left and bottom-right corners as hover grows. They
    // are skipped when the texture is missing.
    if (artwork.sun.id != 0 && cardHover > 0.02f) {
        const ImU32 tint = colour({1.0f, 1.0f, 1.0f, 1.0f}, cardHover);
        // Turning squares: each stays inside the circle through its corners.
        const float reach = 34.0f * cardHover * 0.7072f + kMovingFringe;
        for (const auto& [centre, angle] : {std::pair<ImVec2, float>{{a.x + 10.0f, a.y + 10.0f}, 1.5f * time},
                                            {{b.x - 10.0f, b.y - 60.0f}, 1.0f + 1.5f * time}}) {
            const int first = list->VtxBuffer.Size;
            addRotatedImage(list, artwork.sun, centre, 34.0f * cardHover, angle, tint);
            pageCache.addMoving(list, first, {centre.x - reach, centre.y - reach},
                                {centre.x + reach, centre.y + reach});
        }
    }

    // The badge sits 34 scaled points above the card's lower edge: PLAY while hovering an
    // installed game, or "Not installed" always on an uninstalled one.
    const ImVec2 badge{cx, cy + hh - 34.0f * s};
    if (installed && cardHover > 0.02f) {
        drawPill(list, titleFont, colour({0.24f, 0.60f, 0.26f, 1.0f}, cardHover), colour(kOrange, cardHover), "PLAY",
                 26.0f, badge);
    } else if (!installed) {
        drawPill(list, bodyFont, IM_COL32(20, 50, 24, 235), colour(kOrange), "Not installed", 20.0f, badge);
    }

    // `pressPlay` acts like a click and is cleared whether or not it acts. An uninstalled game
    // only gets a toast pointing to Install.
    if (clicked || pressPlay) {
        pressPlay = false;
        if (installed) {
            chooseAction(kHubPlay);
        } else {
            showToast(kInstallFirstToast);
        }
    }

    // The caption is placed from the unscaled card, matching `captionMin`/`captionMax` in the
    // layout.
    drawCenteredText(list, titleFont, colour(kOrange), "Brimel", kCaptionFontSize,
                     {x + w / 2.0f, y + h + kCaptionCentreBelowCard});
    const float yb = gamesCard.buttonsMin.y;
    ImGui::PushID(0);
    const std::string update = updateLabel();
    // Accented only when `updateLabel` names a newer version.
    const bool updateAccent = update != "Update";
    if (installed) {
        ImGui::SetCursorScreenPos({x, yb});
        if (hubButton(*this, update.c_str(), updateAccent, {w, kButtonHeight})) chooseAction(kHubUpdate);
        // The Steam row is hidden in the forced install view, which matches `gamesCardLayout`'s
        // button height.
        if (!options->needsInstall) {
            ImGui::SetCursorScreenPos({x, yb + kSteamButtonBelowButtons});
            // The press's work (Steam looked for, its list written) runs
            // beside the frames as the action's save; the button says so.
            const bool adding = actionSave.running();
            const bool steam = hubButtonEx(*this, adding ? "Adding to Steam..." : "Add to Steam", false, adding,
                                           {w, kSteamButtonHeight});
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kSteamTooltip);
            if (steam || pressAddToSteam) {
                pressAddToSteam = false;
                chooseAction(kHubAddToSteam);
            }
        }
    } else {
        // Two buttons split the width with a 12-point gap: half = (w − 12) / 2.
        const float half = (w - 12.0f) / 2.0f;
        ImGui::SetCursorScreenPos({x, yb});
        const bool install = hubButton(*this, "Install", false, {half, kButtonHeight});
        if (install || pressInstall) {
            pressInstall = false;
            chooseAction(kHubInstall);
        }
        ImGui::SetCursorScreenPos({x + half + 12.0f, yb});
        if (hubButton(*this, update.c_str(), updateAccent, {half, kButtonHeight})) chooseAction(kHubUpdate);
    }
    ImGui::PopID();
}

// Shown only once the check has finished and found a newer release. The early return inside the
// lock releases the mutex on its way out.
void HubPage::drawReleaseNotice(ImDrawList* list, ImVec2 size, float time) {
    if (!releaseCheck || !releaseCheck->done.load()) return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(releaseCheck->mutex);
        if (!releaseCheck->newer) return;
        text = "Project Quillfen " + releaseCheck->version + " is out";
    }
    // The pill is the text plus 40 points, anchored 18 points from the right edge.
    const float tw = measure(bodyFont, 19.0f, text.c_str()).x;
    const float x1 = size.x - 18.0f;
    const float x0 = x1 - tw - 40.0f;
    ImGui::SetCursorScreenPos({x0, 18.0f});
    const bool clicked = ImGui::InvisibleButton("##release", {x1 - x0, 40.0f});
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The glow's alpha pulses between 0.1 and 0.22 at 3 radians per second.
    const float pulse = 0.1f + 0.12f * (0.5f * std::sin(3.0f * time) + 0.5f);
    const int glowFirst = list->VtxBuffer.Size;
    list->AddRectFilled({x0 - 4.0f, 14.0f}, {x1 + 4.0f, 62.0f}, colour(kOrange, pulse), 24.0f);
    // The glow repaints each frame, so its vertices are marked as moving, with a fringe margin
    // added.
    pageCache.addMoving(list, glowFirst, {x0 - 4.0f - kMovingFringe, 14.0f - kMovingFringe},
                        {x1 + 4.0f + kMovingFringe, 62.0f + kMovingFringe});
    const ImVec4 body = hovered ? ImVec4{0.36f, 0.76f, 0.34f, 1.0f} : ImVec4{0.24f, 0.60f, 0.26f, 1.0f};
    list->AddRectFilled({x0, 18.0f}, {x1, 58.0f}, colour(body), 20.0f);
    list->AddRect({x0, 18.0f}, {x1, 58.0f}, colour(kOrange), 20.0f, 0, 2.5f);
    list->AddText(bodyFont, 19.0f, {x0 + 20.0f, 28.5f}, colour(kCream), text.c_str());
    // Copies the release fields under the lock, so the dialog draws from its own copies.
    if (clicked) {
        whatsNewOpen = true;
        std::lock_guard<std::mutex> lock(releaseCheck->mutex);
        whatsNewVersion = releaseCheck->version;
        whatsNewNotes = releaseCheck->notes;
        whatsNewDate = releaseCheck->date;
        whatsNewUrl = releaseCheck->url;
    }
}

// Bottom-right link. Its backing pill's left edge is x0 − 10, the `supportLeft` that
// `drawStatusAndToast` keeps the toast clear of.
void HubPage::drawSupportLink(ImDrawList* list, ImVec2 size) {
    const char* text = kSupportLinkText;
    const ImVec2 ts = measure(smallFont, kSmallFontSize, text);
    const float x0 = size.x - ts.x - 24.0f;
    const float y0 = size.y - 33.0f;
    // The hit area is 8 points wider and 4 points taller than the text on each side, slightly
    // inside the drawn pill.
    ImGui::SetCursorScreenPos({x0 - 8.0f, y0 - 4.0f});
    const bool clicked = ImGui::InvisibleButton("##supportlink", {ts.x + 16.0f, ts.y + 8.0f});
    const bool hovered = ImGui::IsItemHovered();
    list->AddRectFilled({x0 - 10.0f, y0 - 5.0f}, {x0 + ts.x + 10.0f, y0 + ts.y + 5.0f}, IM_COL32(6, 26, 10, 200),
                        14.0f);
    list->AddText(smallFont, kSmallFontSize, {x0, y0}, hovered ? colour(kOrange) : colour(kCream, 0.62f), text);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("Project Quillfen is free. Donations are optional and unlock nothing.\n%s", kDonationPageUrl);
        list->AddLine({x0, y0 + ts.y}, {x0 + ts.x, y0 + ts.y}, colour(kOrange), 1.0f);
    }
    // A click only opens the page and the hub stays open.
    if (clicked) openUrl(kDonationPageUrl);
    // The `pressSupportLink` flag opens the page and also closes the hub with `kHubClosed`.
    if (pressSupportLink) {
        openUrl(kDonationPageUrl);
        pressSupportLink = false;
        choice->action = kHubClosed;
        closed = true;
    }
}

// The status pill spans from 10 to 38 points above the lower edge, and its width follows the
// status text.
void HubPage::drawStatusAndToast(ImVec2 size, float dt) {
    // Never below zero. `toastShown` is checked against this updated value.
    toastTime = std::max(0.0f, toastTime - dt);
    ImDrawList* front = ImGui::GetForegroundDrawList();
    const std::string& folder = options->games[0].installDir;
    std::string status = statusLineText(smallFont, folder);
    float tw = measure(smallFont, kSmallFontSize, status.c_str()).x;

    ImVec2 p0;
    ImVec2 p1;
    const bool toastShown = toastTime > 0.0f;
    if (toastShown) {
        const float ttw = measure(bodyFont, 19.0f, toastText.c_str()).x;
        // Same value as the support pill's left edge drawn by `drawSupportLink`.
        const float supportLeft = size.x - measure(smallFont, kSmallFontSize, kSupportLinkText).x - 24.0f - 10.0f;
        toastBox(size, gamesCardShown ? &gamesCard : nullptr, ttw, p0, p1, bottomBarBottom, tw + 32.0f, supportLeft);
        // Where the toast lies beside the status line and the whole line
        // leaves it no room, the toast takes its middle place and the
        // folder gives way: both stay whole.
        const bool besideStatus = p0.y < size.y - 10.0f && p1.y > size.y - 38.0f;
        // The toast shares the status line's rows and would cut into the pill. It is then placed
        // again with no left limit, and the folder is shortened to end before it.
        if (besideStatus && p0.x < tw + 32.0f + kToastClearance) {
            toastBox(size, gamesCardShown ? &gamesCard : nullptr, ttw, p0, p1, bottomBarBottom, 0.0f, supportLeft);
            // `elideFrontToFit` shortens the path from its front, so its end stays visible.
            status = statusLineText(smallFont, folder, p0.x - kToastClearance);
            tw = measure(smallFont, kSmallFontSize, status.c_str()).x;
        }
    }
    // Drawn after the toast's final place is known, so the pill's width matches the possibly
    // shortened text.
    front->AddRectFilled({12.0f, size.y - 38.0f}, {tw + 32.0f, size.y - 10.0f}, IM_COL32(6, 26, 10, 200), 14.0f);
    front->AddText(smallFont, kSmallFontSize, {22.0f, size.y - 33.0f}, colour(kOrange), status.c_str());

    if (toastShown) {
        // Toast alpha stays 1 until the last second and then falls linearly to 0.
        const float a = std::min(toastTime, 1.0f);
        front->AddRectFilled(p0, p1, colour({0.04f, 0.16f, 0.06f, 1.0f}, 0.95f * a), 20.0f);
        front->AddRect(p0, p1, colour(kOrange, a), 20.0f, 0, 2.0f);
        front->AddText(bodyFont, 19.0f, {p0.x + kToastPadding, p0.y + 9.0f}, colour(kOrange, a), toastText.c_str());
    }
}

// `right` is where the pill ends. The room for the path is that minus the 32 points of pill
// margins and the prefix's width.
std::string statusLineText(ImFont* font, const std::string& installDir, float right) {
    if (installDir.empty()) return "Not installed yet";
    constexpr const char* kInstalledIn = "Installed in: ";
    const float room = right - 32.0f - measure(font, kSmallFontSize, kInstalledIn).x;
    return kInstalledIn + elideFrontToFit(font, installDir, kSmallFontSize, room);
}

// Full-window overlay. Drawn only when interactive, after the page window, so it dims the page.
void HubPage::drawWhatsNew(ImVec2 size) {
    const float W = size.x;
    const float H = size.y;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("##whatsnew", nullptr, kPageFlags);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled({0, 0}, size, IM_COL32(2, 12, 4, 170));

    // The panel is at most 860 wide with a 40-point margin on each side, and has 55 points above
    // and below.
    const float pw = std::min(W - 80.0f, 860.0f);
    const float ph = H - 110.0f;
    const float left = (W - pw) / 2.0f;
    const float top = (H - ph) / 2.0f;
    const float right = left + pw;
    const float bottom = top + ph;
    list->AddRectFilled({left + 8.0f, top + 12.0f}, {right + 8.0f, bottom + 12.0f}, IM_COL32(0, 0, 0, 110), 22.0f);
    list->AddRectFilled({left, top}, {right, bottom}, IM_COL32(10, 40, 15, 250), 22.0f);
    list->AddRect({left, top}, {right, bottom}, colour(kOrange), 22.0f, 0, 3.0f);
    list->AddRectFilled({left + 24.0f, top + 8.0f}, {right - 24.0f, top + 22.0f}, IM_COL32(255, 255, 255, 22), 8.0f);

    const std::string title = "What's new in " + whatsNewVersion;
    list->AddText(titleFont, 32.0f, {left + 34.0f, top + 28.0f}, colour(kOrange), title.c_str());
    if (!whatsNewDate.empty()) {
        const float titleWidth = measure(titleFont, 32.0f, title.c_str()).x;
        list->AddText(smallFont, kSmallFontSize, {left + 50.0f + titleWidth, top + 42.0f}, colour(kOrange, 0.7f),
                      whatsNewDate.c_str());
    }

    ImGui::SetCursorScreenPos({left + 34.0f, top + 80.0f});
    // Notes scroll in a child region that leaves room for the title above and the buttons below.
    // The fallback text is used when the check sent no notes.
    ImGui::BeginChild("##notes", {pw - 68.0f, ph - 174.0f}, false, ImGuiWindowFlags_NoBackground);
    drawReleaseNotes(*this, whatsNewNotes.empty() ? std::string(kNoNotes) : whatsNewNotes);
    ImGui::Dummy({0.0f, 10.0f});
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{kOrange.x, kOrange.y, kOrange.z, 0.85f});
    ImGui::TextWrapped("%s", kHowToUpdate);
    ImGui::PopStyleColor();
    ImGui::EndChild();

    const char* openLabel = "Open the download page";
    const float ow = measure(bodyFont, kBodyFontSize, openLabel).x + 50.0f;
    const float buttonTop = bottom - 76.0f;
    ImGui::SetCursorScreenPos({right - 34.0f - ow, buttonTop});
    // Opening the page also closes the dialog.
    if (hubButton(*this, openLabel, true, {ow, 50.0f})) {
        whatsNewOpen = false;
        openUrl(whatsNewUrl);
    }
    ImGui::SetCursorScreenPos({right - 34.0f - ow - 14.0f - 130.0f, buttonTop});
    // Escape closes the dialog like the Close button. Repeats are harmless because it only clears
    // the flag.
    if (hubButton(*this, "Close", false, {130.0f, 50.0f}) || escapePressed()) whatsNewOpen = false;
    ImGui::End();
}

HubFonts addHubFonts(ImFontAtlas& atlas, float scale) {
    // The texture is only as tall as its glyphs: at its first upload each of
    // its rows costs a software renderer fresh memory.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    ImFontConfig config;
    // The font bytes are a static embedded array, so the atlas must not free them.
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 3;
    void* data = const_cast<unsigned char*>(kFredokaFont);
    const int size = static_cast<int>(kFredokaFont_size);
    HubFonts fonts;
    // Three sizes are rasterised from one font at the display scale, for crisp glyphs on high-DPI
    // screens.
    fonts.body = atlas.AddFontFromMemoryTTF(data, size, kBodyFontSize * scale, &config);
    fonts.title = atlas.AddFontFromMemoryTTF(data, size, kTitleFontSize * scale, &config);
    fonts.small = atlas.AddFontFromMemoryTTF(data, size, kSmallFontSize * scale, &config);
    return fonts;
}

// Must use the same scale the fonts were built with. `FontGlobalScale` 1/scale brings them back to
// unscaled points for layout.
void useHubFonts(HubPage& page, const HubFonts& fonts, float scale) {
    page.bodyFont = fonts.body;
    page.titleFont = fonts.title;
    page.smallFont = fonts.small;
    ImGuiIO& io = ImGui::GetIO();
    io.FontGlobalScale = 1.0f / scale;
    io.FontDefault = page.bodyFont;
}

// Builds the fonts into ImGui's own atlas. The atlas texture still has to be built and uploaded
// for them to render.
void loadHubFonts(HubPage& page, float scale) { useHubFonts(page, addHubFonts(*ImGui::GetIO().Fonts, scale), scale); }

}  // namespace brimel::launcher
