// The values one run of the launcher shares between its phases: the command
// line, the launcher's own folder and what it holds, and the window that
// serves the install road. Locals of one run, never global; main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/command_line.h"
#include "ui/installer_ui.h"

namespace brimel::launcher {

struct LauncherRun {
    // The command line; the install road overwrites the disc image, the
    // installation folder and the dolphin-tool path with what its inputs give.
    CommandLine line;
    std::filesystem::path launcherPath;    // as executablePath() gave it; may be empty
    std::filesystem::path launcherFolder;  // the package folder of an installation
    bool installed = false;                // the launcher folder holds the game data
    bool complete = false;                 // ... and the game executable
    std::unique_ptr<InstallerUi> ui;       // the window serving the road; null without one
    bool hubServes = false;                // `ui` is the hub
    bool installChoice = false;            // the hub returned its install action
    std::string keptOldFolder;             // the sentence about an old folder a move kept; shown once by the hub
    std::string notice;                    // a sentence the hub shows as it opens; empty for none
};

}  // namespace brimel::launcher
