// Move Install without the window: which folder a chosen folder turns into
// (`checkMoveTarget`), the move itself on a worker thread (`runMoveJob`,
// reporting only through its `MoveJob`), and what follows a finished move
// (`finishMove`: the shortcuts follow and the launcher to restart).
//
// The move never loses files. It renames the installation when it can; when
// the rename fails for any reason but a target that is no longer empty
// (another file system, a drive's root, a refused rename), it copies. A copy
// to a missing folder is made in a hidden folder beside it, named after the
// copying process (disc/move_work_folder.h), and renamed into place, unless
// the drive loses a renamed folder's contents (the user-space FAT driver):
// there, as in an existing empty folder, the copy is made in the target
// itself. A copy counts as done only once the drive gives it back whole at
// the target, every entry listed by the drive and every file opened and
// read to its end (compared byte for byte with a source left unchanged), not
// by names the kernel may still hold from before a rename; before that the
// shortcuts are not moved. Before anything is
// copied the target drive is probed (core/drive_check.h): one the game could
// not run from is refused with its reason, and on one that keeps no
// permission bits the copy takes what the drive gives. Either way the game data marker is copied
// last, after the rest is flushed to the device, so the target holds a
// complete installation or none. Before a copy the job records the move in
// the installation (core/pending_move.h), so that the next start of the
// launcher in either folder can finish or undo it after a kill
// (core/moved_from.h). The target is checked again when the move starts. On
// failure the job removes only what it made (its copy, the parent folders it
// created, the record), never a folder the user had, and leaves the rest of
// the source alone.
//
// `state` and `progress` are written only by the worker (after the tab's
// store of kMoveRunning) and may be read each frame without a lock; `copied`
// is written before `state` becomes kMoveDone, `error` under `mutex` together
// with the store of kMoveFailed. While `state` is kMoveRunning the hub must
// not be left or closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/hub_types.h"

namespace brimel::launcher {

enum MoveState : std::int32_t {
    kMoveMade = 0,
    kMoveRunning = 1,  // set by the tab right before the worker starts
    kMoveDone = 2,
    kMoveFailed = 3,
};

struct MoveJob {
    std::atomic<std::int32_t> state{kMoveMade};
    std::atomic<float> progress{0.0f};  // share of entries copied; 1 after a rename
    std::mutex mutex;                   // guards `error`
    std::string error;
    bool copied = false;  // the tree was copied and the old folder still exists
};

// Turns the folder the user chose into the folder to move to. False with one
// sentence in `error` when it cannot be used. A missing folder is accepted as
// it is, an empty one is used itself, any other gets a "Project Quillfen"
// subfolder. A folder that is the installation or lies inside it, by
// its path or by identity (device and inode: a folder of the installation
// met anywhere on its path, as through a bind mount of one), is refused, and so is one whose path the desktop, menu and Steam
// shortcuts could not hold (steam/desktop_entry.h). Main thread; a file-system failure other than a missing file
// throws std::filesystem::filesystem_error, as the installation checks do.
bool checkMoveTarget(const HubOptions& options, const std::string& chosen, std::string& target, std::string& error);

// The worker's body: moves `source` to `target`, then sets `state` to
// kMoveDone or kMoveFailed. Setting TARVEX_LAUNCHER_TEST_MOVE_EXDEV makes
// the first rename report another file system, so tests reach the copy on
// one file system.
void runMoveJob(std::shared_ptr<MoveJob> job, std::filesystem::path source, std::filesystem::path target);

// The copy that `runMoveJob` falls back to when the rename fails, alone:
// without the target checks, which a bind mount made after them could still
// defeat. It never takes along the folder it copies into, wherever the source
// holds it. Sets `state` to kMoveDone or kMoveFailed as `runMoveJob` does.
void copyMoveTree(MoveJob& job, const std::filesystem::path& source, const std::filesystem::path& target);

// The launcher to start after a finished move, with its arguments.
struct MoveRestart {
    std::filesystem::path launcher;  // target / the launcher's file name
    std::vector<std::string> args;   // "--moved-from" and the old folder after a copy; none after a rename
};

// Main thread, once the job is kMoveDone: points the desktop and menu
// shortcuts of the old launcher at the new one (failures are only printed)
// and says which launcher to start.
MoveRestart finishMove(const HubOptions& options, const MoveJob& job, const std::filesystem::path& target);

}  // namespace brimel::launcher
