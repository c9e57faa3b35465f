// The hidden folder beside a Move Install target that a copy is made in
// before it is renamed into place, named after the target and the copying
// process: "." + the target's name + ".moving." + process id. A target name
// near the file system's limit would make that name too long, so such a
// target gets a shorter one instead: "." + the start of its name + "~" +
// 16 hex digits of the SHA-256 of the whole name + ".moving." + process id,
// as long as the limit of the target's parent folder allows (room is kept
// for a process id of any size). Both forms are recognised, so that what
// older launchers left is still found.
//
// Main thread or the move's worker; nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

// The work folder a copy to `target` by process `pid` is made in.
std::filesystem::path moveWorkFolder(const std::filesystem::path& target, std::int64_t pid);

// The name prefixes (everything but the process id) of work folders of
// `target`: the one moveWorkFolder uses first, then the older long form when
// it differs. `nameLimit` is the longest name the parent folder takes.
std::vector<std::string> moveWorkPrefixes(const std::string& targetName, long nameLimit);

// Whether `folder` is a work folder for `target` that a finished run left
// (beside the target, either form, see isLeftWorkFolder).
bool isLeftMoveWorkFolder(const std::filesystem::path& folder, const std::filesystem::path& target);

// Removes the work folders for `target` that finished runs left beside it.
void removeLeftMoveWorkFolders(const std::filesystem::path& target);

}  // namespace brimel::launcher
