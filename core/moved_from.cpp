#include "core/moved_from.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>
#include <vector>

#include "core/atomic_file.h"
#include "core/folder_walk.h"
#include "core/folders.h"
#include "core/install_claim.h"
#include "core/pending_move.h"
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

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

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

// A path as hexadecimal digits: any byte, a line feed too, reads back.
std::string toHex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool fromHex(const std::string& hex, std::string& text) {
    if (hex.size() % 2 != 0) return false;
    text.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        if (pair.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
        text += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return true;
}

// The note a removal without a record leaves in the new folder: the old
// folder, the hidden name it is renamed to, and its identity, which the
// rename keeps and which no other folder of that name has.
struct RemovalNote {
    fs::path old;
    fs::path away;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

bool writeRemovalNote(const fs::path& newFolder, const RemovalNote& note) {
    std::ostringstream text;
    text << "old=" << toHex(note.old.string()) << "\naway=" << toHex(note.away.string()) << "\ndevice=" << note.device
         << "\ninode=" << note.inode << "\n";
    std::string error;
    return writeFileAtomically(newFolder / kRemovalNoteFile, text.str(), error);
}

bool readRemovalNote(const fs::path& newFolder, RemovalNote& note) {
    std::string bytes, error, old, away;
    if (!readWholeFile(newFolder / kRemovalNoteFile, bytes, error)) return false;
    std::istringstream lines(bytes);
    std::string line;
    int fields = 0;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        bool ok = true;
        if (key == "old") ok = fromHex(value, old);
        else if (key == "away") ok = fromHex(value, away);
        else if (key == "device" || key == "inode") {
            ok = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value.size() < 20;
            if (ok) (key == "device" ? note.device : note.inode) = std::stoull(value);
        } else {
            continue;
        }
        if (!ok) return false;
        ++fields;
    }
    note.old = old;
    note.away = away;
    return fields == 4 && note.old.is_absolute() && note.away.is_absolute();
}

void removeRemovalNote(const fs::path& newFolder) {
    std::error_code ec;
    // A power cut that undoes this leaves what a kill just before it leaves.
    if (fs::remove(newFolder / kRemovalNoteFile, ec)) (void)flushFolder(newFolder);
}

// Moves the old folder out of its place in one step, when it can be renamed,
// to a hidden folder beside it; returns where it is now. With `noteIn` (a
// removal that has no record) the rename is made only once a note in that
// folder says where the old folder goes: a hidden copy of the whole game
// that no start could find would fill the drive for good. Without the note
// the folder is emptied where it is, which a player can see.
fs::path moveOutOfPlace(const fs::path& oldFolder, const fs::path& noteIn) {
    const fs::path clean = cleanPath(oldFolder);
    if (!clean.has_filename() || !clean.has_parent_path()) return clean;
    const fs::path away = clean.parent_path() / (removingPrefix(clean) + std::to_string(currentProcessId()));
    if (!noteIn.empty()) {
        struct stat info {};
        if (::lstat(clean.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return clean;
        if (!writeRemovalNote(noteIn, {clean, away, static_cast<unsigned long long>(info.st_dev),
                                       static_cast<unsigned long long>(info.st_ino)}))
            return clean;
    }
    if (::rename(clean.c_str(), away.c_str()) != 0) {
        if (!noteIn.empty()) removeRemovalNote(noteIn);
        return clean;
    }
    // A power cut that undoes this leaves what a kill just before it leaves.
    (void)flushFolder(clean.parent_path());
    return away;
}

bool isOnReadOnlyDrive(const fs::path& folder) {
    struct statvfs info {};
    return ::statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

void sayNotRemoved(const fs::path& oldFolder, const std::error_code& ec) {
    std::fprintf(stderr, "The old folder %s could not be removed (%s); the next start tries again.\n",
                 oldFolder.string().c_str(), ec.message().c_str());
}

// `tries` tries, 300 ms apart; a folder that stays is reported once. A
// removal without a record notes in `noteIn` where it renames the folder to.
void removeWithTries(const fs::path& oldFolder, int tries, const fs::path& noteIn = {}) {
    std::error_code ec;
    fs::path folder = cleanPath(oldFolder);
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (folder == cleanPath(oldFolder)) {
            if (isMissing(folder)) return;
            folder = moveOutOfPlace(folder, noteIn);
        }
        ec.clear();
        removeFolder(folder, ec);
        if (!ec) {
            if (!noteIn.empty()) removeRemovalNote(noteIn);
            return;
        }
        // A read-only drive stays read-only however long the wait.
        if (ec == std::errc::read_only_file_system) break;
        if (tries > 1) pauseMilliseconds(kRetryPauseMs);
    }
    sayNotRemoved(oldFolder, ec);
}

// The sentence for an old folder kept because of the player's files in it.
std::string keptSentence(const fs::path& folder, const fs::path& newFolder, const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(name == "." ? "files that could not be read" : name);
    return "The old folder " + folder.string() + " was kept because it holds " + quotedNameList(shown, shown.size()) +
           ", which the new folder " + newFolder.string() +
           " lacks or holds in another version: copy what you need from the old folder into the new one, then "
           "delete the old one.";
}

// Keeps `folder` for good for the player's files in it: renamed away, it goes
// back to its own name `old` when that is free, so that the player finds it
// where the game was and no hidden copy stays. The sentence is said on
// standard error and returned for the window.
std::string keepForPlayer(const fs::path& folder, const fs::path& old, const fs::path& newFolder,
                          const std::vector<std::string>& differing) {
    fs::path now = folder;
    if (folder != old && isMissing(old) && ::rename(folder.c_str(), old.c_str()) == 0) {
        (void)flushFolder(old.parent_path());  // undone by a power cut: as a kill just before
        now = old;
    }
    const std::string sentence = keptSentence(now, newFolder, differing);
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return sentence;
}

// The removal a start without a record began and could not end (it was
// killed, or the folder would not go): finished here, or the folder put
// back where the player finds it when it holds what the new folder lacks.
std::string finishNotedRemoval(const fs::path& newFolder) {
    // A note cut short was never acted on: its rename did not happen.
    std::error_code ec;
    fs::remove(newFolder / (std::string(kRemovalNoteFile) + ".part"), ec);
    RemovalNote note;
    if (!readRemovalNote(newFolder, note)) {
        if (isPresent(newFolder / kRemovalNoteFile)) removeRemovalNote(newFolder);
        return {};
    }
    const std::string prefix = removingPrefix(note.old);
    struct stat info {};
    const bool named = note.away.parent_path() == cleanPath(note.old).parent_path() &&
                       note.away.filename().string().compare(0, prefix.size(), prefix) == 0;
    const bool same = ::lstat(note.away.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                      static_cast<unsigned long long>(info.st_dev) == note.device &&
                      static_cast<unsigned long long>(info.st_ino) == note.inode;
    if (!named || !same) {
        removeRemovalNote(newFolder);
        return {};
    }
    if (!isLeftWorkFolder(note.away, prefix)) return {};  // its removal still runs
    // A game or another launcher still in the folder: a later start finishes it.
    SoleClaim claim;
    if (!claim.take(note.away, std::chrono::milliseconds(0))) return {};
    const std::vector<std::string> differing = playerFilesMissingIn(note.away, newFolder, kForeignLimit);
    if (!differing.empty()) {
        const std::string kept = keepForPlayer(note.away, note.old, newFolder, differing);
        if (isMissing(note.away)) removeRemovalNote(newFolder);
        return kept;
    }
    removeFolder(note.away, ec);
    if (ec) sayNotRemoved(note.old, ec);
    else removeRemovalNote(newFolder);
    return {};
}

// The old folder is left to a later start because a game or another launcher
// uses it: said on standard error, and returned for the window.
std::string sayInUse(const fs::path& oldFolder) {
    const std::string sentence = "The old folder " + oldFolder.string() +
                                 " is still in use by the game or another launcher window, so it was kept: it is "
                                 "removed the next time you start Project Quillfen.";
    std::fprintf(stderr, "%s\n", sentence.c_str());
    return sentence;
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

// In the new folder: the old folder is removed once it is confirmed as the
// one this record was made with.
SettledMove settleInNewFolder(const fs::path& launcherFolder, const PendingMove& move, const fs::path& movedFrom) {
    SettledMove settled;
    const fs::path old = cleanPath(move.from);
    settled.coversMovedFrom = !movedFrom.empty() && samePath(absolutePathOf(movedFrom), old);
    const std::chrono::milliseconds wait = settled.coversMovedFrom ? kInUseWait : std::chrono::milliseconds(0);
    bool running = false;
    for (const fs::path& away : foldersOnTheirWayOut(move, running)) {
        SoleClaim claim;
        if (!claim.take(away, wait)) {
            settled.notice = sayInUse(old);
            return settled;
        }
        const std::vector<std::string> differing = playerFilesMissingIn(away, launcherFolder, kForeignLimit);
        if (!differing.empty()) {
            // The player's files keep the folder for good, where the player can find them.
            settled.kept = keepForPlayer(away, old, launcherFolder, differing);
            removePendingMove(launcherFolder);
            return settled;
        }
        std::error_code ec;
        removeFolder(away, ec);
        if (ec) sayNotRemoved(old, ec);
    }
    if (isPresent(old) && !isEmptyFolder(old)) {
        PendingMove there;
        if (!readOldSideRecord(old, old, there) || !sameMove(there, move)) {
            dropRecord(launcherFolder, "the folder it names as the old one (" + old.string() +
                                           ") does not hold the same record");
            return settled;
        }
        if (sameFolder(old, launcherFolder) || liesInTree(old, launcherFolder)) return settled;
        if (isOnReadOnlyDrive(old)) {
            sayNotRemoved(old, std::make_error_code(std::errc::read_only_file_system));
            return settled;
        }
        // Held until the folder is gone: no game or launcher starts there meanwhile.
        SoleClaim claim;
        if (!claim.take(old, wait)) {
            settled.notice = sayInUse(old);
            return settled;
        }
        // An update or install killed in the old folder must not keep it forever.
        removeLeftWorkFolders(old);
        if (!folderIsReadable(old) || !listForeignEntries(old, kForeignLimit).empty()) return settled;
        const std::vector<std::string> differing = playerFilesMissingIn(old, launcherFolder, kForeignLimit);
        if (!differing.empty()) {
            settled.kept = keepForPlayer(old, old, launcherFolder, differing);
            removePendingMove(launcherFolder);
            return settled;
        }
        // Only the restart that Move Install made waits for a folder that
        // cannot be removed at once; other starts must not be held up by it.
        removeWithTries(old, settled.coversMovedFrom ? kRemoveTries : 1);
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
    const bool same = fs::equivalent(oldFolder, launcherFolder, ec);
    // Either holding the other, a removal would take the player's files or
    // the running installation along: Move never leaves them so.
    if (same || ec || liesInTree(oldFolder, launcherFolder) || liesInTree(launcherFolder, oldFolder)) return false;
    if (!folderIsReadable(oldFolder)) return false;
    return listForeignEntries(oldFolder, kForeignLimit).empty();
}

std::string removeMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder, std::string* notice) {
    if (!hasMarker(oldFolder)) return {};
    std::error_code ec;
    if (!fs::exists(fs::status(launcherFolder, ec)) || ec || fs::equivalent(oldFolder, launcherFolder, ec) || ec)
        return {};
    SoleClaim claim;
    if (!claim.take(oldFolder, kInUseWait)) {
        const std::string sentence = sayInUse(oldFolder);
        if (notice != nullptr) *notice = sentence;
        return {};
    }
    // An update or install killed in the old folder must not keep it forever.
    removeLeftWorkFolders(oldFolder);
    if (!mayRemoveMovedInstallation(oldFolder, launcherFolder)) return {};
    const std::vector<std::string> differing = playerFilesMissingIn(oldFolder, launcherFolder, kForeignLimit);
    if (!differing.empty())
        return keepForPlayer(oldFolder, oldFolder, launcherFolder, differing);
    removeWithTries(oldFolder, kRemoveTries, launcherFolder);
    return {};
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
        if (processRuns(move.pid)) return settled;  // the copy is still being made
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

std::string finishRecordlessRemoval(const fs::path& launcherFolder) { return finishNotedRemoval(launcherFolder); }

}  // namespace brimel::launcher
