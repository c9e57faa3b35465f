// The installer interface: the window through which the install road talks to
// the user while it installs. It asks for the disc image and the installation
// folder, shows progress, offers to go back after a failure, and shows the
// finished installation with the shortcut choices. The hub window and the
// plain installer window implement it; without a window the road reports on
// standard output and never touches it.
//
// The road creates the window, keeps it behind an `InstallerUi` pointer and
// deletes it exactly once, before it starts the game or the installed
// launcher, or returns its exit status. Main thread only; implementations may
// run their own event loops inside any operation. The three fields keep their
// values between attempts: `options` and `applyOptions` are rewritten only
// before `showInstalled`, `note` only through `setNote`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "steam/shortcut_choices.h"

namespace brimel::launcher {

// A chooser that returns a path as text, empty when the user cancelled.
using PathPicker = std::function<std::string()>;

class InstallerUi {
public:
    // Deleting the window closes it and frees everything it holds.
    virtual ~InstallerUi() = default;

    // Asks for the disc image and the installation folder (already resolved
    // into the final installation folder). False when the user gave up.
    virtual bool chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                              std::string& folder) = 0;

    // percent 0..100; any value above 100 shows an indeterminate bar. Called
    // for every extracted file and every few milliseconds while the road
    // waits on the drive, so it returns after at most one frame; the calls
    // are the window's only chance to draw and answer meanwhile.
    virtual void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) = 0;

    // Shows one failure sentence. True sends the road back to chooseInputs.
    virtual bool askRetry(const std::string& message) = 0;

    // Shows the finished installation with `note`; a window that offers the
    // choices as tick boxes sets `applyOptions` when the user confirmed them.
    virtual void showInstalled(const std::string& folder, bool launcherOpensNext) = 0;

    virtual void setNote(const std::string& text) { note = text; }

    std::string note;
    std::vector<ShortcutChoice> options;
    bool applyOptions = false;
};

}  // namespace brimel::launcher
