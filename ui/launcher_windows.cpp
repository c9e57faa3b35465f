/*
 * Connects a launcher run to its windows. `runHub` opens the hub window from options that
 * `hubOptionsFor` derives from the run, warns of a full drive, and passes the hub to `runHubLoop`.
 * The loop shows and clears the run's pending notices and offers shortcuts once. It then handles
 * closing, Add to Steam and Update itself. Any other choice moves the hub into `run.ui` and marks
 * it as serving, which `endAfterInputsAbandoned` later relies on to cast it back.
 * `openInstallerWindow` is the plain-window alternative when a caller wants one.
 */
#include "core/launcher_windows.h"

#include <cstdlib>
#include <system_error>

#include "core/folders.h"
#include "core/process.h"
#include "core/reported_wait.h"
#include "core/text.h"
#include "disc/install_layout.h"
#include "online/game_environment.h"
#include "online/online_tab.h"
#include "steam/add_to_steam.h"
#include "steam/shortcut_choices.h"
#include "ui/hub_run.h"
#include "ui/hub_window.h"
#include "ui/installer_window.h"
#include "update/update_road.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// When this holds exactly "addsteam" or "update", the loop ends after that action with exit status
// 4 or 3 instead of going back to the home screen.
constexpr const char* kTestPressVariable = "TARVEX_LAUNCHER_TEST_PRESS";
constexpr const char* kEuropeanBuild = "tarvex-pal";
constexpr const char* kEuropeanDiscCode = "GQXP01";
constexpr const char* kAmericanDiscCode = "GQXE01";
constexpr int kExitAfterAddToSteamPress = 4;
constexpr int kExitAfterUpdatePress = 3;

// An unset variable, or any value other than exactly `press`, gives false.
bool testPressIs(const char* press) {
    const char* value = std::getenv(kTestPressVariable);
    return value != nullptr && std::string(value) == press;
}

// The error_code overload turns a missing or unreadable path into false instead of throwing.
bool isDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

void askShortcutsOnce(HubChooser& hub, const fs::path& launcher) {
    if (!shouldAskShortcuts(launcher)) return;
    std::vector<ShortcutChoice> choices = shortcutChoices();
    const int answer = hub.askWithOptions(
        "Shortcuts", "Start Project Quillfen from your desktop or the applications menu, without opening its folder.",
        "OK", "", false, &choices);
    // Only the first button (answer 0) applies the choices; any other answer leaves them unmade.
    if (answer != 0) return;
    // The entries and the answer are flushed to a drive that may be slow and
    // busy: the hub keeps drawing meanwhile.
    const std::string error =
        runWhileReporting([&] { return applyShortcutChoices(launcher, choices); }, [&hub] { hub.keepResponsive(); });
    if (!error.empty()) hub.ask("Shortcut not made", error, "OK", "", true);
}

}  // namespace

HubOptions hubOptionsFor(const LauncherRun& run) {
    HubOptions options;
    options.needsInstall = !run.complete;
    options.launcherName = kLauncherExecutableName;
    // An installed run uses its own folder and an uninstalled one the user data folder; a
    // non-empty TARVEX_GAME_DIR overrides both.
    fs::path gameFolder = run.complete ? run.launcherFolder : userDataDir();
    const char* gameDir = std::getenv("TARVEX_GAME_DIR");
    if (gameDir != nullptr && *gameDir != '\0') gameFolder = gameDir;
    const fs::path dataDir = gameFolder / "assets" / "dataDir";
    const bool hasData = isDirectory(dataDir);
    if (hasData) options.dataDir = dataDir.string();

    GameEntry& game = options.games[0];
    game.installed = run.complete;
    if (run.complete) {
        game.installDir = run.launcherFolder.string();
        game.gameExe = (run.launcherFolder / kGameExecutableName).string();
    }
    // For example, a build name of "tarvex-pal" gives GQXP01 and any other name GQXE01. Without a
    // dataDir folder the disc code stays unset.
    if (hasData) game.discCode = readBuildName(gameFolder) == kEuropeanBuild ? kEuropeanDiscCode : kAmericanDiscCode;
    return options;
}

HubOutcome runHubLoop(LauncherRun& run, std::unique_ptr<HubChooser> hub, int& status) {
    // Said on standard error already; the player sees it here before anything else.
    if (!run.keptOldFolder.empty()) (void)hub->ask("Old folder kept", run.keptOldFolder, "OK", "", false);
    if (!run.notice.empty()) hub->ask("Move Install", run.notice, "OK", "", false);
    // Cleared once shown, so a later pass over the same run does not show them again.
    run.keptOldFolder.clear();
    run.notice.clear();
    // The shortcut question is asked only for a complete installation, and it names the launcher
    // inside it.
    if (run.complete) askShortcutsOnce(*hub, run.launcherFolder / kLauncherExecutableName);
    for (;;) {
        const HubChoice choice = hub->waitForChoice();
        switch (choice.action) {
            case kHubClosed:
                // Resetting the hub closes its window before the outcome is reported.
                hub.reset();
                status = kExitOk;
                return HubOutcome::Ended;
            case kHubAddToSteam:
                addToSteamFromHub(*hub, run.launcherFolder);
                if (testPressIs("addsteam")) {
                    printLine("addsteam: back to the home screen (the line above says how it went)");
                    hub.reset();
                    status = kExitAfterAddToSteamPress;
                    return HubOutcome::Ended;
                }
                continue;
            case kHubUpdate:
                // A result of 1 ends the launcher with kExitOk; any other result returns to the
                // home screen unless the update test press is set.
                if (runUpdate(*hub, run.launcherFolder, run.complete) == 1) {
                    hub.reset();
                    status = kExitOk;
                    return HubOutcome::Ended;
                }
                if (testPressIs("update")) {
                    printLine("update: back to the home screen (the questions above say how it went)");
                    hub.reset();
                    status = kExitAfterUpdatePress;
                    return HubOutcome::Ended;
                }
                continue;
            default:
                break;
        }
        if (choice.action == kHubPlayOnline) {
            printLine("Starting the game online: BRIMEL_NET=" + maskedNetValue(choice.netValue));
            // Online play sets its environment before the co-op save's, and that save's
            // environment is told whether the play is online.
            setGameEnvironment(onlinePlayEnv(choice.netValue, run.launcherFolder));
        }
        if ((choice.action == kHubPlay || choice.action == kHubPlayOnline) && !choice.coopSave.empty()) {
            printLine("Playing the co-op save " + choice.coopSave);
            setGameEnvironment(coopSaveEnv(choice.coopSave, choice.action == kHubPlayOnline));
        }
        // From here the hub is the run's UI and stays open; `hubServes` lets later steps treat
        // `run.ui` as a HubChooser.
        run.installChoice = choice.action == kHubInstall;
        run.hubServes = true;
        run.ui = std::move(hub);
        return HubOutcome::HandedOver;
    }
}

HubOutcome runHub(LauncherRun& run, int& status, std::string& error) {
    auto hub = std::make_unique<HubWindow>();
    // On failure, `error` holds the reason and no hub outcome is run.
    if (!hub->open(hubOptionsFor(run), error)) return HubOutcome::NotOpened;
    const std::string fullDrive = hub->impl().fullDriveSentence;
    if (!fullDrive.empty()) (void)hub->ask("Drive full", fullDrive, "OK", "", true);
    return runHubLoop(run, std::move(hub), status);
}

std::unique_ptr<InstallerUi> openInstallerWindow(std::string& error) {
    auto window = std::make_unique<InstallerWindow>();
    // A window that fails to open is destroyed here, and `error` keeps the reason.
    if (!window->open(error)) return nullptr;
    return window;
}

int endAfterInputsAbandoned(LauncherRun& run) {
    // Only a hub that served the run can start the game or an update; an installer window gives a
    // null pointer here.
    auto* hub = run.hubServes ? dynamic_cast<HubChooser*>(run.ui.get()) : nullptr;
    if (hub != nullptr && hub->playedFromHub() && run.complete) {
        // The UI is released first so that its window is closed before the game starts, and the
        // game does not inherit BRIMEL_EXECUTABLE_PATH.
        run.ui.reset();
        unsetEnv("BRIMEL_EXECUTABLE_PATH");
        launchGame(run.launcherFolder, run.launcherFolder / kGameExecutableName);
    }
    if (hub != nullptr && hub->updateRequested()) (void)runUpdate(*hub, run.launcherFolder, run.complete);
    run.ui.reset();
    return kExitOk;
}

}  // namespace brimel::launcher
