// The hub's Add to Steam action, apart from its window: find Steam (or the
// made-up Steam a test names), find out whether it runs, then either add the
// launcher's entry to the account's list (Steam closed) or only look at the
// list and ask the running client to add the launcher. The outcome is one
// "Add to Steam: " line on standard output and one dialog, which the caller
// shows unchanged with a single "OK" button.
//
// The same request at the end of an installation made in a window,
// `addToSteamAfterInstall`: on SteamOS it adds the installed launcher without
// asking, elsewhere it only points to Add to Steam; either way the outcome is
// one sentence appended to the window's note (which the finished page shows)
// and, on SteamOS, one "install: " line on standard output.
//
// Main thread only; the hub action looks for Steam and reads and writes its
// list on a worker beside the hub's frames. A running Steam's list is never written.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "steam/steam_shortcut.h"
#include "ui/installer_ui.h"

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

// The hub's Add to Steam action: as `addToSteamOutcome` for the launcher in
// `launcherFolder` (SteamOS told by `isSteamOs`), with Steam's list read and
// written as one of the hub's saves (HubUi::saveBesideFrames), then shows its
// dialog in the hub with the one button "OK"; the answer is not looked at.
// Nothing is shown or printed when the hub was closed at once meanwhile.
void addToSteamFromHub(HubUi& hub, const std::filesystem::path& launcherFolder);

// The Steam step of an installation finished in a window, for the launcher in
// `installDir`: never asks, never fails; appends its sentence to `ui.note`
// through `setNote` (after an empty line when the note holds text already).
void addToSteamAfterInstall(InstallerUi& ui, const std::filesystem::path& installDir);

}  // namespace brimel::launcher
