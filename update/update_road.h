// The update road: installing a newer Project Quillfen that the user
// downloaded by hand, from the hub's Update button.
//
// Installed road (the launcher runs from a complete installation): the user
// chooses the downloaded ".tar.gz" (checked against its digest and unpacked
// into the update work folder) or the tarvex-launcher of an unpacked
// download; the launcher's own folder is updated, then the launcher restarts
// by replacing its process. Download road (the launcher runs from an unpacked
// download): the user chooses the installed game's folder, which is updated,
// and may open the launcher there.
//
// Every question is a modal question of the hub (`HubUi`), every refusal one
// sentence in a retry question, and nothing in the installation changes
// before the download passed every check. Long steps (hashing, listing,
// unpacking) keep the hub responsive. Main thread only.
//
// Test hooks: TARVEX_LAUNCHER_TEST_UPDATE_FILE / TARVEX_LAUNCHER_TEST_UPDATE_DIR
// stand in for the chooser (one pass only: every "choose again" returns 0),
// and TARVEX_LAUNCHER_TEST_PRESS=update prints the restart instead of making it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "steam/shortcut_choices.h"

namespace brimel::launcher {

class HubUi;

// What the road hands to `installUpdate`.
struct UpdateContext {
    HubUi& hub;
    bool& installed;  // the launcher runs from a complete installation
};

// The shortcuts offered with the final question, for the launcher they start.
struct ShortcutOffer {
    HubUi& hub;
    std::filesystem::path launcher;
    std::vector<ShortcutChoice> offered;  // may be empty

    // After the final question: makes the ticked shortcuts and stores the
    // answer, unless the window was closed (`answer` < 0) or nothing was
    // offered; a shortcut that could not be made is shown as "Shortcut not made".
    void makeShortcutsIfChosen(int answer);
};

// Runs the whole road. 0: back to the hub (cancelled, done without a restart,
// or the restart could not be started); 1: the hub window was closed during a
// question. A restart replaces the process and does not return.
int runUpdate(HubUi& hub, const std::filesystem::path& launcherDir, bool installed);

// Installs the download folder `from` over the installation folder `to` and
// asks the final question. Sets `retry` when the user asked to try again
// after a failed copy. 1 when a question was closed, else 0; a restart
// replaces the process.
int installUpdate(UpdateContext ctx, const std::filesystem::path& from, const std::filesystem::path& to,
                  bool& retry);

}  // namespace brimel::launcher
