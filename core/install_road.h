// The install road: everything a start does once it is sent to an
// installation or to the direct start of the installed game. It picks the
// input method (no window with --install-dir, a window with a dialog tool,
// the text installer in a terminal, else a restart in a terminal emulator),
// then runs attempts: inputs, the disc steps (conversion, checks,
// identification, verification, extraction) unless the folder already holds
// the game data, the program files, and the end (the game, the installed
// launcher, or an exit status).
//
// Everything the road shows goes through the serving `InstallerUi` when a
// window serves, and through standard output and standard error otherwise.
// Every failed step passes through `reportInstallError`: with a window its
// retry question can send the road back to the inputs; without one the run
// ends with "Installation error: " and status 1. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "core/launcher_run.h"
#include "ui/installer_ui.h"

namespace brimel::launcher {

enum class InputMethod {
    NoWindow,        // --install-dir given: disc image from --rom, a chooser or a prompt
    Window,          // the hub when it serves, else the plain installer window
    TextInstaller,   // standard input is a terminal
    TerminalRestart, // none of these: restart in a terminal emulator
};

InputMethod chooseInputMethod(bool installDirGiven, bool dialogToolPresent, bool stdinIsTerminal);

// With a window: its retry question. Without: "Installation error: " and the
// message on standard error, and false.
bool reportInstallError(InstallerUi* ui, const std::string& message);

// On a complete installation: the game's environment for --online and
// --coop-save, with their lines on standard output. An exit status when the
// co-op folder holds no "card0" folder.
std::optional<int> applyDirectPlayEnvironment(const LauncherRun& run);

// The road itself: the direct start when the launcher folder is complete and
// the hub did not hand over an install, else the install road. Returns the
// exit status, or does not return when the game or the installed launcher
// replaces the launcher.
int runRoad(LauncherRun& run);

}  // namespace brimel::launcher
