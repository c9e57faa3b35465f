// The record of a Move Install under way, "moving.conf" in an installation
// folder. The move writes one into the installation it copies (the old side)
// and one into its copy before anything else goes there (the new side): the
// old folder's record lets a later start there hand over to a landed copy or
// remove a partial one that a killed run left, the new folder's record lets
// every start there remove the old folder until it is gone. A record is
// acted on only when the other side holds the same one, so a record copied,
// edited or left behind elsewhere never makes a start remove anything. A
// rename needs no record: it is whole at once.
//
// An installation that cannot be written (a read-only drive) keeps its old
// side's record in the user's cache instead, under a name made from the
// folder's path.
//
// A copy that could keep no record in the old folder or the cache leaves a
// removal note in its copy instead ("removing.conf"): the old folder and its
// identity (device and inode, which a rename keeps and no other folder of
// that name has), so that every start in the new folder can remove it, or
// finish a removal that was cut short, without a record on the old side.
//
// Both are one small file of "key=value" lines, replaced atomically and
// flushed. Paths are kept as given; a backslash and a line feed in them are
// escaped. Main thread or the move's worker, never both on one folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kPendingMoveFile = "moving.conf";
// The note in a new folder of where a removal of the old folder without a
// record renamed it to (core/moved_from.h).
inline constexpr const char* kRemovalNoteFile = "removing.conf";

struct PendingMove {
    std::filesystem::path from;  // the installation being moved
    std::filesystem::path to;    // where it goes
    std::filesystem::path work;  // the folder the copy is made in: `to` itself, or a hidden folder beside it
    std::int64_t pid = 0;        // the process that copies
    // When the copy began, in seconds since 1970 by this machine's clock, taken
    // before anything was read; 0 when not known (a record of an older launcher).
    std::int64_t started = 0;
    // The copying run's name (its id, start and boot, see work_folders.h);
    // empty in a record of an older launcher, known by `pid` alone.
    std::string run = std::string();
};

// The note of a removal without a record, in the new folder.
struct RemovalNote {
    std::filesystem::path old;    // the old folder
    std::filesystem::path away;   // the hidden folder the removal renames it to; empty until it chooses one
    std::uint64_t device = 0;     // the old folder's identity
    std::uint64_t inode = 0;
    std::int64_t started = 0;     // when the copy began, as in PendingMove; 0 when not known
};

// Now, as PendingMove::started counts it.
std::int64_t secondsSinceEpoch();

// Writes the record into `installDir`. False with one sentence in `error`.
bool writePendingMove(const std::filesystem::path& installDir, const PendingMove& move, std::string& error);

// Reads the record of `installDir`; false when there is none or it is not whole.
bool readPendingMove(const std::filesystem::path& installDir, PendingMove& move);

// Removes the record of `installDir` (and flushes the folder); errors ignored.
void removePendingMove(const std::filesystem::path& installDir);

// Both records describe one move, field by field.
bool sameMove(const PendingMove& a, const PendingMove& b);

// Every path of the record is absolute: a record is never read against the
// working folder.
bool hasAbsolutePaths(const PendingMove& move);

// Writes the old side's record into `installDir`, or, when that folder cannot
// be written, into the user's cache. False with one sentence in `error` when
// neither could be written.
bool writeOldSideRecord(const std::filesystem::path& installDir, const PendingMove& move, std::string& error);

// Reads the old side's record of the installation `installDir`, found in
// `folder` (the installation itself, or where it was renamed to on its way
// out), else in the cache. False when there is none.
bool readOldSideRecord(const std::filesystem::path& folder, const std::filesystem::path& installDir,
                       PendingMove& move);

// Removes the old side's record from `folder` and from the cache.
void removeOldSideRecord(const std::filesystem::path& folder, const std::filesystem::path& installDir);

// Removes what a write of the record cut short left in `installDir`.
void removeUnfinishedPendingMove(const std::filesystem::path& installDir);

// The note for removing `oldFolder` as it is now (its identity, no `away`
// yet); false when it is not a folder.
bool removalNoteFor(const std::filesystem::path& oldFolder, std::int64_t started, RemovalNote& note);

// Writes the note into `newFolder`. False with one sentence in `error`.
bool writeRemovalNote(const std::filesystem::path& newFolder, const RemovalNote& note, std::string& error);

// Reads the note of `newFolder`; false when there is none or it is not whole.
bool readRemovalNote(const std::filesystem::path& newFolder, RemovalNote& note);

// Removes the note of `newFolder` and what a write of it cut short; errors ignored.
void removeRemovalNote(const std::filesystem::path& newFolder);

}  // namespace brimel::launcher
