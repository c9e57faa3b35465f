// The launcher's entry: runs one start inside the handler that turns an
// escaping exception into a sentence on standard error, an error dialog and
// status 1.
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/background_work.h"
#include "core/command_line.h"
#include "core/dialogs.h"
#include "core/folders.h"
#include "core/install_claim.h"
#include "core/install_road.h"
#include "core/launcher_guard.h"
#include "core/launcher_run.h"
#include "core/launcher_settings.h"
#include "core/launcher_windows.h"
#include "core/moved_from.h"
#include "core/process.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"
#include "disc/work_folders.h"
#include "online/online_input.h"
#include "online/online_settings.h"
#include "steam/shortcut_choices.h"

namespace {

namespace fs = std::filesystem;
namespace bl = brimel::launcher;

// How long a start waits for a Move or an update in another launcher window
// that has the installation alone, in case it is just ending.
constexpr std::chrono::milliseconds kWriterWait{3000};
constexpr const char* kBeingChanged =
    "Project Quillfen is being moved or updated from another launcher window: start it again once that is done.";

bool parseOnline(const std::string& spec, std::string& netValue, std::string& error) {
    return bl::parseOnlineOption(spec, bl::onlineBindAddress(), netValue, error);
}

// The refusal of --play, --online and --coop-save without a complete
// installation beside the launcher; empty when the start may go on.
std::string directPlayRefusal(const bl::CommandLine& line) {
    const char* option = line.play ? "--play" : !line.netValue.empty() ? "--online" : !line.coopSave.empty() ? "--coop-save" : nullptr;
    if (option == nullptr) return {};
    return std::string(option) + " starts the installed game: run the launcher in the folder you installed to.";
}

// Adds one sentence to those the player is told at once.
void addSentence(std::string& to, const std::string& sentence) {
    if (sentence.empty()) return;
    to += to.empty() ? sentence : " " + sentence;
}

// The sentences about an old folder that no window has shown (the hub shows
// and clears them), in a message box: they are on standard error already.
void tellWithoutWindow(bl::LauncherRun& run) {
    const std::string text = run.keptOldFolder + (run.keptOldFolder.empty() || run.notice.empty() ? "" : " ") + run.notice;
    run.keptOldFolder.clear();
    run.notice.clear();
    if (!text.empty() && !bl::envFlagSet("BRIMEL_TEST_HIDDEN")) bl::showMessageDialog("Project Quillfen", text, false);
}

// What a launcher that ended in the middle of saving a choice left of the
// choice's temporary file (killed, the machine switched off). Only while no
// other process shares the installation: another launcher may be writing
// that file at this moment.
void clearLeftSaveParts(const fs::path& folder) {
    bl::SoleClaim alone;
    if (!alone.take(folder)) return;
    bl::removeLeftPartFiles(folder, {bl::kLauncherSettingsFileName, bl::kOnlineSettingsFileName, bl::kReplyCodeFileName});
}

int launcherMain(int argc, char** argv) {
    bl::LauncherRun run;
    if (std::optional<int> status = bl::parseCommandLine(argc, argv, parseOnline, run.line)) return *status;

    run.launcherPath = bl::executablePath();
    std::error_code ec;
    run.launcherFolder = run.launcherPath.empty() ? fs::current_path(ec) : run.launcherPath.parent_path();
    run.installed = bl::isGameDataInstalled(run.launcherFolder);
    run.complete = run.installed && bl::isCompleteInstallation(run.launcherFolder);
    // Shared for the whole run and by the game it starts; a start while a
    // Move or an update has the installation alone goes no further.
    if (run.installed && !bl::shareInstallation(run.launcherFolder, kWriterWait)) {
        std::cerr << kBeingChanged << "\n";
        std::cerr.flush();
        if (!bl::envFlagSet("BRIMEL_TEST_HIDDEN")) bl::showMessageDialog("Project Quillfen", kBeingChanged, true);
        return bl::kExitFailure;
    }
    // What an installation or update that was killed left (a half-built or
    // old lib folder, partial game data) goes at the next start.
    if (run.installed) bl::removeLeftWorkFolders(run.launcherFolder);
    if (run.installed) clearLeftSaveParts(run.launcherFolder);

    // A move cut short is finished here; when it had already landed in the
    // new folder, the launcher there takes over this start, and a start from
    // an old folder on its way out never goes on there.
    const bl::SettledMove noted = bl::finishRecordlessRemoval(run.launcherFolder, run.line.movedFrom);
    const bl::SettledMove settled = bl::settleMove(run.launcherFolder, bl::kLauncherExecutableName, run.line.movedFrom);
    if (!settled.handOver.empty()) bl::execReplace(settled.handOver, std::vector<std::string>(argv + 1, argv + argc));
    if (!settled.refusal.empty()) {
        std::cerr << settled.refusal << "\n";
        return bl::kExitFailure;
    }

    if (!run.complete) {
        const std::string refusal = directPlayRefusal(run.line);
        if (!refusal.empty()) {
            std::cerr << refusal << "\n";
            return bl::kExitFailure;
        }
    } else if (std::optional<int> status = bl::applyDirectPlayEnvironment(run)) {
        return *status;
    }

    for (const bl::SettledMove* told : {&noted, &settled}) {
        addSentence(run.keptOldFolder, told->kept);
        addSentence(run.notice, told->notice);
    }
    if (!run.line.movedFrom.empty() && !settled.coversMovedFrom && !noted.coversMovedFrom) {
        std::string notice;
        addSentence(run.keptOldFolder, bl::removeMovedInstallation(run.line.movedFrom, run.launcherFolder, &notice));
        addSentence(run.notice, notice);
    }
    if (run.complete) (void)bl::repairMovedShortcuts(run.launcherFolder / bl::kLauncherExecutableName);

    try {
        if (run.line.hubStart) {
            int status = bl::kExitOk;
            std::string error;
            switch (bl::runHub(run, status, error)) {
                case bl::HubOutcome::Ended:
                    return status;
                case bl::HubOutcome::NotOpened:
                    std::cerr << "Could not open the launcher window (" << error << "); using the installer.\n";
                    break;
                case bl::HubOutcome::HandedOver:
                    break;
            }
        }
        // A start without the hub: what the removal of an old folder says
        // reaches a player without a terminal too.
        tellWithoutWindow(run);
        return bl::runRoad(run);
    } catch (const bl::WindowRunEnd& end) {
        // A test run ended inside a window; the window closed on the way here.
        return end.status;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread or child: whatever signals the starter left ignored.
    bl::takeLauncherSignals();
    const int status = bl::runGuarded([&] {
        bl::initPlatform(argc, argv);
        return launcherMain(argc, argv);
    });
    // Returns normally unless a background worker still runs (see there).
    return bl::finishLauncher(status);
}
