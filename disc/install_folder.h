// What an installation folder holds, judged against the installation layout:
// whether it holds the game data and a complete installation, whether it
// looks like an installation, which folder a user's choice should install
// to, and which of its entries are not the installation's own (so that the
// launcher neither deletes nor carries along the user's other files).
//
// `isGameDataInstalled` (in its form without an error code) and
// `isCompleteInstallation` use the throwing file-status queries: a missing path simply fails a test, any other
// file-system failure (a folder on the way that cannot be searched) escapes as
// std::filesystem::filesystem_error and ends the launcher through its
// top-level handler instead of passing for "not installed". The other
// operations never throw; the only change any of them makes on disk is that
// `resolveInstallFolder` first removes, from the chosen folder, the work
// folders that ended launcher runs left there (disc/work_folders.h). Main
// thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace brimel::launcher {

// assets/.brimel-assets is a regular file, assets/dataDir a folder and
// assets/dataDir/parms/gamePrms.bin a regular file (tested in that order).
bool isGameDataInstalled(const std::filesystem::path& folder);
// The same tests; a look-up that failed for another reason than a missing
// path ends them with false and its error in `ec` (cleared otherwise).
bool isGameDataInstalled(const std::filesystem::path& folder, std::error_code& ec);

// The game data, and either `tarvex` as a regular file, or `tarvex.real` and
// `tarvex-launcher.real` as regular files with a `lib` folder.
bool isCompleteInstallation(const std::filesystem::path& folder);

// assets/.brimel-assets, tarvex.exe or tarvex is a regular file.
bool looksLikeInstall(const std::filesystem::path& folder);

// Turns the folder a user chose into the folder to install to, once the
// work folders of ended runs are gone from it. False with
// one sentence in `error` when the choice cannot be used; `result` is
// meaningful only on true.
bool resolveInstallFolder(const std::filesystem::path& chosen, std::filesystem::path& result,
                          std::string& error);

// The names in `folder` that are not the installation's own, sorted, at most
// limit + 1 of them; a folder's name ends with "/". A folder that cannot be
// read gives an empty list.
std::vector<std::string> listForeignEntries(const std::filesystem::path& folder, std::size_t limit);

// Whether an entry right inside an installation folder is one that
// listForeignEntries lists: not the installation's own.
bool isForeignEntry(const std::filesystem::directory_entry& entry);

// Whether this user may change what an update or an installation of the
// program files changes in `installDir`: the folder itself, and where they
// are there its vr, LICENSES and lib folders with every folder inside them;
// in a folder with the sticky bit, also the program files it replaces. True
// for a folder that does not exist yet. False with one sentence for the
// player in `error` that names the first folder (or file) this user may not
// change, its owner, and what to do.
bool checkInstallationChangeable(const std::filesystem::path& installDir, std::string& error);

// The sentence for an installation folder that could not be made: names the
// folder, the system's reason and, when permission was refused, the folder
// on the way and the user it belongs to.
std::string installFolderFailure(const std::filesystem::path& installDir, const std::error_code& why);

// Whether a folder renamed on the drive of `inside` keeps what it holds,
// tried with a probe folder made (and removed again) in `inside`. The
// user-space FAT driver (fusefat) gives back an empty folder under the new
// name, losing everything that was in it. Only a loss seen counts: a probe
// that cannot be made or renamed gives true, and the work that follows meets
// what is wrong. Any thread.
bool folderRenameKeepsContents(const std::filesystem::path& inside);

// Up to three names in double quotes joined by ", " and " and ", followed by
// " and more" when `total` is larger than the number shown.
std::string quotedNameList(const std::vector<std::string>& names, std::size_t total);

}  // namespace brimel::launcher
