// The one way the launcher replaces a file that must never be half-written:
// the bytes go to a temporary file beside the target (target name + suffix),
// are flushed to the device, and the temporary file is renamed over the
// target. On any failure the temporary file is removed and the target is
// left exactly as it was. Copies of program files go the same way, streamed
// from their source.
//
// Root that writes into a folder of another user's (started with a player's
// HOME) leaves that user nothing they cannot change: a file that
// writeFileAtomically writes keeps the owner of the file it replaces, or gets
// the folder's owner, and a folder that createDirectoriesDurably makes gets
// the owner of the folder it is made in (see giveToFolderOwner).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace brimel::launcher {

struct AtomicWriteOptions {
    std::string suffix = ".part";
    mode_t mode = 0644;          // permissions of a newly written file
    bool syncDirectory = true;   // also flush the folder after the rename
};

// Writes `bytes` to `target` atomically. On failure sets `error` to one
// sentence naming the file and the system's reason. With `syncDirectory` a
// failed flush of the folder is a failed write (the new file stays, but it is
// not known to be on the device).
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         const AtomicWriteOptions& options = {});

// Where an atomic write stopped, for callers that word each step themselves.
struct AtomicWriteFailure {
    bool atRename = false;  // the temporary file was complete; only the rename over the target failed
    bool atFolderFlush = false;  // renamed over the target, but the folder's flush failed
    std::error_code code;   // the system's error
};

// The same write, reporting the failing step and the system's error instead
// of a sentence.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicWriteFailure& failure,
                         const AtomicWriteOptions& options = {});

// Copies `source` (a link is followed) into `target`, which is made here and
// must not exist yet (never written through a link), with the source's
// permission bits, and flushes it to the device before returning. Meant for
// files inside a fresh folder that is itself put in place by one rename, and
// as the first half of copyFileAtomically. On failure the partly written
// target is removed and the system's error is returned. With `keepMode`
// false a file system that cannot store the bits (FAT, exFAT) is no failure:
// the copy gets what that file system gives.
std::error_code copyFileFlushed(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool keepMode = true);

// The copy made atomic: copyFileFlushed into target + `suffix` (a file of
// that name left behind is dropped first), renamed over `target`, the folder
// flushed. The target is either the old file or the complete copy; a failed
// flush of the folder is returned as the copy's error.
std::error_code copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const std::string& suffix = ".part", bool keepMode = true);

// Flushes a folder's entries (a rename or a removal in it) to the device.
// Returns the system's error when the drive did not make them durable (EIO,
// ENOSPC, EDQUOT, EROFS after the file system gave up, ...): what was renamed
// or removed there may be lost in a power cut, and a write that relies on it
// is not done. A folder that cannot be flushed this way at all counts as
// flushed: a file system with no flush for folders (EINVAL, ENOTSUP, ENOSYS),
// or a folder the launcher may write in but not open for reading.
[[nodiscard]] std::error_code flushFolder(const std::filesystem::path& folder);

// Makes `folder` with every missing parent, as create_directories does, and
// flushes each new level's entry in the folder above it, so that what is put
// into the new folders afterwards cannot lose its way there in a power cut.
// Levels that already existed are neither touched nor flushed. True when the
// folder is there (made now or before) and every new level was flushed;
// otherwise `error` holds the system's error (a file in the way is ENOTDIR;
// a level made but not flushed gives the flush's error).
//
// Each level is made and opened inside the one above it, never looked up by
// its path again, and a level made by root goes to its parent's owner
// through its descriptor. Root follows no link that another user made (such
// a link can be pointed anywhere between two steps): one in the way gives
// linkInTheWay(), and nothing is made beyond it.
bool createDirectoriesDurably(const std::filesystem::path& folder, std::error_code& error);

// The error of createDirectoriesDurably that met, as root, a link of another
// user's on the way; its message is a sentence's end for the caller's start.
std::error_code linkInTheWay();

// For root only: gives the file or folder open as `fd`, which this process
// has just made, to the owner (user and group) of `like` (the file it
// replaces, else the folder it was made in) when that is another user, as if
// that user had made it. Nothing for any other user, nor when `like` is
// root's or cannot be looked at.
void giveToFolderOwner(int fd, const std::filesystem::path& like);

// Removes what writes of the files `names` in `folder` left of their
// temporary files (name + `suffix`) when their process ended half-way. Only
// for files that no other process may be writing at the time.
void removeLeftPartFiles(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                         std::string_view suffix = ".part");

// Reads a whole file. False (with a sentence in `error`) when it cannot be
// opened or read completely; `missing` tells whether it simply did not exist.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error,
                   bool* missing = nullptr);

}  // namespace brimel::launcher
