// Removal of the old installation folder after Move Install, and the start
// of the launcher that finishes a move an interruption left half-done.
//
// The launcher restarted in the new folder gets the old one with
// --moved-from and deletes it, but only when it is this game's installation,
// is not the launcher's own folder, and holds nothing of the user's (work
// folders that ended launcher runs left do not count: they are removed
// first). Whenever one of these checks cannot be made (the folder cannot be
// read, the comparison with the launcher's folder fails), the folder is left
// alone. The game data marker goes last, so that a removal cut short is
// still recognised, and finished, by the next start.
//
// A copying move leaves its record (core/pending_move.h) in both folders;
// `settleMove` acts on it at every start. Reports nothing and never throws;
// main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

// True when the old folder passes every check and may be removed.
bool mayRemoveMovedInstallation(const std::filesystem::path& oldFolder, const std::filesystem::path& launcherFolder);

// Removes `oldFolder` with everything in it when `mayRemoveMovedInstallation`
// allows it: up to ten tries, 300 ms apart after a failed one.
void removeMovedInstallation(const std::filesystem::path& oldFolder, const std::filesystem::path& launcherFolder);

// Finishes or undoes the move recorded in `launcherFolder`:
// - in the new folder: removes the old folder, and the record once the old
//   folder is gone;
// - in the old folder, when the copy had landed in the new folder (complete,
//   with the same record): returns the new folder's launcher, which the
//   caller starts in its place so that the game is never played from two
//   folders;
// - in the old folder otherwise, unless the copying process still runs:
//   removes the partial copy and the record.
// Returns an empty path except in the second case.
std::filesystem::path settleMove(const std::filesystem::path& launcherFolder, const std::string& launcherName);

}  // namespace brimel::launcher
