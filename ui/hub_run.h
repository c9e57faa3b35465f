// The hub phase of a start, apart from the window: what the hub is opened
// with, the shortcut question at start, and the loop that carries out the
// hub's actions (Add to Steam, update, close) until one hands the run over to
// the direct start or the install road (play, play online, install).
//
// The loop talks to the hub only through `HubChooser`, which the hub window
// implements, so tests can stand a scripted hub in its place. Main thread
// only. The game's environment is set here, with setEnv, only after the loop
// returned play or play online.
#pragma once

#include <memory>

#include "core/launcher_run.h"
#include "core/launcher_windows.h"
#include "ui/hub_types.h"
#include "ui/hub_ui.h"

namespace brimel::launcher {

class HubChooser : public HubUi {
public:
    // Runs the hub until the player picks an action; action 0 when closed.
    virtual HubChoice waitForChoice() = 0;
    // The hub shown again from chooseInputs chose play (its environment is
    // set) or Update.
    virtual bool playedFromHub() const = 0;
    virtual bool updateRequested() const = 0;
};

// The options the hub opens with for this run.
HubOptions hubOptionsFor(const LauncherRun& run);

// After the hub opened: the sentence about an old folder a move kept (when
// the run has one), the shortcut question (on a complete installation that
// never answered it), then the loop. Ended: `status` is the run's exit
// status and the hub is gone. HandedOver: `run.ui` holds the hub.
HubOutcome runHubLoop(LauncherRun& run, std::unique_ptr<HubChooser> hub, int& status);

}  // namespace brimel::launcher
