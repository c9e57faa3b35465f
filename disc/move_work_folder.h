// The hidden folder beside a Move Install target that a copy is made in
// before it is renamed into place, named after the target and the copying
// run: "." + the target's name + ".moving." + the run's name (see
// work_folders.h). A target name near the file system's limit would make
// that name too long, so such a target gets a shorter one instead: "." + the
// start of its name + "~" + 16 hex digits of the SHA-256 of the whole name +
// ".moving." + the run's name, as long as the limit of the target's parent
// folder allows (room is kept for a run name of any size). Every form is
// recognised, the shorter one older launchers made (room for a process id
// alone) too, so that what they left is still found.
//
// Main thread or the move's worker; nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

// The work folder a copy to `target` by the run named `run` is made in.
std::filesystem::path moveWorkFolder(const std::filesystem::path& target, const std::string& run);

// The name prefixes (everything but the run's name) of work folders of
// `target`: the one moveWorkFolder uses first, then the forms older
// launchers used where they differ (the shorter one, the long one). `nameLimit` is the longest name the parent folder takes.
std::vector<std::string> moveWorkPrefixes(const std::string& targetName, long nameLimit);

// Whether `folder` is a work folder for `target` that a finished run left
// (beside the target, either form, see isLeftWorkFolder).
bool isLeftMoveWorkFolder(const std::filesystem::path& folder, const std::filesystem::path& target);

// Removes the work folders for `target` that finished runs left beside it.
void removeLeftMoveWorkFolders(const std::filesystem::path& target);

}  // namespace brimel::launcher
