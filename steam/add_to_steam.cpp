#include "steam/add_to_steam.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/background_work.h"
#include "core/folders.h"
#include "core/text.h"
#include "steam/steam_client.h"
#include "steam/steam_folder.h"
#include "ui/hub_ui.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAddedText =
    "Project Quillfen is in your Steam library now, and in SteamVR's library in the headset. Start it from there "
    "once Steam runs: Steam opens this launcher, where you press Play (or Host or Join in the Online tab).\n\nTo go "
    "straight into the game when you play alone, give it the launch option --play in Steam (Properties of Project "
    "Quillfen, Launch Options).";
constexpr const char* kVrWarningText =
    "\n\nThe game's own entry is in SteamVR's library too, so the headset would show Project Quillfen twice. Remove "
    "that one in the game: F1 > VR > Remove from SteamVR Library.";
constexpr const char* kVrHintText =
    "\n\nTo start it from SteamVR's library in the headset too, tick \"Include in VR Library\" in its Properties in "
    "Steam.";
constexpr const char* kAddingText =
    "Steam is adding Project Quillfen to your library now: it shows up there in a moment, under Non-Steam games.\n\n"
    "To start it from SteamVR's library in the headset too, tick \"Include in VR Library\" in its Properties in "
    "Steam. To go straight into the game when you play alone, give it the launch option --play there.";
constexpr const char* kCloseSteamText =
    "Steam keeps its list of games while it runs and writes it back when it closes, so it has to be closed while "
    "Project Quillfen is added. Close Steam (Steam > Exit, or its icon by the clock > Exit), then press Add to Steam "
    "again. Nothing was changed.";
constexpr const char* kNotFoundText =
    "Steam isn't installed on this computer, or this launcher can't find it. Install Steam and sign in once, then "
    "press Add to Steam again.";
constexpr const char* kNotSteamOsSentence =
    "To start it from Steam or SteamVR's library, press Add to Steam in its launcher.";
constexpr const char* kSteamOsFallbackSentence =
    "Press Add to Steam in its launcher, then play it from Steam (Game Mode too), so the controllers work.";
constexpr const char* kAddedSentence =
    "It is in your Steam library now, under Non-Steam: play it from there (Game Mode too), so the controllers work.";
constexpr const char* kAlreadyThereSentence =
    "It is in your Steam library already: play it from there (Game Mode too), so the controllers work.";
constexpr const char* kAddingSentence =
    "Steam is adding it to your library, under Non-Steam: play it from there (Game Mode too), so the controllers "
    "work.";
constexpr const char* kTestDialogText =
    "(a test without TARVEX_LAUNCHER_TEST_STEAM_DIR: the real Steam is left alone)";

bool envPresent(const char* name) { return std::getenv(name) != nullptr; }

std::string byHandHint(const fs::path& folder) {
    return "You can add it by hand: in Steam, Games > Add a Non-Steam Game to My Library, then Browse to " +
           std::string(kLauncherFileName) + " in " + folder.string() + ".";
}

std::string alreadyThereText(const SteamAddResult& result) {
    std::string text = "Project Quillfen is already in your Steam library";
    if (!result.existingName.empty() && result.existingName != kSteamAppName) {
        text += " (as \"" + result.existingName + "\")";
    }
    text += ". Nothing was changed.";
    if (!result.existingOpenVR) text += kVrHintText;
    return text;
}

}  // namespace

SteamShortcut launcherSteamShortcut(const fs::path& folder) {
    SteamShortcut shortcut;
    shortcut.appName = kSteamAppName;
    shortcut.exe = folder / kLauncherFileName;
    shortcut.launchOptions = "";
    shortcut.openVR = true;
    return shortcut;
}

namespace {

// Where Steam's list is, as the main thread finds it (the test hooks and the
// search read the environment).
struct SteamPlace {
    fs::path folder;
    bool running = false;
    bool testWithoutSteam = false;  // a test press without a made-up Steam
};

// Where the test hooks put Steam; a place without a folder is looked for
// (`lookForSteam`), which reads the drive that holds HOME.
SteamPlace steamPlaceFromHooks() {
    SteamPlace place;
    const std::string testFolder = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_DIR");
    if (!testFolder.empty()) {
        place.folder = testFolder;
        place.running = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_RUNNING") == "1";
    } else if (!envOrEmpty("TARVEX_LAUNCHER_TEST_PRESS").empty()) {
        place.testWithoutSteam = true;
    }
    return place;
}

void lookForSteam(SteamPlace& place) {
    if (!place.folder.empty() || place.testWithoutSteam) return;
    place.folder = findSteamFolder();
    place.running = isSteamRunning();
}

SteamPlace findSteamPlace() {
    SteamPlace place = steamPlaceFromHooks();
    lookForSteam(place);
    return place;
}

// What Steam's files came to: read and, while Steam is closed, written.
// Reads no environment and touches no window, so it may run on a worker.
struct SteamFilesOutcome {
    SteamAddResult result;
    bool vrManifestRegistered = false;  // asked only after an Added
    // A running Steam without the launcher in its list is asked to add it.
    bool askedSteam = false;
    std::string askCommand;  // the command that asked it
    bool steamOs = false;    // found out only when it could not be asked
};

// Asks a running Steam that lacks the launcher to add it, when the files
// came to that. It looks for programs along PATH and reads the system's
// release file, so the hub runs it beside its frames with the rest.
void askRunningSteam(SteamFilesOutcome& files, const SteamShortcut& shortcut,
                     const std::function<bool()>& isSteamOs) {
    if (files.result.status != SteamAddStatus::NotThere) return;
    files.askedSteam = askSteamToAdd(shortcut.exe, files.askCommand);
    files.steamOs = !files.askedSteam && isSteamOs && isSteamOs();
}

SteamFilesOutcome addToSteamFiles(const SteamPlace& place, const SteamShortcut& shortcut) {
    SteamFilesOutcome outcome;
    outcome.result = addSteamShortcut(place.folder, place.running, shortcut);
    if (outcome.result.status == SteamAddStatus::Added) {
        outcome.vrManifestRegistered = isGameVrManifestRegistered(place.folder);
    }
    return outcome;
}

// The line on standard output and the dialog for what the files came to;
// what a running Steam without the launcher was asked (askRunningSteam).
SteamDialog reportSteamOutcome(const SteamFilesOutcome& files, const fs::path& launcherFolder) {
    const SteamAddResult& result = files.result;
    switch (result.status) {
        case SteamAddStatus::Added: {
            printLine("Add to Steam: added to " + result.shortcutsFile.string());
            std::string text = kAddedText;
            if (files.vrManifestRegistered) text += kVrWarningText;
            return {"Added to Steam", text, false};
        }
        case SteamAddStatus::AlreadyThere:
            printLine("Add to Steam: already there (" + result.existingName + ")");
            return {"Already in Steam", alreadyThereText(result), false};
        case SteamAddStatus::NotThere: {
            if (files.askedSteam) {
                printLine("Add to Steam: Steam is running; asked it to add the launcher: " + files.askCommand);
                return {"Adding to Steam", kAddingText, false};
            }
            printLine("Add to Steam: Steam is running; nothing changed");
            if (files.steamOs) {
                return {"Couldn't add it to Steam",
                        "Steam runs and couldn't be asked to add Project Quillfen. Nothing was changed.\n\nIn Desktop "
                        "Mode you can add it by hand: in Steam, Games > Add a Non-Steam Game to My Library, then "
                        "Browse to " + std::string(kLauncherFileName) + " in " + launcherFolder.string() + ".",
                        true};
            }
            return {"Close Steam first", kCloseSteamText, false};
        }
        case SteamAddStatus::NoSteamFolder:
            printLine("Add to Steam: no Steam folder");
            return {"Steam not found", kNotFoundText, true};
        case SteamAddStatus::NoAccount:
            printLine("Add to Steam: no account");
            return {"No Steam account", result.message, true};
        case SteamAddStatus::Failed:
            break;
    }
    printLine("Add to Steam: failed: " + result.message);
    return {"Couldn't add it to Steam",
            "Project Quillfen couldn't be added to Steam: " + result.message + ". Nothing was changed.\n\n" +
                byHandHint(launcherFolder),
            true};
}

const SteamDialog kTestDialog{"Add to Steam", kTestDialogText, false};

}  // namespace

SteamDialog addToSteamOutcome(const fs::path& launcherFolder, const std::function<bool()>& isSteamOs) {
    const SteamPlace place = findSteamPlace();
    if (place.testWithoutSteam) return kTestDialog;
    const SteamShortcut shortcut = launcherSteamShortcut(launcherFolder);
    SteamFilesOutcome files = addToSteamFiles(place, shortcut);
    askRunningSteam(files, shortcut, isSteamOs);
    return reportSteamOutcome(files, launcherFolder);
}

void addToSteamFromHub(HubUi& hub, const fs::path& launcherFolder) {
    const SteamPlace hooked = steamPlaceFromHooks();
    SteamDialog dialog = kTestDialog;
    if (!hooked.testWithoutSteam) {
        // Steam's folder is looked for under HOME, which may be on a slow or
        // stalling network drive, and its list is flushed to a drive that
        // may be slow and busy: the hub draws on while Steam is looked for,
        // and its list read and written.
        const SteamShortcut shortcut = launcherSteamShortcut(launcherFolder);
        auto files = std::make_shared<SteamFilesOutcome>();
        const std::optional<SaveOutcome> written = hub.saveBesideFrames([hooked, shortcut, files](std::string& error) {
            SteamPlace place = hooked;
            {
                EnvironmentReadLock environment;
                lookForSteam(place);
            }
            *files = addToSteamFiles(place, shortcut);
            askRunningSteam(*files, shortcut, [] {
                EnvironmentReadLock environment;
                return isSteamOs();
            });
            error = files->result.message;
            return files->result.status != SteamAddStatus::Failed;
        });
        if (!written) return;  // the hub was closed at once
        dialog = reportSteamOutcome(*files, launcherFolder);
    }
    hub.ask(dialog.title, dialog.text, "OK", "", dialog.error);
}

namespace {

// The sentence of the step on SteamOS, after its line on standard output.
std::string addOnSteamOs(const fs::path& installDir) {
    fs::path steamFolder;
    bool running = false;
    const std::string testFolder = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_DIR");
    if (!testFolder.empty()) {
        steamFolder = testFolder;
        running = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_RUNNING") == "1";
    } else if (envPresent("BRIMEL_TEST_STEAMOS") || envPresent("TARVEX_LAUNCHER_TEST_PRESS")) {
        printLine("install: SteamOS, a test without a made-up Steam: the real Steam is left alone");
        return kSteamOsFallbackSentence;
    } else {
        steamFolder = findSteamFolder();
        running = isSteamRunning();
    }

    // While Steam runs its list is only looked at, never written.
    const SteamShortcut shortcut = launcherSteamShortcut(installDir);
    const SteamAddResult result = addSteamShortcut(steamFolder, running, shortcut);
    switch (result.status) {
        case SteamAddStatus::AlreadyThere:
            printLine("install: already in Steam");
            return kAlreadyThereSentence;
        case SteamAddStatus::NotThere: {
            std::string command;
            if (askSteamToAdd(shortcut.exe, command)) {
                printLine("install: asked the running Steam to add it: " + command);
                return kAddingSentence;
            }
            break;
        }
        case SteamAddStatus::Added:
            printLine("install: added to Steam (" + result.shortcutsFile.string() + ")");
            return kAddedSentence;
        case SteamAddStatus::NoSteamFolder:
        case SteamAddStatus::NoAccount:
        case SteamAddStatus::Failed:
            break;
    }
    printLine("install: not added to Steam");
    return kSteamOsFallbackSentence;
}

}  // namespace

void addToSteamAfterInstall(InstallerUi& ui, const fs::path& installDir) {
    const std::string sentence = isSteamOs() ? addOnSteamOs(installDir) : kNotSteamOsSentence;
    ui.setNote(ui.note.empty() ? sentence : ui.note + "\n\n" + sentence);
}

}  // namespace brimel::launcher
