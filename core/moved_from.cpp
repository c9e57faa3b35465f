#include "core/moved_from.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include "core/atomic_file.h"
#include "core/folder_walk.h"
#include "core/folders.h"
#include "core/install_claim.h"
#include "core/pending_move.h"
#include "core/same_folder.h"
#include "disc/install_folder.h"
#include "disc/move_work_folder.h"
#include "disc/player_files.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr int kRemoveTries = 10;
constexpr long kRetryPauseMs = 300;
constexpr std::size_t kForeignLimit = 3;
constexpr long kNanosPerMilli = 1000000;
constexpr const char* kAssetsFolder = "assets";
constexpr const char* kMarkerName = ".brimel-assets";
// How long the restart after a move waits for the old folder's last users
// (the launcher that made the move, a game that is closing) to let it go.
constexpr std::chrono::milliseconds kInUseWait{5000};
constexpr const char* kRemovingInfix = ".removing.";
constexpr const char* kMovingInfix = ".moving.";
// What starts the game from a folder, in both package layouts.
constexpr const char* kPrograms[] = {"tarvex-launcher", "tarvex", "tarvex-launcher.real", "tarvex.real"};

// A pause that a signal does not cut short.
void pauseMilliseconds(long ms) {
    timespec wanted{ms / 1000, (ms % 1000) * kNanosPerMilli};
    timespec left{};
    while (::nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}

// Every entry of the folder can be listed. listForeignEntries treats an
// unreadable folder as empty, which must not pass for "nothing foreign".
bool folderIsReadable(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    }
    return !ec;
}

bool isPresent(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool isMissing(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

bool isEmptyFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec)) && fs::is_empty(p, ec) && !ec;
}

bool sameFolder(const fs::path& a, const fs::path& b) { return isSameFolder(a, b); }

// The folder's path without "." or ".." parts or a separator at its end, so
// that its last part is its name.
fs::path cleanPath(const fs::path& p) {
    fs::path clean = p.lexically_normal();
    if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
    return clean;
}

bool samePath(const fs::path& a, const fs::path& b) { return cleanPath(a) == cleanPath(b); }

bool hasMarker(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / kAssetsFolder / kMarkerName, ec) && !ec;
}

bool isComplete(const fs::path& folder) {
    try {
        return isGameDataInstalled(folder) && isCompleteInstallation(folder);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// The start of the name of the hidden folder a removal renames `oldFolder`
// to; the removing process's id follows it.
std::string removingPrefix(const fs::path& oldFolder) { return "." + cleanPath(oldFolder).filename().string() + kRemovingInfix; }

// Removes every entry of `folder` but those named in `keep`; a missing folder
// has nothing to remove.
void removeAllBut(const fs::path& folder, const std::set<std::string>& keep, std::error_code& ec) {
    if (isMissing(folder)) return;
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!keep.count(it->path().filename().string())) entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
        if (!ec) fs::remove_all(entry, ec);
    }
}

// Empties `folder` and removes it: the programs first, so that nothing can be
// started from it any more, the game data marker and then the record last.
// A drive's root that is left empty counts as removed.
void removeFolder(const fs::path& folder, std::error_code& ec) {
    for (const char* program : kPrograms) {
        fs::remove(folder / program, ec);
        if (ec) return;
    }
    removeAllBut(folder, {kAssetsFolder, kPendingMoveFile}, ec);
    if (!ec) removeAllBut(folder / kAssetsFolder, {kMarkerName}, ec);
    if (!ec) fs::remove(folder / kAssetsFolder / kMarkerName, ec);
    if (!ec) fs::remove(folder / kAssetsFolder, ec);
    if (!ec) fs::remove(folder / kPendingMoveFile, ec);
    if (!ec) (void)flushFolder(folder);  // undone by a power cut: as a kill just before
    if (!ec && !fs::remove(folder, ec) && ec && isEmptyFolder(folder)) ec.clear();
}

// A failure that no later try by this user can mend: a folder the user may
// not change. (A read-only drive may be made writable again, and a file made
// immutable may be freed: those are tried again by a later start.)
bool isLasting(const std::error_code& ec) { return ec == std::errc::permission_denied; }

std::error_code accessError(const fs::path& folder, int mode) {
    if (::access(folder.c_str(), mode) == 0) return {};
    return {errno, std::generic_category()};
}

// What keeps this user from ever removing `folder`, found before anything is
// removed so that no half-removed installation stays: the folder that holds
// it, or a folder in it, that the user may not change. A drive's root needs
// only to be emptied. Empty when nothing lasting stands in the way.
std::error_code lastingObstacle(const fs::path& folder) {
    const fs::path clean = cleanPath(folder);
    struct stat self {}, parent {};
    if (::lstat(clean.c_str(), &self) != 0) return {};
    const bool driveRoot =
        !clean.has_parent_path() || ::stat(clean.parent_path().c_str(), &parent) != 0 || parent.st_dev != self.st_dev;
    if (!driveRoot) {
        std::error_code ec = accessError(clean.parent_path(), W_OK | X_OK);
        if (isLasting(ec)) return ec;
        // A folder that holds others' folders (the sticky bit, as /tmp has)
        // lets only their owners remove them.
        if ((parent.st_mode & S_ISVTX) != 0 && ::geteuid() != 0 && self.st_uid != ::geteuid() &&
            parent.st_uid != ::geteuid())
            return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec = accessError(clean, R_OK | W_OK | X_OK);
    if (isLasting(ec)) return ec;
    std::error_code walk;
    fs::recursive_directory_iterator it(clean, fs::directory_options::none, walk);
    for (; !walk && it != fs::recursive_directory_iterator(); it.increment(walk)) {
        std::error_code typeError;
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        ec = accessError(it->path(), R_OK | W_OK | X_OK);
        if (isLasting(ec)) return ec;
    }
    return {};
}

// Moves the old folder out of its place in one step, when it can be renamed,
// to a hidden folder beside it named after this process; returns where it
// is now. With `note` (a removal that has no record) the rename is made only
// once the note in `noteIn` says where the old folder goes: a hidden copy of
// the whole game that no start could find would fill the drive for good.
// Without the note the folder is emptied where it is, which a player can see.
fs::path moveOutOfPlace(const fs::path& oldFolder, RemovalNote* note = nullptr, const fs::path& noteIn = {}) {
    const fs::path clean = cleanPath(oldFolder);
    if (!clean.has_filename() || !clean.has_parent_path()) return clean;
    const fs::path away = clean.parent_path() / (removingPrefix(clean) + ownRunName());
    if (note != nullptr) {
        note->away = away;
        std::string error;
        if (!writeRemovalNote(noteIn, *note, error)) return clean;
    }
    // A failed rename leaves the note naming a hidden folder that does not
    // exist: the next start goes on from the old folder, which it still finds.
    if (::rename(clean.c_str(), away.c_str()) != 0) return clean;
    // A power cut that undoes this leaves what a kill just before it leaves.
    (void)flushFolder(clean.parent_path());
    return away;
}

// How a removal ended.
enum class Removal { Done, TryLater, Never };

// `tries` tries, 300 ms apart, of removing `oldFolder` (which, renamed out of
// its place first, may end elsewhere: `place` says where); a failure no try
// can mend ends them at once. `ec` holds the last failure.
Removal removeWithTries(const fs::path& oldFolder, int tries, fs::path& place, std::error_code& ec,
                        RemovalNote* note = nullptr, const fs::path& noteIn = {}) {
    place = cleanPath(oldFolder);
    for (int attempt = 0; attempt < tries; ++attempt) {
        ec.clear();
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(place, statusError);
        if (status.type() == fs::file_type::not_found) return Removal::Done;
        if (statusError) break;
        if (place == cleanPath(oldFolder)) place = moveOutOfPlace(oldFolder, note, noteIn);
        removeFolder(place, ec);
        if (!ec) return Removal::Done;
        if (isLasting(ec)) return Removal::Never;
        if (tries > 1) pauseMilliseconds(kRetryPauseMs);
    }
    return Removal::TryLater;
}

// The folder that was kept, back under its own name `old` when a removal had
// renamed it away and that name is free, so that the player finds it where
// the game was and no hidden copy stays. Returns where it is now.
fs::path putBack(const fs::path& folder, const fs::path& old) {
    if (folder == old || !isMissing(old) || ::rename(folder.c_str(), old.c_str()) != 0) return folder;
    (void)flushFolder(old.parent_path());  // undone by a power cut: as a kill just before
    return old;
}

// Says `sentence` on standard error and returns it for the window.
std::string say(const std::string& sentence) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return sentence;
}

// The player's files keep the folder for good: put back, and said. Files
// that are not the game's (`foreign`) are named beside them, and the player
// is not told to copy those into the game's folder.
std::string keptForPlayer(const fs::path& folder, const fs::path& old, const fs::path& newFolder,
                          const std::vector<std::string>& names, const std::vector<std::string>& foreign) {
    const fs::path now = putBack(folder, old);
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(name == "." ? "files that could not be read" : name);
    const std::string lacked = "The old folder " + now.string() + " was kept because it holds " +
                               quotedNameList(shown, shown.size()) + ", which the new folder " + newFolder.string() +
                               " lacks or holds in another version";
    if (foreign.empty())
        return say(lacked + ": copy what you need from the old folder into the new one, then delete the old one.");
    return say(lacked + ", and also files that aren't Project Quillfen's (" + quotedNameList(foreign, foreign.size()) +
               "): copy what you need of the game's files into the new folder, and the old folder is then yours to "
               "sort out and delete.");
}

// Files that are not the game's keep the folder for good, untouched.
std::string keptForOthers(const fs::path& folder, const fs::path& newFolder, const std::vector<std::string>& names) {
    return say("The old folder " + folder.string() + " was kept because it also holds " +
               (names.empty() ? std::string("files that could not be read")
                              : "files that aren't Project Quillfen's (" + quotedNameList(names, names.size()) + ")") +
               ": Project Quillfen with your saves and settings is now in " + newFolder.string() +
               ", and the old folder is yours to sort out and delete.");
}

// A removal that this user can never make: said once, with the folder's owner.
std::string keptFor(const fs::path& folder, const fs::path& newFolder, const std::error_code& ec) {
    struct stat info {};
    std::string owner;
    if (::stat(folder.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
        const passwd* entry = ::getpwuid(info.st_uid);
        owner = entry != nullptr ? entry->pw_name : "user " + std::to_string(info.st_uid);
    }
    return say("The old folder " + folder.string() + " could not be removed (" + ec.message() +
               ") and the launcher will not try again: Project Quillfen now runs from " + newFolder.string() +
               (owner.empty() ? ", so delete the old folder yourself once you can."
                              : ", and the old folder can be deleted by its owner, " + owner + "."));
}

std::string sayNotRemoved(const fs::path& oldFolder, const std::error_code& ec) {
    return say("The old folder " + oldFolder.string() + " could not be removed (" + ec.message() +
               "); the next start tries again.");
}

// The old folder is left to a later start because a game or another launcher
// uses it.
std::string sayInUse(const fs::path& oldFolder) {
    return say("The old folder " + oldFolder.string() +
               " is still in use by the game or another launcher window, so it was kept: it is removed the next "
               "time you start Project Quillfen.");
}

// Why `folder` (the old installation, at its own name or on its way out)
// stays for good, said for the window; empty when it may go. Checked before
// anything of it is removed.
std::string whyKept(const fs::path& folder, const fs::path& old, const fs::path& newFolder, std::int64_t copyStarted) {
    if (!folderIsReadable(folder)) return keptForOthers(folder, newFolder, {});
    // The player's files are looked for whatever else the folder holds: a
    // sentence about the other files alone would send the player to the new
    // folder while a newer save is only in the old one.
    const std::vector<std::string> foreign = listForeignEntries(folder, kForeignLimit);
    const std::vector<std::string> differing = playerFilesMissingIn(folder, newFolder, kForeignLimit, copyStarted);
    if (!differing.empty()) return keptForPlayer(folder, old, newFolder, differing, foreign);
    if (!foreign.empty()) return keptForOthers(putBack(folder, old), newFolder, foreign);
    const std::error_code obstacle = lastingObstacle(folder);
    if (obstacle) return keptFor(putBack(folder, old), newFolder, obstacle);
    return {};
}

// The removal without a record of the old folder that `note` in `newFolder`
// names, from `place`, where the folder is now (its own name, or where a
// removal renamed it to). The note goes once nothing is left to do.
SettledMove removeNoted(const fs::path& newFolder, RemovalNote note, const fs::path& place, int tries,
                        std::chrono::milliseconds wait) {
    SettledMove told;
    const fs::path old = cleanPath(note.old);
    SoleClaim claim;
    if (!claim.take(place, wait)) {
        told.notice = sayInUse(old);
        return told;
    }
    // An update or install killed in the old folder must not keep it forever.
    removeLeftWorkFolders(place);
    // Not (or no longer) an installation at its own name: nothing of the move's.
    if (place == old && !hasMarker(place)) {
        removeRemovalNote(newFolder);
        return told;
    }
    told.kept = whyKept(place, old, newFolder, note.started);
    if (!told.kept.empty()) {
        removeRemovalNote(newFolder);
        return told;
    }
    fs::path now;
    std::error_code ec;
    switch (removeWithTries(place, tries, now, ec, place == old ? &note : nullptr, newFolder)) {
        case Removal::Done:
            removeRemovalNote(newFolder);
            break;
        case Removal::Never:
            told.kept = keptFor(putBack(now, old), newFolder, ec);
            removeRemovalNote(newFolder);
            break;
        case Removal::TryLater:
            told.notice = sayNotRemoved(old, ec);
            break;
    }
    return told;
}

// Where the old folder a note names is now: renamed to the note's hidden
// folder, or still at its own name, known by its identity; empty when it is
// gone (or another folder took its name).
fs::path whereNotedFolderIs(const RemovalNote& note) {
    const fs::path old = cleanPath(note.old);
    const std::string prefix = removingPrefix(old);
    for (const fs::path& place : {note.away, old}) {
        if (place.empty()) continue;
        if (place != old && (place.parent_path() != old.parent_path() ||
                             place.filename().string().compare(0, prefix.size(), prefix) != 0))
            continue;
        struct stat info {};
        if (::lstat(place.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
            hasIdentity(place, static_cast<dev_t>(note.device), static_cast<ino_t>(note.inode)))
            return place;
    }
    return {};
}

void dropRecord(const fs::path& folder, const std::string& why) {
    std::fprintf(stderr, "The Move Install record in %s was removed without acting on it: %s.\n",
                 folder.string().c_str(), why.c_str());
    removeOldSideRecord(folder, folder);
}

// The hidden folders a removal of `oldFolder` renamed it to, that still hold
// the record of `move` or are all but empty; `running` tells whether any of
// them belongs to a removal that still runs.
std::vector<fs::path> foldersOnTheirWayOut(const PendingMove& move, bool& running) {
    running = false;
    std::vector<fs::path> found;
    const fs::path old = cleanPath(move.from);
    const std::string prefix = removingPrefix(old);
    std::error_code ec;
    fs::directory_iterator it(old.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        PendingMove there;
        const bool holdsRecord = readOldSideRecord(it->path(), old, there) && sameMove(there, move);
        if (!holdsRecord && !isPresent(it->path() / kPendingMoveFile)) {
            // A removal past its record leaves at most empty folders.
            ::rmdir((it->path() / kAssetsFolder).c_str());
            ::rmdir(it->path().c_str());
            continue;
        }
        if (!holdsRecord) continue;
        if (isLeftWorkFolder(it->path(), prefix)) found.push_back(it->path());
        else running = true;
    }
    return found;
}

// The copy's start, by the old drive's own clock too where the old side's
// record lies in the old folder: it was written before anything was copied.
std::int64_t copyStartOf(const PendingMove& move, const fs::path& folder) {
    struct stat info {};
    if (move.started > 0 && ::stat((folder / kPendingMoveFile).c_str(), &info) == 0)
        return std::min<std::int64_t>(move.started, info.st_ctim.tv_sec);
    return move.started;
}

// In the new folder: the old folder is removed once it is confirmed as the
// one this record was made with. What keeps it for good is told once, and
// the move's records go with it.
SettledMove settleInNewFolder(const fs::path& launcherFolder, const PendingMove& move, const fs::path& movedFrom) {
    SettledMove settled;
    const fs::path old = cleanPath(move.from);
    settled.coversMovedFrom = !movedFrom.empty() && samePath(absolutePathOf(movedFrom), old);
    const std::chrono::milliseconds wait = settled.coversMovedFrom ? kInUseWait : std::chrono::milliseconds(0);
    auto keptForGood = [&](const fs::path& place, const std::string& sentence) {
        settled.kept = sentence;
        removeOldSideRecord(place, old);
        removePendingMove(old);
        removePendingMove(launcherFolder);
        return settled;
    };
    bool running = false;
    for (const fs::path& away : foldersOnTheirWayOut(move, running)) {
        SoleClaim claim;
        if (!claim.take(away, wait)) {
            settled.notice = sayInUse(old);
            return settled;
        }
        const std::string kept = whyKept(away, old, launcherFolder, copyStartOf(move, away));
        if (!kept.empty()) return keptForGood(away, kept);
        std::error_code ec;
        removeFolder(away, ec);
        if (ec && isLasting(ec)) return keptForGood(away, keptFor(putBack(away, old), launcherFolder, ec));
        if (ec) {
            settled.notice = sayNotRemoved(old, ec);
            return settled;
        }
    }
    if (isPresent(old) && !isEmptyFolder(old)) {
        PendingMove there;
        if (!readOldSideRecord(old, old, there) || !sameMove(there, move)) {
            dropRecord(launcherFolder, "the folder it names as the old one (" + old.string() +
                                           ") does not hold the same record");
            settled.kept = say("The old folder " + old.string() + " was kept because it no longer holds the record "
                               "of the move to " + launcherFolder.string() +
                               ", so it may be another copy of the game: delete it yourself if you no longer need "
                               "it.");
            return settled;
        }
        if (sameFolder(old, launcherFolder) || liesInTree(old, launcherFolder)) return settled;
        // Held until the folder is gone: no game or launcher starts there meanwhile.
        SoleClaim claim;
        if (!claim.take(old, wait)) {
            settled.notice = sayInUse(old);
            return settled;
        }
        // An update or install killed in the old folder must not keep it forever.
        removeLeftWorkFolders(old);
        const std::string kept = whyKept(old, old, launcherFolder, copyStartOf(move, old));
        if (!kept.empty()) return keptForGood(old, kept);
        // Only the restart that Move Install made waits for a folder that
        // cannot be removed at once; other starts must not be held up by it.
        fs::path now;
        std::error_code ec;
        switch (removeWithTries(old, settled.coversMovedFrom ? kRemoveTries : 1, now, ec)) {
            case Removal::Done:
                break;
            case Removal::Never:
                return keptForGood(now, keptFor(putBack(now, old), launcherFolder, ec));
            case Removal::TryLater:
                settled.notice = sayNotRemoved(old, ec);
                return settled;
        }
    }
    if (isEmptyFolder(old)) ::rmdir(old.c_str());
    if (!isMissing(old) && !isEmptyFolder(old)) return settled;
    if (!foldersOnTheirWayOut(move, running).empty() || running) return settled;
    removeOldSideRecord(old, old);
    removePendingMove(launcherFolder);
    return settled;
}

// The copy was renamed into place (or, made in place, got its marker last):
// the new folder is complete and carries the same record.
bool moveLanded(const PendingMove& move) {
    PendingMove there;
    return readPendingMove(move.to, there) && sameMove(there, move) && isComplete(move.to);
}

// A folder a killed copy made holds nothing but, perhaps, a record cut short.
bool holdsOnlyUnfinishedRecord(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != std::string(kPendingMoveFile) + ".part") return false;
    }
    return !ec;
}

// What a killed copy left, when it holds the same record: its hidden folder
// beside the target, or, for a copy made in an existing folder, the entries
// it put there (named like the old folder's own; the folder itself and
// anything else stay).
// False when the folder the record names holds something that does not
// confirm it; nothing is removed then.
bool removePartialCopy(const PendingMove& move, const fs::path& launcherFolder) {
    if (isMissing(move.work)) return true;
    PendingMove there;
    const bool confirmed = readPendingMove(move.work, there) && sameMove(there, move);
    if (move.work != move.to) {
        if (!isLeftMoveWorkFolder(move.work, move.to)) return false;
        if (!confirmed && !holdsOnlyUnfinishedRecord(move.work)) return false;
        removeQuietly(move.work);
        return true;
    }
    if (!confirmed) {
        if (!holdsOnlyUnfinishedRecord(move.to)) return false;
        removeUnfinishedPendingMove(move.to);
        return true;
    }
    std::error_code ec;
    if (isPresent(move.to / kAssetsFolder / kMarkerName)) return false;
    std::set<std::string> own;
    fs::directory_iterator it(launcherFolder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) own.insert(it->path().filename().string());
    if (ec) return false;
    own.erase(kPendingMoveFile);
    for (const std::string& name : own) {
        if (isPresent(move.to / name)) removeQuietly(move.to / name);
    }
    removePendingMove(move.to);
    removeUnfinishedPendingMove(move.to);
    return true;
}

// A launcher running from the old folder after a removal renamed it.
bool isOnItsWayOut(const fs::path& launcherFolder, const PendingMove& move) {
    const fs::path here = cleanPath(launcherFolder), old = cleanPath(move.from);
    const std::string name = here.filename().string(), prefix = removingPrefix(old);
    return here.parent_path() == old.parent_path() && name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool mayRemoveMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder) {
    if (!hasMarker(oldFolder)) return false;
    // The comparison counts only when both folders can be looked at; one that
    // cannot be is treated as the same folder.
    std::error_code ec;
    if (!fs::exists(fs::status(launcherFolder, ec)) || ec) return false;
    const bool same = fs::equivalent(oldFolder, launcherFolder, ec) || sameFolder(oldFolder, launcherFolder);
    // Either holding the other, a removal would take the player's files or
    // the running installation along: Move never leaves them so.
    if (same || ec || liesInTree(oldFolder, launcherFolder) || liesInTree(launcherFolder, oldFolder)) return false;
    if (!folderIsReadable(oldFolder)) return false;
    return listForeignEntries(oldFolder, kForeignLimit).empty();
}

std::string removeMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder, std::string* notice) {
    if (!hasMarker(oldFolder)) return {};
    std::error_code ec;
    if (!fs::exists(fs::status(launcherFolder, ec)) || ec || fs::equivalent(oldFolder, launcherFolder, ec) || ec ||
        sameFolder(oldFolder, launcherFolder))
        return {};
    // Either holding the other, by its path or through a bind mount, the
    // removal would take the running installation or the old folder's own
    // copy of the player's files along.
    if (liesInTree(oldFolder, launcherFolder) || liesInTree(launcherFolder, oldFolder)) return {};
    // Noted before anything changes, so that a start after a kill finishes
    // the removal; where no note can be written the folder is emptied in its
    // place instead of hidden.
    const fs::path old = cleanPath(absolutePathOf(oldFolder));
    RemovalNote note;
    if (!removalNoteFor(old, 0, note)) return {};
    std::string error;
    (void)writeRemovalNote(launcherFolder, note, error);
    const SettledMove told = removeNoted(launcherFolder, note, old, kRemoveTries, kInUseWait);
    if (notice != nullptr && !told.notice.empty()) *notice = told.notice;
    return told.kept;
}

SettledMove finishRecordlessRemoval(const fs::path& launcherFolder, const fs::path& movedFrom) {
    SettledMove told;
    // A note is acted on only in a complete installation: a copy cut short
    // holds one too.
    if (!isComplete(launcherFolder)) return told;
    std::error_code ec;
    fs::remove(launcherFolder / (std::string(kRemovalNoteFile) + ".part"), ec);
    RemovalNote note;
    if (!readRemovalNote(launcherFolder, note)) {
        if (isPresent(launcherFolder / kRemovalNoteFile)) removeRemovalNote(launcherFolder);
        return told;
    }
    const fs::path old = cleanPath(note.old);
    told.coversMovedFrom = !movedFrom.empty() && samePath(absolutePathOf(movedFrom), old);
    const fs::path place = whereNotedFolderIs(note);
    if (place.empty() || sameFolder(place, launcherFolder)) {
        removeRemovalNote(launcherFolder);
        return told;
    }
    if (place != old && !isLeftWorkFolder(place, removingPrefix(old))) return told;  // its removal still runs
    SettledMove done = told.coversMovedFrom ? removeNoted(launcherFolder, note, place, kRemoveTries, kInUseWait)
                                            : removeNoted(launcherFolder, note, place, 1, std::chrono::milliseconds(0));
    done.coversMovedFrom = told.coversMovedFrom;
    return done;
}

SettledMove settleMove(const fs::path& launcherFolder, const std::string& launcherName, const fs::path& movedFrom) {
    removeUnfinishedPendingMove(launcherFolder);
    PendingMove move;
    if (!readOldSideRecord(launcherFolder, launcherFolder, move)) return {};
    if (!hasAbsolutePaths(move)) {
        dropRecord(launcherFolder, "it names a folder by a relative path");
        return {};
    }
    const bool isNew = sameFolder(move.to, launcherFolder);
    const bool isOld = sameFolder(move.from, launcherFolder);
    if (isNew && !isOld) return settleInNewFolder(launcherFolder, move, movedFrom);
    if (isOld && !isNew) {
        SettledMove settled;
        if (moveLanded(move)) {
            settled.handOver = move.to / launcherName;
            settled.refusal = "Project Quillfen was moved to " + move.to.string() +
                              ", and the launcher there could not be started: start it from there.";
            return settled;
        }
        // The copy is still being made; a record of an older launcher names
        // its run by the id alone.
        if (move.run.empty() ? processRuns(move.pid) : runGoesOn(move.run)) return settled;
        if (!removePartialCopy(move, launcherFolder)) {
            dropRecord(launcherFolder, "the folder it names as the new one (" + move.work.string() +
                                           ") does not hold the same record");
            return settled;
        }
        removeOldSideRecord(launcherFolder, launcherFolder);
        return settled;
    }
    if (isOnItsWayOut(launcherFolder, move)) {
        SettledMove settled;
        if (isComplete(move.to)) settled.handOver = move.to / launcherName;
        settled.refusal = "This copy of Project Quillfen is being removed because it was moved to " +
                          move.to.string() + ": start the launcher from there.";
        return settled;
    }
    dropRecord(launcherFolder, "it names neither this folder nor a folder that was moved here");
    return {};
}


}  // namespace brimel::launcher
