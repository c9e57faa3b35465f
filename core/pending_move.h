// The record of a Move Install under way, "moving.conf" in an installation
// folder. The move writes it into the installation it copies before the
// copy starts, so the copy carries it into the new folder: the old folder's
// record lets a later start there find and remove a partial copy that a
// killed run left, the new folder's record lets every start there remove the
// old folder until it is gone. A rename needs no record: it is whole at once.
//
// One small file, replaced atomically and flushed. Paths are kept as given;
// a backslash and a line feed in them are escaped. Main thread or the move's
// worker, never both on one folder at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brimel::launcher {

inline constexpr const char* kPendingMoveFile = "moving.conf";

struct PendingMove {
    std::filesystem::path from;  // the installation being moved
    std::filesystem::path to;    // where it goes
    std::filesystem::path work;  // the folder the copy is made in: `to` itself, or a hidden folder beside it
    std::int64_t pid = 0;        // the process that copies
};

// Writes the record into `installDir`. False with one sentence in `error`.
bool writePendingMove(const std::filesystem::path& installDir, const PendingMove& move, std::string& error);

// Reads the record of `installDir`; false when there is none or it is not whole.
bool readPendingMove(const std::filesystem::path& installDir, PendingMove& move);

// Removes the record of `installDir` (and flushes the folder); errors ignored.
void removePendingMove(const std::filesystem::path& installDir);

// Removes what a write of the record cut short left in `installDir`.
void removeUnfinishedPendingMove(const std::filesystem::path& installDir);

}  // namespace brimel::launcher
