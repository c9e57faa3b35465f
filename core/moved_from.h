// Removal of the old installation folder after Move Install: the launcher
// restarted in the new folder gets the old one with --moved-from and deletes
// it, but only when it is this game's installation, is not the launcher's own
// folder, and holds nothing of the user's. Whenever one of these checks
// cannot be made (the folder cannot be read, the comparison with the
// launcher's folder fails), the folder is left alone. Reports nothing and
// never throws; main thread only.
#pragma once

#include <filesystem>

namespace brimel::launcher {

// True when the old folder passes every check and may be removed.
bool mayRemoveMovedInstallation(const std::filesystem::path& oldFolder, const std::filesystem::path& launcherFolder);

// Removes `oldFolder` with everything in it when `mayRemoveMovedInstallation`
// allows it: up to ten tries, 300 ms apart after a failed one.
void removeMovedInstallation(const std::filesystem::path& oldFolder, const std::filesystem::path& launcherFolder);

}  // namespace brimel::launcher
