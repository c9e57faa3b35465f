// The launcher's two windows as start-up and the install road reach them:
// the hub (opened on a hub start, carrying out its own actions until it hands
// the run over) and the plain installer window. This is the one place where
// the windows plug into the run.
//
// This build has no windows: opening either fails with one reason, so a hub
// start goes on as any other start (the direct start of a complete
// installation, else the install road) and the window input method ends with
// "Could not open the installer: ". Main thread only.
#pragma once

#include <memory>
#include <string>

#include "core/launcher_run.h"
#include "ui/installer_ui.h"

namespace brimel::launcher {

// Thrown by a window when a test run ends inside it (a snapshot was taken):
// the run unwinds, closing the window on its way, and `main` returns
// `status`. Not a failure, so not a std::exception.
struct WindowRunEnd {
    int status = 0;
};

enum class HubOutcome {
    NotOpened,   // `error` says why; the run goes on as any other start
    Ended,       // the run ends in the hub with `status`
    HandedOver,  // play, play online or install: `run.ui` holds the hub for the road
};

// The hub phase of a hub start: opens the hub, asks the shortcut question
// once, and runs its loop.
HubOutcome runHub(LauncherRun& run, int& status, std::string& error);

// The plain installer window, opened; null with `error` when it cannot open.
std::unique_ptr<InstallerUi> openInstallerWindow(std::string& error);

// What the run does after the serving window's chooseInputs gave up: the
// hub's hand-over to play or update; the exit status of the run.
int endAfterInputsAbandoned(LauncherRun& run);

}  // namespace brimel::launcher
