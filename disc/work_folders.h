// The launcher's work folders inside an installation folder: the game data
// being extracted ("assets.partial.<run>"), a private library folder being
// built ("lib.partial.<run>") and an old one on its way out
// ("lib.old.<run>"), each named after the launcher run that made it.
// A run that was killed or lost power leaves its folder behind; the next
// installation into that folder removes such leftovers before it starts.
// On a drive whose folders lose their contents when renamed the game data
// is extracted straight into `assets`; a run cut short there leaves an
// `assets` holding its token (".tarvex-unfinished.<run>") and no game data
// marker, which counts as its work folder.
//
// A run is named by its process id, the time that process started (clock
// ticks since the machine started) and the start of the machine's boot id:
// "<pid>-<start>-<boot>". Process ids begin anew with every start of the
// machine and are soon given to other processes; the three together name
// one run only. Names of older launchers hold the process id alone and are
// judged by it alone.
//
// Only what a finished launcher run left is removed: a real folder (never a
// link, never followed through one), owned by this user, whose name ends in
// the name of a run that has ended (and is not this one). Main thread;
// errors are ignored, since a folder that stays only costs space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace brimel::launcher {

inline constexpr const char* kPartialLibPrefix = "lib.partial.";
inline constexpr const char* kRetiredLibPrefix = "lib.old.";

// This run's name, "<pid>-<start>-<boot>"; the process id alone where
// /proc does not tell the rest.
std::string ownRunName();

// The name of the run that process `pid` is, as ownRunName gives it in that
// process; empty when that process cannot be read (ended, or hidden).
std::string runNameOf(std::int64_t pid);

// Whether the run named `run` (either form above) still runs: its process
// runs and, for the full form, it is of this boot and started at the time
// the name says. A process that runs but cannot be read counts as running.
bool runGoesOn(const std::string& run);

// installDir / (prefix + this run's name).
std::filesystem::path ownWorkFolder(const std::filesystem::path& installDir, const std::string& prefix);

// Removes the work folders of every kind that finished launcher runs left in
// `installDir`.
void removeLeftWorkFolders(const std::filesystem::path& installDir);

// Whether `folder` is a work folder that a finished run left: named `prefix`
// followed by the name of a run that has ended, a real folder of this
// user's. The same test as removeLeftWorkFolders, for work folders that live
// elsewhere (Move Install's copy beside its target).
bool isLeftWorkFolder(const std::filesystem::path& folder, const std::string& prefix);

// Whether the process `pid` still runs (as far as this user can tell: one of
// another user's counts as running). An id outside what a process id can be
// is a run that cannot be running.
bool processRuns(std::int64_t pid);

// Whether `name` is `prefix` followed by the name of a run that has ended
// (and is not this one): the name of something a finished run left,
// file or folder, wherever it lives (the release check's files).
bool namesEndedRun(const std::string& name, const std::string& prefix);

// Whether `assets` is game data that a finished run was still extracting in
// place: a real folder of this user's, without the game data marker, that
// holds a token file naming a run that no longer runs. An `assets` without
// such a token (the player's, or a finished installation) never passes.
bool isLeftUnfinishedAssets(const std::filesystem::path& assets);

// Removes the folders in `dir` that pass isLeftWorkFolder for `prefix`.
void removeLeftWorkFolders(const std::filesystem::path& dir, const std::string& prefix);

// Removes `path` and everything under it; a failure leaves what remains.
void removeQuietly(const std::filesystem::path& path);

// Swaps the two paths in one step (renameat2 RENAME_EXCHANGE). Errors as the
// system gives them; EINVAL, ENOSYS or EOPNOTSUPP where it cannot swap.
std::error_code exchangePaths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace brimel::launcher
