// Which entries of an installation folder are the player's, and whether those
// of one folder are in another with the same content: the test that lets the
// old folder go after Move Install copied it.
//
// The package brought the programs, the private library folder, the OpenVR
// library, the extras and the marker files, and the install made the game
// data under `assets` from the disc; the move's own records go with the
// move. Everything else of the game's (saves, settings, texture packs,
// photos, online settings, logs) is the player's; what is not the game's at
// all (disc/install_folder.h, listForeignEntries) is listed there and passed
// over here, so that it never crowds the player's files out of a list. A
// modification time alone says nothing: a save written twice within a second
// has one time and two contents, so files are compared by size and bytes,
// links by their text, and every other entry by its kind. Only the change
// time, which no program can set and every write moves to the present, tells
// a file that the copy took unchanged: one whose change time is clearly older
// than the copy's start, and whose copy has its size and modification time,
// is that copy's original without reading it (a player folder of thousands
// of texture files would otherwise be read whole at the restart). That holds
// only on drives that keep a change time of their own (ext4, xfs, btrfs,
// tmpfs, f2fs, overlay): FAT and exFAT report the modification time in its
// place, and FUSE and network drives what their server says, so files there
// are always read.
//
// Reads only; never throws. Main thread or a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brimel::launcher {

// The player's entries of `from` (paths relative to it, "/" between parts)
// that `to` lacks or holds with another content or kind, sorted, at most
// `limit` + 1 of them; entries of `from` that are not the game's are not
// among them. An entry of `from` that cannot be read or compared
// counts as differing: the answer is never "the same" by default.
// `copyStarted` is when the copy from `from` to `to` began, in seconds since
// 1970 (core/pending_move.h); 0 when not known, and then every file's bytes
// are compared.
std::vector<std::string> playerFilesMissingIn(const std::filesystem::path& from, const std::filesystem::path& to,
                                              std::size_t limit, std::int64_t copyStarted = 0);

}  // namespace brimel::launcher
