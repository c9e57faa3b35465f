// The hub window as the code outside ui/ sees it: the installer interface
// plus the hub's own modal questions, the wait for the release check, and a
// way to keep the window alive during long work on the main thread. The hub
// window implements it; the Add to Steam action, the update road and the
// run's hub phase talk to the hub only through it, so their tests can stand
// a scripted hub in its place. Window-free header; main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/background_save.h"
#include "steam/shortcut_choices.h"
#include "ui/installer_ui.h"
#include "update/release_info.h"

namespace brimel::launcher {

class HubUi : public InstallerUi {
public:
    // A modal question over the hub page: 0 for the first button, 1 for the
    // second, -1 when the window was closed. An empty second button text
    // shows one button. `boxes`, when not null, are shown as tick boxes and
    // the player's ticks are written back into them.
    virtual int askWithOptions(const std::string& title, const std::string& message, const std::string& button0,
                               const std::string& button1, bool errorStyle, std::vector<ShortcutChoice>* boxes) = 0;

    int ask(const std::string& title, const std::string& message, const std::string& button0,
            const std::string& button1, bool errorStyle) {
        return askWithOptions(title, message, button0, button1, errorStyle, nullptr);
    }

    // Waits up to `seconds` for the release check that the hub started;
    // true with the release in `out` when the check got an answer.
    virtual bool waitForReleaseInfo(ReleaseInfo& out, float seconds) = 0;

    // Pumps the window's events and draws a frame when one is due; returns
    // at once otherwise. Long work on the main thread calls it often.
    virtual void keepResponsive() = 0;

    // Runs `write` as one of the hub's saves (core/background_save.h), for an
    // action of the hub's run that writes a file the player relies on: the
    // hub draws and answers meanwhile, refuses the actions that leave it, and
    // a close meanwhile says so and closes the hub once the write has ended.
    // Returns the write's outcome once it has ended, or nothing when the hub
    // was closed at once before that (the launcher finishes the write before
    // it ends).
    virtual std::optional<SaveOutcome> saveBesideFrames(SaveWrite write) = 0;
};

}  // namespace brimel::launcher
