// What keeps an installation shared while its game plays: the game's own
// lock and the game's holder.
//
// Right before the launcher's process becomes the game, it takes the game's
// lock: an open-file-description read lock on the installation's data
// folder, on a descriptor the game keeps across the exec. Such a lock
// belongs to that one opening of the folder, not to a process: the game
// opening and closing any file of its folder (the folder itself, its
// launcher, its data) leaves it alone, and killing any other process does
// not end it. Those who want the installation alone treat it as a share.
//
// A small holder process, started at the same moment, shares the
// installation afresh (so that the lock table names it, as "tarvex-playing")
// and watches the game's end through a process descriptor of it, or where
// the system has none, through the game's /proc folder. It keeps a copy of
// the game's descriptor, and once the game has ended it lets go of the
// game's lock through it before it ends itself: a program the game started
// and left behind (a crash reporter) may hold the descriptor too, but holds
// no lock once the game is gone. Killed before the game ends, the holder
// leaves the game's lock to the game and whatever the game started.
//
// Main thread of a process that is about to exec the game; the check is any
// thread.
#pragma once

#include <array>
#include <filesystem>

namespace brimel::launcher {

// The process name of the game's holder, which tells others what holds the
// installation (at most 15 characters).
inline constexpr const char* kGameHolderName = "tarvex-playing";

// Takes the game's lock of the installation `folder` for the exec into the
// game; the descriptor that holds it (kept across the exec), or -1 where
// none can be taken (a data folder this user may not open, a file system
// without such locks).
int takeGameLock(const std::filesystem::path& folder);

// Whether another opening (a game) holds the game's lock of `folder`.
bool gameLockHeld(const std::filesystem::path& folder);

// Starts the holder for this process's life and the game's after it: it
// shares what the descriptors `shares` lock (-1: none) afresh, and lets go
// of `gameLock` (-1: none) when the game ends. False when it could not be
// started.
bool startGameHolder(const std::array<int, 2>& shares, int gameLock);

}  // namespace brimel::launcher
