#include "steam/add_to_steam.h"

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
constexpr const char* kTestDialogText =
    "(a test without TARVEX_LAUNCHER_TEST_STEAM_DIR: the real Steam is left alone)";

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

SteamDialog addToSteamOutcome(const fs::path& launcherFolder, const std::function<bool()>& isSteamOs) {
    fs::path steamFolder;
    bool running = false;
    const std::string testFolder = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_DIR");
    if (!testFolder.empty()) {
        steamFolder = testFolder;
        running = envOrEmpty("TARVEX_LAUNCHER_TEST_STEAM_RUNNING") == "1";
    } else if (!envOrEmpty("TARVEX_LAUNCHER_TEST_PRESS").empty()) {
        return {"Add to Steam", kTestDialogText, false};
    } else {
        steamFolder = findSteamFolder();
        running = isSteamRunning();
    }

    const SteamShortcut shortcut = launcherSteamShortcut(launcherFolder);
    const SteamAddResult result = addSteamShortcut(steamFolder, running, shortcut);

    switch (result.status) {
        case SteamAddStatus::Added: {
            printLine("Add to Steam: added to " + result.shortcutsFile.string());
            std::string text = kAddedText;
            if (isGameVrManifestRegistered(steamFolder)) text += kVrWarningText;
            return {"Added to Steam", text, false};
        }
        case SteamAddStatus::AlreadyThere:
            printLine("Add to Steam: already there (" + result.existingName + ")");
            return {"Already in Steam", alreadyThereText(result), false};
        case SteamAddStatus::NotThere: {
            std::string command;
            if (askSteamToAdd(shortcut.exe, command)) {
                printLine("Add to Steam: Steam is running; asked it to add the launcher: " + command);
                return {"Adding to Steam", kAddingText, false};
            }
            printLine("Add to Steam: Steam is running; nothing changed");
            if (isSteamOs && isSteamOs()) {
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

void addToSteamFromHub(HubUi& hub, const fs::path& launcherFolder) {
    const SteamDialog dialog = addToSteamOutcome(launcherFolder, [] { return isSteamOs(); });
    hub.ask(dialog.title, dialog.text, "OK", "", dialog.error);
}

}  // namespace brimel::launcher
