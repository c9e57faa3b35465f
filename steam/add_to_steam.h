// The hub's Add to Steam action, apart from its window: find Steam (or the
// made-up Steam a test names), find out whether it runs, then either add the
// launcher's entry to the account's list (Steam closed) or only look at the
// list and ask the running client to add the launcher. The outcome is one
// "Add to Steam: " line on standard output and one dialog, which the caller
// shows unchanged with a single "OK" button.
//
// Main thread only. A running Steam's list is never written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "steam/steam_shortcut.h"

namespace brimel::launcher {

class HubUi;

inline constexpr const char* kSteamAppName = "Project Quillfen";
inline constexpr const char* kLauncherFileName = "tarvex-launcher";

struct SteamDialog {
    std::string title;
    std::string text;
    bool error = false;  // shown in the error style
};

// The entry both Steam roads add: the launcher in `folder`, listed in SteamVR too.
SteamShortcut launcherSteamShortcut(const std::filesystem::path& folder);

// Runs the action for the launcher in `launcherFolder`. `isSteamOs` is asked
// only when a running Steam could not be asked to add the launcher, to choose
// between the SteamOS advice and "close Steam first".
SteamDialog addToSteamOutcome(const std::filesystem::path& launcherFolder, const std::function<bool()>& isSteamOs);

// The hub's Add to Steam action: runs `addToSteamOutcome` for the launcher in
// `launcherFolder` (SteamOS told by `isSteamOs`) and shows its dialog in the
// hub with the one button "OK"; the answer is not looked at.
void addToSteamFromHub(HubUi& hub, const std::filesystem::path& launcherFolder);

}  // namespace brimel::launcher
