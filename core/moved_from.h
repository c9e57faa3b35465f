// Removal of the old installation folder after Move Install, and the start
// of the launcher that finishes a move an interruption left half-done.
//
// A copying move leaves its record (core/pending_move.h) on both sides;
// `settleMove` acts on it at every start, and only when the other side holds
// the same record: a record that cannot be confirmed is dropped with a
// sentence on standard error and nothing else changes.
//
// The old folder is first made unable to start the game, then emptied: it is
// renamed out of its place to a hidden folder beside it named after the
// removing process, so that the old place no longer holds a launcher at all;
// where no rename is possible (a drive's root) the programs go first. The
// record and the game data marker go last, so that a removal cut short is
// still recognised, and finished, by the next start, and a launcher that was
// already running from the old folder still finds the record and hands its
// start to the new folder. The old folder is removed only while it is held
// alone (core/install_claim.h). Nothing of the player's is removed: a folder
// that holds anything that is not the installation's stays, one that a game
// or another launcher uses waits for a later start, and one that holds a file
// of the player's (anything the package did not bring, disc/player_files.h)
// that the new folder lacks or holds with other bytes is kept for good, under
// its own name, with a sentence that says which folder holds what. A folder
// kept for good (the player's files, files that are not the game's, a folder
// this user may not remove) ends the move: it is told once, for the window,
// and neither side's record stays to try again.
//
// A removal without a record (the old folder's drive could take none) goes
// by the removal note in the new folder (core/pending_move.h), which the copy
// left or the removal writes before it changes anything, and which says
// where the old folder is renamed to before it is: every start there finishes
// what such a removal left, wherever it was cut short. Where no note can be
// written the old folder is emptied in its place instead.
//
// Main thread; never throws.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

// True when the old folder passes every check and may be removed: it holds
// the game data marker, is not the launcher's own folder, does not hold it
// and does not lie in it (by path or by identity), can be read and holds
// nothing that is not the installation's.
bool mayRemoveMovedInstallation(const std::filesystem::path& oldFolder, const std::filesystem::path& launcherFolder);

// Removes `oldFolder` with everything in it when `mayRemoveMovedInstallation`
// allows it: up to ten tries, 300 ms apart after a failed one (one when the
// failure is one no try can mend), for the launcher restarted with
// --moved-from and no record or note of the move. A folder that stays for
// now (a game or another launcher still uses it, core/install_claim.h, or
// the tries failed) is said in `notice`, for the window. Returns the sentence
// that tells the player the folder was kept for good and why; empty
// otherwise. Both sentences are also said on standard error.
std::string removeMovedInstallation(const std::filesystem::path& oldFolder,
                                    const std::filesystem::path& launcherFolder, std::string* notice = nullptr);

// What a start does after `settleMove`.
struct SettledMove {
    // The new folder's launcher, which the caller starts in place of this one
    // (with the same arguments) so that the game is never played from two
    // folders; empty when none.
    std::filesystem::path handOver;
    // When not empty, this start must not go on here, or not after a failed
    // hand-over: one sentence for standard error.
    std::string refusal;
    // The move named by --moved-from was settled here (or refused): the
    // caller does not remove that folder again.
    bool coversMovedFrom = false;
    // When not empty: the old folder was kept for good, said in one sentence
    // (already on standard error) for the window.
    std::string kept;
    // When not empty, one sentence for the player's window: the old folder
    // stays for now (a game or another launcher still uses it, or it would
    // not go); a later start tries again.
    std::string notice;
};

// Finishes the removal that the note in `launcherFolder` names (a move
// without a record), from wherever it was cut short: the old folder, at its
// own name or renamed away, goes, or is kept for good (back at its own name)
// with a sentence in `kept`; one that is still in use, or that would not go,
// waits for a later start with a sentence in `notice`. The start with
// --moved-from naming that folder (`movedFrom`) waits and tries as
// removeMovedInstallation does. Every start in a complete installation.
SettledMove finishRecordlessRemoval(const std::filesystem::path& launcherFolder,
                                    const std::filesystem::path& movedFrom = {});

// Finishes or undoes the move recorded in `launcherFolder`:
// - in the new folder: removes the old folder, and the record once the old
//   folder is gone. Only the start with --moved-from naming that folder
//   (`movedFrom`) waits for a removal that fails (the tries) and, a few
//   seconds, for the old folder's users to end; any other tries once. A
//   failure is said in one line on standard error.
// - in the old folder, when the copy had landed in the new folder (complete,
//   with the same record): hands the start over;
// - in the old folder otherwise, unless the copying process still runs:
//   removes the partial copy (when it holds the same record) and the record;
// - in the old folder on its way out (renamed by a removal): hands the start
//   over, or refuses it.
SettledMove settleMove(const std::filesystem::path& launcherFolder, const std::string& launcherName,
                       const std::filesystem::path& movedFrom = {});

}  // namespace brimel::launcher
