// The hub window as the install road's user interface: the choice of the
// disc image and the folder, the progress card, the retry question and the
// finished installation.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/process.h"
#include "disc/install_folder.h"
#include "online/game_environment.h"
#include "ui/hub_page.h"
#include "ui/hub_widgets.h"
#include "ui/hub_window.h"

namespace brimel::launcher {

namespace {

constexpr std::uint32_t kNoPercentage = 101;
constexpr const char* kInstallTitle = "Install Project Quillfen";

void setEnvironment(const GameEnvironment& pairs) {
    for (const auto& [name, value] : pairs) setEnv(name, value);
}

}  // namespace

bool HubWindow::chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                             std::string& folder) {
    Impl& d = *impl_;
    for (;;) {
        if (!d.showHubFirst) {
            // The choosers of the desktop ask for the two inputs.
            std::string chosenImage = pickImage();
            SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
            if (!chosenImage.empty()) d.imageText = chosenImage;
            std::string chosenFolder = d.imageText.empty() ? std::string() : pickFolder();
            SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
            if (!d.imageText.empty() && !chosenFolder.empty()) {
                std::filesystem::path resolved;
                std::string refusal;
                if (resolveInstallFolder(chosenFolder, resolved, refusal)) {
                    d.folderText = resolved.string();
                    image = d.imageText;
                    folder = d.folderText;
                    d.overlay = kOverlayProgress;
                    d.percent = kNoPercentage;
                    d.stage = "Preparing";
                    d.detail.clear();
                    return true;
                }
                if (d.runModal(kInstallTitle, refusal, "OK", "", true, nullptr) < 0) return false;
                continue;
            }
            if (d.quit) return false;
        }
        // The hub first: the player gave up the choice, or closed the retry question.
        d.showHubFirst = false;
        const HubChoice choice = waitForChoice();
        switch (choice.action) {
            case kHubClosed:
                return false;
            case kHubPlayOnline:
            case kHubPlay:
                if (choice.action == kHubPlayOnline) {
                    setEnvironment(onlinePlayEnv(choice.netValue, d.hubOptions.games[0].installDir));
                }
                if (!choice.coopSave.empty()) {
                    setEnvironment(coopSaveEnv(choice.coopSave, choice.action == kHubPlayOnline));
                }
                d.played = true;
                return false;
            case kHubUpdate:
                d.updateChosen = true;
                return false;
            default:
                break;
        }
    }
}

void HubWindow::progress(std::uint32_t percent, const std::string& detail, const std::string& stage) {
    Impl& d = *impl_;
    d.percent = percent;
    d.detail = detail;
    d.stage = stage;
    d.overlay = kOverlayProgress;
    d.frame();
    d.quit = false;
}

bool HubWindow::askRetry(const std::string& message) {
    Impl& d = *impl_;
    const int answer = d.runModal("Installation did not finish", message, "Back to setup", "Close", true, nullptr);
    if (answer < 0) return false;
    if (answer == 1) d.showHubFirst = true;
    return true;
}

void HubWindow::showInstalled(const std::string& folder, bool launcherOpensNext) {
    Impl& d = *impl_;
    GameEntry& game = d.hubOptions.games[0];
    game.installed = true;
    game.installDir = folder;
    std::string message = "Project Quillfen is installed in:\n" + folder;
    if (!d.note.empty()) message += "\n\n" + d.note;
    if (launcherOpensNext) message += "\n\nThe launcher of that folder opens next: press Play there when you're ready.";
    message +=
        "\n\nTo play in VR, connect the headset and start SteamVR before you press Play. Without SteamVR the game "
        "plays on your monitor.\nIn game, F1 opens the settings; the VR tab is the last one. README-VR.md in that "
        "folder explains the controls.\nFrom now on, open tarvex-launcher from that folder to play";
    message += options.empty() ? "." : ", or a shortcut you tick below.";
    const int answer = askWithOptions("Installation complete", message, launcherOpensNext ? "Open the launcher" : "OK",
                                      "", false, options.empty() ? nullptr : &options);
    applyOptions = !options.empty() && answer == 0;
    d.quit = false;
}

void HubWindow::setNote(const std::string& text) {
    note = text;
    impl_->note = text;
}

// The dialog is not shown by this window's chooseInputs, which asks through
// the desktop's choosers; the overlay draws the two choices as they stand.
void HubWindow::Impl::drawInstallDialog() {
    const float width = std::min(displaySize[0] - 80, 700.0f);
    beginOverlay();
    const CardLayout card = drawCard(width, 430, kInstallTitle);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddText(page->bodyFont, 21, ImVec2(card.x0, card.y0 + 80), colour(kOrange), "Disc image");
    list->AddText(page->bodyFont, 19, ImVec2(card.x0, card.y0 + 121), colour(kCream),
                  elideFrontToFit(page->bodyFont, imageText, 19, card.innerWidth).c_str());
    list->AddText(page->bodyFont, 21, ImVec2(card.x0, card.y0 + 170), colour(kOrange), "Install to");
    list->AddText(page->bodyFont, 19, ImVec2(card.x0, card.y0 + 211), colour(kCream),
                  elideFrontToFit(page->bodyFont, folderText, 19, card.innerWidth).c_str());
    endOverlay();
}

void HubWindow::Impl::drawProgress(float width, float height, float time) {
    (void)height;
    const float cardWidth = std::min(width - 80, 700.0f);
    const float innerWidth = cardWidth - 68;
    float noteHeight = 0.0f;
    if (!note.empty()) {
        noteHeight = 20 + page->smallFont->CalcTextSizeA(16, FLT_MAX, innerWidth, note.c_str()).y;
    }
    beginOverlay();
    const CardLayout card = drawCard(cardWidth, 260 + noteHeight, "Installing Project Quillfen");
    ImDrawList* list = ImGui::GetWindowDrawList();
    const std::string stageLine =
        percent <= 100 ? stage + "  " + std::to_string(percent) + "%" : stage + "...";
    list->AddText(page->bodyFont, 21, ImVec2(card.x0, card.y0 + 54), colour(kOrange), stageLine.c_str());

    const float x0 = card.x0;
    const float y0 = card.y0;
    const float iw = card.innerWidth;
    list->AddRectFilled(ImVec2(x0, y0 + 92), ImVec2(x0 + iw, y0 + 126), IM_COL32(4, 22, 8, 235), 17);
    const ImU32 fill = colour(ImVec4(0.36f, 0.76f, 0.34f, 1.0f));
    if (percent <= 100) {
        const float fillWidth = std::max(static_cast<float>(percent) * iw / 100.0f, 34.0f);
        list->AddRectFilled(ImVec2(x0 + 3, y0 + 95), ImVec2(x0 + fillWidth - 3, y0 + 123), fill, 14);
    } else {
        const float block = 0.28f * iw;
        const float left = x0 + (0.5f * std::sin(2.2f * time) + 0.5f) * (iw - block);
        list->AddRectFilled(ImVec2(left, y0 + 95), ImVec2(left + block, y0 + 123), fill, 14);
    }
    list->AddRect(ImVec2(x0, y0 + 92), ImVec2(x0 + iw, y0 + 126), colour(kOrange), 17, 0, 2.5f);
    if (!detail.empty()) {
        list->AddText(page->smallFont, 16, ImVec2(x0, y0 + 142), colour(kOrange, 0.7f),
                      elideFrontToFit(page->smallFont, detail, 16, iw).c_str());
    }
    list->AddText(page->smallFont, 16, ImVec2(x0, y0 + 182), colour(kOrange, 0.55f),
                  "This takes a few minutes. Keep the window open.");
    if (!note.empty()) {
        list->AddText(page->smallFont, 16, ImVec2(x0, y0 + 210), colour(kCream, 0.85f), note.c_str(), nullptr, iw);
    }
    endOverlay();
}

}  // namespace brimel::launcher
