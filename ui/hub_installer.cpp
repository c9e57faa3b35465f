// The hub window as the install road's user interface: the install dialog
// (with the disc image the background search proposes), the progress card,
// the retry question, the finished installation and the note. The dialog and
// the card are drawn in ui/hub_install_overlays.cpp; the questions' loop and
// their test hooks are in ui/hub_window.cpp.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/folders.h"
#include "core/process.h"
#include "disc/install_folder.h"
#include "online/game_environment.h"
#include "ui/hub_page.h"
#include "ui/hub_window.h"

namespace brimel::launcher {

namespace {

constexpr std::uint32_t kNoPercentage = 101;
// The progress card is redrawn at most this often: the road reports every
// extracted file, and a frame per report would make the installation wait
// for the display once per file.
constexpr double kProgressFrameSeconds = 1.0 / 30.0;
// Slow drawing spaces the frames out, but never further than this: a window
// that shows nothing new for longer is taken for a hung one.
constexpr double kSlowestProgressFrameSeconds = 0.04;

}  // namespace

void HubWindow::Impl::startDiscSearch() {
    brimel::launcher::startDiscSearch(discSearch, imageText, !snapshotPath.empty());
}

bool HubWindow::chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                             std::string& folder) {
    Impl& d = *impl_;
    for (;;) {
        if (!d.showHubFirst) {
            d.overlay = kOverlayInstallDialog;
            d.dialogError.clear();
            if (d.folderText.empty()) d.folderText = defaultInstallDir().string();
            d.startDiscSearch();
            bool cancelled = false;
            while (!cancelled) {
                d.dialogEvent = kDialogNone;
                d.frame();
                if (d.quit) return false;
                switch (d.dialogEvent) {
                    case kDialogBrowseImage: {
                        if (d.discSearch) d.discSearch->cancel.exchange(true);
                        d.searchConsumed = true;
                        const std::string path = pickImage();
                        // What was clicked while the chooser had the focus
                        // must not press a button of the dialog behind it.
                        d.forgetEarlierInput();
                        if (!path.empty()) {
                            d.imageText = path;
                            d.foundLabel.clear();
                        }
                        break;
                    }
                    case kDialogBrowseFolder: {
                        const std::string path = pickFolder();
                        d.forgetEarlierInput();
                        if (path.empty()) break;
                        d.dialogError.clear();
                        std::filesystem::path resolved;
                        std::string refusal;
                        if (resolveInstallFolder(path, resolved, refusal)) {
                            d.folderText = resolved.string();
                        } else {
                            d.dialogError = refusal;
                        }
                        break;
                    }
                    case kDialogInstall: {
                        if (!d.folderText.empty()) {
                            std::filesystem::path resolved;
                            std::string refusal;
                            if (!resolveInstallFolder(d.folderText, resolved, refusal)) {
                                d.dialogError = refusal;
                                break;
                            }
                            d.folderText = resolved.string();
                        }
                        image = d.imageText;
                        folder = d.folderText;
                        d.overlay = kOverlayProgress;
                        d.progressFrameTicks = 0;
                        d.percent = kNoPercentage;
                        d.stage = "Preparing";
                        d.detail.clear();
                        return true;
                    }
                    case kDialogCancel:
                        d.endOverlayClicks();
                        cancelled = true;
                        break;
                    default:
                        break;
                }
            }
        }

        // The hub first: the player cancelled the dialog or closed the retry question.
        d.showHubFirst = false;
        const HubChoice choice = waitForChoice();
        switch (choice.action) {
            case kHubClosed:
                return false;
            case kHubPlay:
            case kHubPlayOnline:
                if (choice.action == kHubPlayOnline) {
                    setGameEnvironment(onlinePlayEnv(choice.netValue, d.hubOptions.games[0].installDir));
                }
                if (!choice.coopSave.empty()) {
                    setGameEnvironment(coopSaveEnv(choice.coopSave, choice.action == kHubPlayOnline));
                }
                d.played = true;
                return false;
            case kHubUpdate:
                d.updateChosen = true;
                return false;
            default:
                // Install, or Add to Steam (not carried out from here): the dialog again.
                break;
        }
    }
}

void HubWindow::Impl::pacedProgressFrame() {
    // Timed from the card's own last frame, not the last swap: a minimised
    // window swaps nothing, and its frame sleeps instead.
    // A frame that costs much (software rendering) is spaced out so that
    // drawing takes about a tenth of the installation's time.
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    const std::uint64_t now = SDL_GetPerformanceCounter();
    const double sinceLast = static_cast<double>(now - progressFrameTicks) / frequency;
    const double interval = std::clamp(9.0 * progressFrameCost, kProgressFrameSeconds, kSlowestProgressFrameSeconds);
    if (progressFrameTicks == 0 || sinceLast >= interval) {
        progressFrameTicks = now;
        frame();
        progressFrameCost = static_cast<double>(SDL_GetPerformanceCounter() - now) / frequency;
    } else {
        // Between frames the window still takes its events, so the desktop
        // never sees it as hung; the next frame handles them.
        SDL_PumpEvents();
    }
}

void HubWindow::progress(std::uint32_t percent, const std::string& detail, const std::string& stage) {
    Impl& d = *impl_;
    d.percent = percent;
    d.detail = detail;
    d.stage = stage;
    if (d.overlay != kOverlayProgress) d.progressFrameTicks = 0;
    d.overlay = kOverlayProgress;
    d.pacedProgressFrame();
    d.quit = false;
}

bool HubWindow::askRetry(const std::string& message) {
    Impl& d = *impl_;
    constexpr const char* kTitle = "Installation did not finish";
    int answer = -1;
    if (takeTestAnswer(answer)) {
        // A test run's window is hidden: nobody could press a button there.
        // A negative entry stands for closing the window.
        std::printf("ask: %s | %s -> %s\n", kTitle, message.c_str(),
                    answer == 0 ? "Back to setup" : answer > 0 ? "Close" : "(window closed)");
        std::fflush(stdout);
    } else {
        answer = d.runModal(kTitle, message, "Back to setup", "Close", true, nullptr);
    }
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

}  // namespace brimel::launcher
