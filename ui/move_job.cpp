#include "ui/move_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/drive_check.h"
#include "core/folder_walk.h"
#include "core/folders.h"
#include "core/pending_move.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"
#include "disc/move_copy.h"
#include "disc/move_work_folder.h"
#include "disc/work_folders.h"
#include "steam/desktop_entry.h"
#include "steam/shortcut_choices.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProductFolder = "Project Quillfen";
constexpr const char* kExdevHook = "TARVEX_LAUNCHER_TEST_MOVE_EXDEV";
constexpr const char* kInside = "The new folder cannot be inside the current installation.";
constexpr const char* kNoLongerEmpty = "The new folder is no longer empty. Choose another one.";
constexpr const char* kMarkerPath = "assets/.brimel-assets";

fs::path weakCanonical(const fs::path& p) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(p, ec);
    return ec ? p : result;
}

// The target's text equals the current folder's or continues it after a separator.
bool isInsideByText(const std::string& current, const std::string& target) {
    if (target == current) return true;
    return target.size() > current.size() && target.compare(0, current.size(), current) == 0 &&
           (target[current.size()] == '/' || target[current.size()] == '\\');
}

// By the text of the paths, or by identity: a folder of the installation met
// anywhere on the target's path (a bind mount of the installation or of any
// of its folders, another path to one) puts the target inside it as well.
bool isInsideInstallation(const fs::path& current, const fs::path& target) {
    return isInsideByText(current.string(), target.string()) || liesInTree(current, target);
}

// The refusal of a target the installation cannot move to whatever it
// holds: inside the installation, or named so that the shortcuts that
// follow the move could not name its launcher. Empty when there is none.
std::string targetRefusal(const fs::path& current, const fs::path& target) {
    if (isInsideInstallation(current, target)) return kInside;
    if (!shortcutsCanName(target / kLauncherExecutableName))
        return shortcutsCannotNameSentence("The new folder", "choose another folder");
    return {};
}

// Exists and holds something; a folder that cannot be looked into counts as not empty.
bool existsNotEmpty(const fs::path& p) {
    std::error_code ec;
    const bool there = fs::exists(p, ec);
    if (ec) return true;
    if (!there) return false;
    const bool empty = fs::is_empty(p, ec);
    return ec || !empty;
}

std::string systemText(int err) { return std::strerror(err); }

// What the job made, so that a failure removes exactly that.
struct Made {
    std::vector<fs::path> parents;  // created parent folders, outermost first
    fs::path fresh;                 // the folder the copy goes into
    bool inPlace = false;           // `fresh` is the user's empty folder: only its contents are ours
    fs::path recordIn;              // the installation whose old side's record this move wrote

    void undo() {
        std::error_code ec;
        if (!fresh.empty() && inPlace) {
            for (fs::directory_iterator it(fresh, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                removeQuietly(it->path());
        } else if (!fresh.empty()) {
            fs::remove_all(fresh, ec);
        }
        for (auto it = parents.rbegin(); it != parents.rend(); ++it) fs::remove(*it, ec);  // only when empty
        if (!recordIn.empty()) removeOldSideRecord(recordIn, recordIn);
    }
};

void fail(MoveJob& job, Made& made, const std::string& sentence) {
    made.undo();
    std::lock_guard<std::mutex> lock(job.mutex);
    job.error = sentence;
    job.state.exchange(kMoveFailed);
}

// Creates the missing folders above `target`, remembering each one.
void makeParents(const fs::path& target, Made& made) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = target.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!fs::create_directory(*it, ec) || ec) break;
        made.parents.push_back(*it);
    }
}

// The target as it is now: still absent or an empty folder, not inside the
// source and named so that the shortcuts can follow.
bool targetStillFree(const fs::path& source, const fs::path& target, std::string& error) {
    error = targetRefusal(weakCanonical(source), weakCanonical(target));
    if (!error.empty()) return false;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) {
        error = "Could not look at the new folder: " + ec.message();
        return false;
    }
    const bool empty = fs::is_directory(status) && fs::is_empty(target, ec) && !ec;
    if (!empty) error = kNoLongerEmpty;
    return empty;
}

// Flushes the file system that holds `folder` to its device.
bool flushToDevice(const fs::path& folder, int& err) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    const bool ok = ::syncfs(fd) == 0;
    err = errno;
    ::close(fd);
    return ok;
}

// The copy for when the rename cannot be done: into a hidden folder beside
// the target that is renamed into place at the end, or, when the target is
// an existing empty folder (perhaps a drive's root, which no rename can
// replace) or its drive loses a folder's contents in a rename, into the
// target itself. Either way the game data marker comes last, after
// everything else is on the disk, so the target holds a complete
// installation or none; and the move is done only once the drive gives the
// whole copy back at the target when asked by opening and reading.
void copyTree(MoveJob& job, const fs::path& source, const fs::path& target, bool targetExists, Made& made) {
    const fs::path parent = target.parent_path();
    removeLeftMoveWorkFolders(target);  // what killed copies to here left
    const fs::path fresh = targetExists ? target : moveWorkFolder(target, ownRunName());
    // The old side's record goes first, so that a start after a kill finds
    // what to remove; the new side's is the first thing in the copy. A source
    // that cannot be written keeps its record in the cache, and one whose
    // record cannot be kept anywhere leaves a removal note in the copy, by
    // which the new folder's starts remove the old folder.
    PendingMove record{source, target, fresh, currentProcessId(), secondsSinceEpoch(), ownRunName()};
    std::string recordError;
    const bool recorded = writeOldSideRecord(source, record, recordError);
    if (recorded) made.recordIn = source;
    std::error_code ec;
    made.fresh = fresh;
    made.inPlace = targetExists;
    if (!targetExists) {
        removeQuietly(made.fresh);  // an earlier failed move of this run
        if (!fs::create_directory(made.fresh, ec) || ec) {
            const std::string reason = ec ? ec.message() : std::strerror(EEXIST);
            made.fresh.clear();
            return fail(job, made, "Could not create the new folder: " + reason);
        }
    }
    RemovalNote note;
    const bool noted = !recorded && removalNoteFor(source, record.started, note);
    auto writeNewSide = [&] {
        return recorded ? writePendingMove(made.fresh, record, recordError)
                        : !noted || writeRemovalNote(made.fresh, note, recordError);
    };
    if (!writeNewSide()) return fail(job, made, recordError);
    // The user-space FAT driver gives back a renamed folder empty: on such a
    // drive the copy goes straight into the target, made here. The probe
    // runs in the work folder once it holds its record, so that a start
    // after a kill removes it; the old side's record names the target
    // before anything is copied there.
    if (!targetExists && !folderRenameKeepsContents(made.fresh)) {
        removeQuietly(made.fresh);
        made.fresh.clear();
        record.work = target;
        if (recorded && !writeOldSideRecord(source, record, recordError)) return fail(job, made, recordError);
        if (!fs::create_directory(target, ec) || ec)
            return fail(job, made, ec ? "Could not create the new folder: " + ec.message() : kNoLongerEmpty);
        made.fresh = target;
        if (!writeNewSide()) return fail(job, made, recordError);
    }
    const bool renameAtEnd = made.fresh != target;

    // The source's own records are not copied: the copy has its own already.
    // Nor is the folder the copy goes into, wherever the source holds it (a
    // bind mount can put it there whatever its path says): the copy would
    // take itself along, level after level.
    const fs::path sourceRecord = source / kPendingMoveFile, sourceNote = source / kRemovalNoteFile;
    FolderIdentity destination;
    if (!folderIdentity(made.fresh, destination))
        return fail(job, made, "Could not create the new folder: " + systemText(errno));
    auto intoDestination = [&destination](const FolderIdentity* folder) {
        return folder != nullptr && *folder == destination;
    };
    std::size_t total = 0;
    bool hasLinks = false;
    ec = walkTree(source, false, [&](const fs::directory_entry& entry, const FolderIdentity* folder) {
        if (intoDestination(folder)) return WalkStep::LeaveOut;
        if (entry.path() == sourceRecord || entry.path() == sourceNote) return WalkStep::Go;
        ++total;
        std::error_code typeError;
        hasLinks = hasLinks || entry.is_symlink(typeError) || typeError;
        return WalkStep::Go;
    });
    if (ec) return fail(job, made, "Could not read the install folder: " + ec.message());
    // Before anything is copied: a drive the game cannot run from is refused
    // with its reason. The probe passes through the marker's folder, which
    // the copy makes anyway, so that a kill leaves it only where a partial
    // copy is looked for.
    const fs::path markerFolder = (made.fresh / kMarkerPath).parent_path();
    fs::create_directory(markerFolder, ec);
    if (ec) return fail(job, made, "Could not create the new folder: " + ec.message());
    DriveAbilities drive;
    std::string driveError;
    if (!checkDriveCanHold(markerFolder, hasLinks, drive, driveError)) return fail(job, made, driveError);

    auto couldNotCopy = [&](const fs::path& entry, const std::error_code& why) {
        fail(job, made, "Could not copy " + entry.filename().string() + ": " + why.message());
    };
    // The bar counts each entry twice: copied, then read back.
    std::size_t done = 0;
    auto advance = [&] {
        ++done;
        job.progress.store(static_cast<float>(done) / static_cast<float>(2 * std::max<std::size_t>(total, 1)));
    };
    MoveFileCopier copier;
    std::vector<FolderPermissions> folders;
    std::vector<CopiedEntry> copied;
    const fs::path marker = source / kMarkerPath;
    bool hasMarker = false;
    bool failed = false;
    ec = walkTree(source, false, [&](const fs::directory_entry& entry, const FolderIdentity* folder) {
        if (intoDestination(folder)) return WalkStep::LeaveOut;
        if (entry.path() == marker) {
            hasMarker = true;
            return WalkStep::Go;
        }
        if (entry.path() == sourceRecord || entry.path() == sourceNote) return WalkStep::Go;
        std::error_code entryError;
        copier.copyEntry(entry, source, made.fresh, drive.keepsPermissions, folders, copied, entryError);
        if (entryError) {
            couldNotCopy(entry.path(), entryError);
            failed = true;
            return WalkStep::Stop;
        }
        advance();
        return WalkStep::Go;
    });
    if (failed) return;
    if (ec) return fail(job, made, "Could not copy the install folder: " + ec.message());

    // Deepest folders first, so that each still takes the change of the
    // next; the marker's folder last, once the marker is in it.
    std::optional<FolderPermissions> markerFolderPermissions;
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        if (f->folder == markerFolder) {
            markerFolderPermissions = *f;
            continue;
        }
        std::error_code permissionError;
        fs::permissions(f->folder, f->perms, permissionError);
        if (permissionError && drive.keepsPermissions) return couldNotCopy(f->folder, permissionError);
    }
    if (!made.inPlace) fs::permissions(made.fresh, fs::status(source, ec).permissions(), ec);
    int err = 0;
    if (!flushToDevice(made.fresh, err))
        return fail(job, made, "Could not write the new folder to the disk: " + systemText(err));
    // Whole or absent even when cut short: it is what makes the copy an installation.
    if (hasMarker) {
        struct stat markerInfo {};
        CopiedEntry markerCopied{kMarkerPath, CopiedEntry::Kind::File, 0, {}, {}};
        if (::stat(marker.c_str(), &markerInfo) == 0) {
            markerCopied.size = markerInfo.st_size;
            markerCopied.changed = markerInfo.st_mtim;
        }
        const std::error_code markerError =
            copyFileAtomically(marker, made.fresh / kMarkerPath, ".part", drive.keepsPermissions);
        if (markerError) return couldNotCopy(marker, markerError);
        copied.push_back(markerCopied);
        advance();
    }
    if (markerFolderPermissions) {
        std::error_code permissionError;
        fs::permissions(markerFolderPermissions->folder, markerFolderPermissions->perms, permissionError);
        if (permissionError && drive.keepsPermissions) return couldNotCopy(markerFolder, permissionError);
        if (const std::error_code flushed = flushFolder(markerFolder))
            return fail(job, made, "Could not write the new folder to the disk: " + flushed.message());
    }
    if (renameAtEnd && ::rename(made.fresh.c_str(), target.c_str()) != 0) {
        err = errno;
        return fail(job, made,
                    err == ENOTEMPTY || err == EEXIST ? std::string(kNoLongerEmpty)
                                                      : "Could not create the new folder: " + systemText(err));
    }
    // Until the drive gives it back whole the copy is undone as a whole.
    made.fresh = target;
    if (const std::error_code flushed = flushFolder(parent))
        return fail(job, made, "Could not write the new folder to the disk: " + flushed.message());
    const std::string notKept = readBackFailure(source, target, copied, advance);
    if (!notKept.empty()) return fail(job, made, notKept);
    made.fresh.clear();  // it is the target now
    job.copied = true;
    job.progress.store(1.0f);
    job.state.store(kMoveDone);
}

}  // namespace

bool checkMoveTarget(const HubOptions& options, const std::string& chosen, std::string& target, std::string& error) {
    const fs::path current = weakCanonical(options.games[0].installDir);
    fs::path result = weakCanonical(chosen);
    if (existsNotEmpty(result)) result /= kProductFolder;
    if (existsNotEmpty(result)) {
        error = std::string("That folder already has a \"") + kProductFolder + "\" folder in it. Choose another one.";
        return false;
    }
    error = targetRefusal(current, result);
    if (!error.empty()) return false;
    target = result.string();
    return true;
}

void runMoveJob(std::shared_ptr<MoveJob> job, fs::path source, fs::path target) {
    Made made;
    std::string refusal;
    if (!targetStillFree(source, target, refusal)) return fail(*job, made, refusal);
    std::error_code ec;
    const bool targetExists = fs::exists(fs::symlink_status(target, ec));
    makeParents(target, made);

    int err = 0;
    if (envFlagSet(kExdevHook)) err = EXDEV;
    else if (::rename(source.c_str(), target.c_str()) != 0) err = errno;
    if (err == 0) {
        if (const std::error_code flushed = flushFolder(target.parent_path())) {
            // Put back, so that the game is where the launcher knows it.
            if (::rename(target.c_str(), source.c_str()) == 0) (void)flushFolder(source.parent_path());
            return fail(*job, made, "Could not move the install folder: the drive did not keep the move (" +
                                        flushed.message() + ").");
        }
        job->progress.store(1.0f);
        job->state.store(kMoveDone);
        return;
    }
    // The target gained something since it was checked.
    if (err == ENOTEMPTY || err == EEXIST) return fail(*job, made, kNoLongerEmpty);
    // Another file system, a drive's root (EBUSY), a folder whose entries may
    // not be renamed: a copy does what the rename could not.
    copyTree(*job, source, target, targetExists, made);
}

void copyMoveTree(MoveJob& job, const fs::path& source, const fs::path& target) {
    Made made;
    std::error_code ec;
    const bool targetExists = fs::exists(fs::symlink_status(target, ec));
    makeParents(target, made);
    copyTree(job, source, target, targetExists, made);
}

MoveRestart finishMove(const HubOptions& options, const MoveJob& job, const fs::path& target) {
    const fs::path oldFolder = options.games[0].installDir;
    MoveRestart restart;
    restart.launcher = target / options.launcherName;
    (void)moveShortcuts(oldFolder / options.launcherName, restart.launcher);
    if (job.copied) restart.args = {"--moved-from", oldFolder.string()};
    return restart;
}

}  // namespace brimel::launcher
