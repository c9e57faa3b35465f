#include "ui/move_job.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/drive_check.h"
#include "core/folder_walk.h"
#include "core/folders.h"
#include "core/pending_move.h"
#include "disc/exclusive_file.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"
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

// One entry the copy made, as it was copied: what the read-back compares
// the drive's answer with.
struct CopiedEntry {
    enum class Kind { Folder, File, Link };
    fs::path relative;
    Kind kind = Kind::File;
    off_t size = 0;         // a file's bytes copied
    timespec changed{};     // a file's source modification time then
    fs::path linkTarget;    // a link's
};

// Copies a regular file's bytes and permission bits, in the kernel where it
// can (copy_file_range, else sendfile), overwriting `to`. Without `keepMode`
// the bits are only tried: the drive cannot store them. `copied` gets the
// size and modification time of the source as it was copied.
void copyFileBytes(const fs::path& from, const fs::path& to, bool keepMode, std::error_code& ec,
                   CopiedEntry& copied) {
    // Non-blocking, so that a pipe in the tree fails here instead of waiting for a writer.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    struct stat info {};
    const bool statted = ::fstat(in, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        ec.assign(statted ? EINVAL : errno, std::generic_category());
        ::close(in);
        return;
    }
    copied.size = info.st_size;
    copied.changed = info.st_mtim;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        ec.assign(errno, std::generic_category());
        ::close(in);
        return;
    }
    bool kernelCopy = true;
    off_t done = 0;
    while (done < info.st_size) {
        const std::size_t want = static_cast<std::size_t>(info.st_size - done);
        ssize_t n = kernelCopy ? ::copy_file_range(in, nullptr, out, nullptr, want, 0) : ::sendfile(out, in, nullptr, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && kernelCopy && done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                                 errno == EOPNOTSUPP)) {
            kernelCopy = false;
            continue;
        }
        if (n < 0) {
            ec.assign(errno, std::generic_category());
            break;
        }
        if (n == 0) {  // the file shrank while being copied
            ec = std::make_error_code(std::errc::io_error);
            break;
        }
        done += n;
    }
    if (!ec && ::fchmod(out, info.st_mode & 07777) != 0 && keepMode) ec.assign(errno, std::generic_category());
    if (!ec) {
        const timespec times[2] = {info.st_atim, info.st_mtim};
        (void)::futimens(out, times);
    }
    if (::close(out) != 0 && !ec) ec.assign(errno, std::generic_category());
    ::close(in);
}

// A copied folder and the permission bits it gets once everything is in it
// (a read-only folder made read-only first could not take its files).
struct FolderPermissions {
    fs::path folder;
    fs::perms perms;
};

// Copies one entry of the walk to its place in `into`; a folder's own
// permissions are added to `folders` for later, and what was copied to
// `copied`.
void copyEntry(const fs::directory_entry& entry, const fs::path& source, const fs::path& into, bool keepModes,
               std::vector<FolderPermissions>& folders, std::vector<CopiedEntry>& copied, std::error_code& ec) {
    CopiedEntry made;
    made.relative = entry.path().lexically_relative(source);
    if (made.relative.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const fs::path destination = into / made.relative;
    if (entry.is_symlink(ec) && !ec) {
        made.kind = CopiedEntry::Kind::Link;
        made.linkTarget = fs::read_symlink(entry.path(), ec);
        if (!ec) fs::copy_symlink(entry.path(), destination, ec);
    } else if (ec) {
        return;
    } else if (entry.is_directory(ec) && !ec) {
        made.kind = CopiedEntry::Kind::Folder;
        fs::create_directories(destination, ec);
        if (!ec) folders.push_back({destination, fs::status(entry.path(), ec).permissions()});
    } else if (!ec) {
        copyFileBytes(entry.path(), destination, keepModes, ec, made);
    }
    if (!ec) copied.push_back(std::move(made));
}

constexpr std::size_t kReadBackChunk = 1 << 20;

std::string lostSentence(const fs::path& relative) {
    return "The drive of the new folder lost " + relative.string() +
           " after it was copied there, so the game stays where it was. Choose another folder.";
}

// Reads `file` in the new folder to its end as the drive gives it back and
// compares it with what was copied: as many bytes, and, when the source is
// still as it was copied, the same bytes. Empty when it matches, else a
// sentence.
std::string readBackFile(const fs::path& source, const fs::path& into, const CopiedEntry& entry) {
    const std::string name = entry.relative.string();
    const std::string lost = lostSentence(entry.relative);
    const std::string otherBytes = "The drive of the new folder gives back " + name +
                                   " with other bytes than were copied there, so the game stays where it was. "
                                   "Choose another folder.";
    auto unreadable = [&](int err) {
        return "Could not read " + name + " back from the new folder: " + systemText(err) +
               ". The game stays where it was.";
    };
    FileDescriptor copy(::open((into / entry.relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid()) return errno == ENOENT ? lost : unreadable(errno);
    // A user-space driver's answer is what counts, not the pages the copy
    // left in the kernel's cache above it. On a kernel file system those
    // pages are the file system's own view, and reading them keeps the
    // check far cheaper than the copy.
    if (isUserSpaceDrive(copy.get())) ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Compared byte for byte only with a source nobody changed since.
    FileDescriptor original(::open((source / entry.relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (original.valid() && (::fstat(original.get(), &now) != 0 || now.st_size != entry.size ||
                             now.st_mtim.tv_sec != entry.changed.tv_sec ||
                             now.st_mtim.tv_nsec != entry.changed.tv_nsec)) {
        original = FileDescriptor();
    }
    std::vector<char> got(kReadBackChunk), want(kReadBackChunk);
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(copy.get(), got.data(), got.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        total += n;
        if (total > entry.size) return otherBytes;
        if (original.valid()) {
            const std::size_t piece = static_cast<std::size_t>(n);
            if (readFull(original.get(), want.data(), piece) != piece ||
                std::memcmp(got.data(), want.data(), piece) != 0)
                return otherBytes;
        }
    }
    return total == entry.size ? std::string() : otherBytes;
}

// What the drive gives back for the copy in `into`, asked by opening and
// reading, never by names the kernel may still hold from before a rename:
// every entry copied is listed in its folder as the drive lists it, each file
// reads whole with what was copied, each link names what it did. Empty when
// the copy is all there, else the sentence. `advance` after each entry.
std::string readBackFailure(const fs::path& source, const fs::path& into, const std::vector<CopiedEntry>& copied,
                            const std::function<void()>& advance) {
    std::map<fs::path, std::set<std::string>> listings;
    std::string failure;
    auto listed = [&](const fs::path& relative) -> bool {
        const fs::path parent = relative.parent_path();
        auto found = listings.find(parent);
        if (found == listings.end()) {
            std::set<std::string> names;
            std::error_code ec;
            for (fs::directory_iterator it(into / parent, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                names.insert(it->path().filename().string());
            if (ec && ec != std::errc::no_such_file_or_directory) {
                failure = "Could not read the new folder back from the drive: " + ec.message() +
                          ". The game stays where it was.";
                return false;
            }
            found = listings.emplace(parent, std::move(names)).first;
        }
        if (found->second.count(relative.filename().string()) != 0) return true;
        failure = lostSentence(relative);
        return false;
    };
    for (const CopiedEntry& entry : copied) {
        if (!listed(entry.relative)) return failure;
        if (entry.kind == CopiedEntry::Kind::File) {
            failure = readBackFile(source, into, entry);
            if (!failure.empty()) return failure;
        } else if (entry.kind == CopiedEntry::Kind::Link) {
            std::error_code ec;
            if (fs::read_symlink(into / entry.relative, ec) != entry.linkTarget || ec)
                return "The drive of the new folder gives back the link " + entry.relative.string() +
                       " other than it was copied, so the game stays where it was. Choose another folder.";
        }
        advance();
    }
    return {};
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
        copyEntry(entry, source, made.fresh, drive.keepsPermissions, folders, copied, entryError);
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
