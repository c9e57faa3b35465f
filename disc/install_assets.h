// Installs a supported disc's game data as the installation's `assets`
// folder. The tree is extracted (every file read back and checked) into
// "assets.partial.<pid>" beside it, the two marker files are written, the
// whole tree is flushed to the device, and the folder is renamed to `assets`
// in one step that never replaces an existing folder. So an `assets` folder
// is either complete and on disk, or absent. On a drive whose driver empties
// a folder it renames (fusefat), the tree goes straight into `assets`, which
// counts as installed only once its game data marker, written last, is there.
// Before any game data, such an `assets` gets a token file naming this run
// (".tarvex-unfinished." + the run's name, flushed to the drive); the token
// is removed once the marker is written. A run cut short there leaves an `assets` with
// the token of an ended run and no marker, which the next installation into
// the folder removes as one of the launcher's left work folders
// (disc/work_folders.h); an `assets` without that token is never removed.
// A drive that the game's programs could not start from is refused before
// any game data is written; a drive that goes away or turns read-only during
// the installation is what the failure's sentence names.
//
// Runs on the calling thread, which may own a window: the extraction's
// workers, the flush, the removals and the final rename run on threads of
// their own, and the calling thread never waits for them or for the drive
// longer than a few milliseconds at a time. It prints its status lines and
// a progress line on standard output. Progress goes to the caller's function
// on the calling thread, often (for every entry and every few milliseconds
// while the drive is waited for): the percentage of the files' bytes on the
// drive and read back from it (disc/fst_extract.h weighs the two by the time
// they take), never decreasing, with the path of the file being written or
// read back; 100 once every file is on the drive and checked; then
// "Finishing installation..." at 100 before the flush and again while the
// flush and the rename run. The progress line shows the same percentage and
// path, rewritten once per percent. Failures return false with one sentence
// in `error`; a drive's error meets no call that throws. A drive that went
// away (its user-space driver ended, its device left, it stopped answering)
// is named as such at whatever step it was met.
// What a failure leaves behind: nothing new (also on a drive taken away
// while in use, through the folder held open since the start), except on a
// drive turned read-only, and after a failed final
// rename (the complete partial folder stays and the sentence names it) and a
// partial folder that already existed before the call (left untouched). The
// partial folders of launcher runs that ended (killed, or cut off by a power
// loss) are removed when the next installation into the folder starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace brimel::launcher {

inline constexpr const char* kAssetsFolderName = "assets";
inline constexpr const char* kPartialAssetsPrefix = "assets.partial.";
inline constexpr const char* kGameDataMarkerName = ".brimel-assets";
inline constexpr const char* kBuildMarkerName = ".brimel-build";
inline constexpr const char* kUnfinishedAssetsTokenPrefix = ".tarvex-unfinished.";
inline constexpr const char* kRequiredGameFile = "dataDir/parms/gamePrms.bin";
inline constexpr const char* kFinishingInstallationText = "Finishing installation...";
inline constexpr int kAssetsRenameAttempts = 5;
inline constexpr std::chrono::milliseconds kAssetsRenamePauseStep{250};

// (percentage 0..100, entry path relative to the game data folder or the finishing text)
using InstallProgress = std::function<void(unsigned percent, const std::string& text)>;

bool installAssets(const std::filesystem::path& image, const std::filesystem::path& installDir, std::string& error,
                   const InstallProgress& progress);

// rename(2) that fails with EEXIST instead of replacing an existing `to`
// (renameat2 RENAME_NOREPLACE; where the file system lacks that flag, a plain
// rename, which can at most replace an empty folder).
std::error_code renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// How the final rename touches the system; the defaults are the real calls.
struct AssetsRenameOps {
    // Renames `from` to `to` without ever replacing an existing `to`.
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<void(std::chrono::milliseconds)> pause;
};

// Step that moves the finished partial folder into place, retrying while the
// folder is busy or access is refused for a moment (a file manager or an
// indexer looking into it). Prints "Game data installed in ..." on success.
bool moveAssetsIntoPlace(const std::filesystem::path& partial, const std::filesystem::path& assets,
                         std::string& error, const AssetsRenameOps& ops = {});

}  // namespace brimel::launcher
