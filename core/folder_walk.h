// Walking a folder tree with each folder known by its identity (device and
// inode), not by its path: a folder reached through a bind mount, or any
// other second path, is the same folder. The walk lists in the listing's
// order, never follows a symbolic link, and lets its caller leave a folder
// out with everything in it, so that a copy can pass over its own
// destination and a search can stop at a loop. `liesInTree` answers whether
// a path leads into a tree whatever way it reaches it. Plain file-system
// calls; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <system_error>

namespace brimel::launcher {

struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity& other) const { return device == other.device && inode == other.inode; }
};

// The identity of the folder at `path`, following a symbolic link; false
// when it cannot be looked at or is no folder.
bool folderIdentity(const std::filesystem::path& path, FolderIdentity& identity);

enum class WalkStep {
    Go,        // go on, into this entry when it is a folder
    LeaveOut,  // do not go into this folder
    Stop,      // end the walk here
};

// Calls `visit` with each entry under `root` (not `root` itself), folders
// before what they hold. `folder` is the identity of an entry that is a
// folder itself (not a link to one), null for any other entry or a folder
// that could not be looked at. Returns the error that broke off the listing,
// or, with `skipUnreadable`, none: a folder that may not be opened is passed
// over and any other failure just ends the walk.
using WalkVisit = std::function<WalkStep(const std::filesystem::directory_entry& entry, const FolderIdentity* folder)>;
std::error_code walkTree(const std::filesystem::path& root, bool skipUnreadable, const WalkVisit& visit);

// Whether `path` is `root`, or lies inside it, by the identity of the
// nearest of its folders that exists and of every folder above that: one of
// them being any folder of the tree under `root` is enough, whichever way
// `path` reaches it. Folders of the tree that cannot be read are not looked
// into; a loop of bind mounts in the tree is walked once.
bool liesInTree(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace brimel::launcher
