// The plain installer window: a small fixed-layout window that serves the
// install road when the hub does not. It asks for the disc image and the
// installation folder through the pickers the road hands in (and checks the
// folder with `resolveInstallFolder`), shows the road's progress as a status
// line and a bar, and shows the retry question and the finished installation
// in SDL message boxes. It offers no shortcut choices: `options` is never
// shown and `applyOptions` stays false.
//
// Drawn with SDL's 2D renderer only, on a 760 x 430 logical canvas that SDL
// scales to the window (mouse events arrive in the same logical pixels), with
// the built-in 5x7 font of ui/pixel_font.h. Drawing is throttled to one frame
// every 33 ms however often the road reports, and an idle window sleeps in
// SDL's event wait. The window is created by `open`, and closed (renderer,
// window, then SDL's video subsystem) by the destructor. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/installer_ui.h"

namespace brimel::launcher {

class InstallerWindow : public InstallerUi {
public:
    InstallerWindow();
    ~InstallerWindow() override;
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    // Creates the window at the launcher's UI scale and draws the first frame.
    // False with SDL's own error text when the window cannot be made.
    bool open(std::string& error);

    bool chooseInputs(const PathPicker& pickImage, const PathPicker& pickFolder, std::string& image,
                      std::string& folder) override;
    void progress(std::uint32_t percent, const std::string& detail, const std::string& stage) override;
    bool askRetry(const std::string& message) override;
    void showInstalled(const std::string& folder, bool launcherOpensNext) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The status line `progress` shows: the stage, " (N%)" or "...", and the
// detail after ": ", cut from the front to what fits the line. A detail that
// begins with the stage's own words only repeats it and is left out.
std::string installerProgressLine(std::uint32_t percent, const std::string& detail, const std::string& stage);

// The text of the finished-installation box.
std::string installedMessage(const std::string& folder, const std::string& note, bool launcherOpensNext);

}  // namespace brimel::launcher
