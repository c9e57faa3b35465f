#include "core/moved_from.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>

#include "core/atomic_file.h"
#include "core/folders.h"
#include "core/pending_move.h"
#include "disc/install_folder.h"
#include "disc/move_work_folder.h"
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

// Removes every entry of `folder` except the one named `keep`.
void removeAllBut(const fs::path& folder, const std::string& keep, std::error_code& ec) {
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != keep) entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
        if (!ec) fs::remove_all(entry, ec);
    }
}

// The old folder with the game data marker removed last.
void removeMarkerLast(const fs::path& oldFolder, std::error_code& ec) {
    removeAllBut(oldFolder, kAssetsFolder, ec);
    if (!ec) removeAllBut(oldFolder / kAssetsFolder, kMarkerName, ec);
    if (!ec) fs::remove(oldFolder / kAssetsFolder / kMarkerName, ec);
    if (!ec) fs::remove_all(oldFolder, ec);
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool processRuns(std::int64_t pid) {
    if (pid == currentProcessId()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The copy was renamed into place (or, made in place, got its marker last):
// the new folder is complete and carries the same record.
bool moveLanded(const PendingMove& move, const fs::path& launcherFolder) {
    PendingMove there;
    if (!readPendingMove(move.to, there) || !sameFolder(there.from, launcherFolder)) return false;
    try {
        return isGameDataInstalled(move.to) && isCompleteInstallation(move.to);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// What a killed copy left: its hidden folder beside the target, or, for a
// copy made in an existing folder, the entries it put there (named like the
// old folder's own; the folder itself and anything else stay).
void removePartialCopy(const PendingMove& move, const fs::path& launcherFolder) {
    if (move.work != move.to) {
        if (isLeftMoveWorkFolder(move.work, move.to)) removeQuietly(move.work);
        return;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(move.to / kAssetsFolder / kMarkerName, ec))) return;
    std::set<std::string> own;
    fs::directory_iterator it(launcherFolder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) own.insert(it->path().filename().string());
    if (ec) return;
    for (const std::string& name : own) {
        if (fs::exists(fs::symlink_status(move.to / name, ec))) removeQuietly(move.to / name);
    }
}

}  // namespace

bool mayRemoveMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder) {
    std::error_code ec;
    const bool marker = fs::is_regular_file(oldFolder / kAssetsFolder / kMarkerName, ec) && !ec;
    if (!marker) return false;
    // The comparison counts only when both folders can be looked at; one that
    // cannot be is treated as the same folder.
    ec.clear();
    if (!fs::exists(fs::status(launcherFolder, ec)) || ec) return false;
    const bool same = fs::equivalent(oldFolder, launcherFolder, ec);
    if (same || ec) return false;
    if (!folderIsReadable(oldFolder)) return false;
    return listForeignEntries(oldFolder, kForeignLimit).empty();
}

void removeMovedInstallation(const fs::path& oldFolder, const fs::path& launcherFolder) {
    // An update or install killed in the old folder must not keep it forever.
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(oldFolder, ec))) removeLeftWorkFolders(oldFolder);
    if (!mayRemoveMovedInstallation(oldFolder, launcherFolder)) return;
    for (int attempt = 0; attempt < kRemoveTries; ++attempt) {
        const fs::file_status status = fs::symlink_status(oldFolder, ec);
        if (ec || !fs::exists(status)) return;
        removeMarkerLast(oldFolder, ec);
        if (ec) pauseMilliseconds(kRetryPauseMs);
    }
}

fs::path settleMove(const fs::path& launcherFolder, const std::string& launcherName) {
    removeUnfinishedPendingMove(launcherFolder);
    PendingMove move;
    if (!readPendingMove(launcherFolder, move)) return {};
    std::error_code ec;
    if (sameFolder(move.to, launcherFolder)) {
        removeMovedInstallation(move.from, launcherFolder);
        // A removal cut short after the marker leaves at most empty folders,
        // which rmdir alone can take.
        ::rmdir((move.from / kAssetsFolder).c_str());
        ::rmdir(move.from.c_str());
        if (fs::symlink_status(move.from, ec).type() == fs::file_type::not_found) removePendingMove(launcherFolder);
        return {};
    }
    if (!sameFolder(move.from, launcherFolder)) return {};
    if (moveLanded(move, launcherFolder)) return move.to / launcherName;
    if (processRuns(move.pid)) return {};  // the copy is still being made
    removePartialCopy(move, launcherFolder);
    removePendingMove(launcherFolder);
    return {};
}

}  // namespace brimel::launcher
