#include "disc/install_assets.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <thread>
#include <utility>

#include "core/atomic_file.h"
#include "core/drive_check.h"
#include "core/folders.h"
#include "core/reported_wait.h"
#include "core/text.h"
#include "disc/disc_identity.h"
#include "disc/exclusive_file.h"
#include "disc/fst_extract.h"
#include "disc/install_folder.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPartialFolderMode = 0755;
constexpr unsigned kNoPercentShownYet = 101;
constexpr const char* kProgressLinePadding = "          ";
constexpr unsigned kFullPercentage = 100;

std::string systemMessage(int error) { return std::system_category().message(error); }

// Flushes everything written to the file system that holds `folder`, once,
// so that "installed" means on the device and not only in the page cache.
// Returns 0 or the system's error number.
int flushToDevice(const fs::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::syncfs(dir.get()) != 0) return errno;
    return 0;
}

// The flush takes as long as the drive needs for a disc's worth of data
// (minutes on an SD card), so it runs beside the reports that keep a window
// drawn and answering.
bool flushWhileReporting(const fs::path& folder, const std::function<void()>& report, std::string& error) {
    const int why = runWhileReporting([&folder] { return flushToDevice(folder); }, report);
    if (why == 0) return true;
    error = "Could not save the game data to the drive: " + systemMessage(why) + ". Try another install folder.";
    return false;
}

// `name` inside the held folder, wherever its drive is now: a drive taken
// away while still in use lives on detached until its last user lets go,
// and what is removed there is gone from the drive when it comes back.
fs::path insideHeld(const FileDescriptor& held, const fs::path& name) {
    return fs::path("/proc/self/fd") / std::to_string(held.get()) / name;
}

// Whether `path` is there as anything; a look-up that failed for another
// reason than its absence leaves that reason in `why`.
bool existsOnDrive(const fs::path& path, std::error_code& why) {
    const fs::file_status status = fs::symlink_status(path, why);
    if (status.type() == fs::file_type::not_found) why.clear();
    return !why && status.type() != fs::file_type::not_found;
}

std::string lookFailed(const fs::path& path, const std::error_code& why) {
    return "Could not look at " + path.string() + " on the drive: " + why.message() + ".";
}

void sayInstalled(const fs::path& assets) { std::cout << "Game data installed in " << quotedPath(assets) << "\n"; }

bool writeMarker(const fs::path& folder, const char* name, const std::string& content, std::string& error) {
    if (writeNewFile(folder / name, content)) return true;
    error = std::string("Could not write ") + name + " into the game data folder: " + systemMessage(errno) + ".";
    return false;
}

fs::path unfinishedToken(const fs::path& assets) {
    return assets / (kUnfinishedAssetsTokenPrefix + ownRunName());
}

// Marks an `assets` folder being extracted in place as this run's unfinished
// work, on the drive before any game data: a run cut short leaves it for the
// next installation to recognise and remove.
bool writeUnfinishedToken(const fs::path& assets, std::string& error) {
    const fs::path token = unfinishedToken(assets);
    const std::string content =
        "Game data still being extracted by tarvex-launcher, process " + std::to_string(currentProcessId()) + ".\n";
    FileDescriptor file = createFileExclusive(token);
    int why = 0;
    if (!file.valid() || !writeAll(file.get(), content.data(), content.size()) || ::fsync(file.get()) != 0 ||
        !file.close()) {
        why = errno;
    } else if (const std::error_code ec = flushFolder(assets); ec) {
        why = ec.value();
    } else if (const std::error_code up = flushFolder(assets.parent_path()); up) {
        why = up.value();
    }
    if (why == 0) return true;
    error = "Extraction failed: Could not create the game data folder: " + systemMessage(why);
    return false;
}

}  // namespace

std::error_code renameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int why = errno;
    if (why != EINVAL && why != ENOSYS) return {why, std::system_category()};
    // Some file systems (older FUSE ones) cannot promise "no replace". A
    // directory can then only take the place of an empty one, and the caller
    // has just seen that none is there.
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

bool moveAssetsIntoPlace(const fs::path& partial, const fs::path& assets, std::string& error,
                         const AssetsRenameOps& ops) {
    std::error_code result;
    for (int attempt = 1; attempt <= kAssetsRenameAttempts; ++attempt) {
        std::error_code queryError;
        const fs::file_status status = fs::symlink_status(assets, queryError);
        if (status.type() == fs::file_type::not_found) {
            result = ops.rename ? ops.rename(partial, assets) : renameWithoutReplacing(partial, assets);
        } else if (queryError) {
            result = queryError;
        } else {
            result = std::make_error_code(std::errc::file_exists);
        }
        if (!result) {
            if (const std::error_code flushed = flushFolder(assets.parent_path())) {
                error = "Could not finish the installation: the drive did not keep the game data in " +
                        quotedPath(assets) + " (" + flushed.message() + "). Check the drive, then install again.";
                return false;
            }
            sayInstalled(assets);
            return true;
        }
        const bool transient = result == std::errc::permission_denied || result == std::errc::device_or_resource_busy;
        if (!transient || attempt == kAssetsRenameAttempts) break;
        const auto pause = kAssetsRenamePauseStep * attempt;
        if (ops.pause) ops.pause(pause);
        else std::this_thread::sleep_for(pause);
    }
    error = "Could not finish the installation: " + result.message() +
            ". Close programs using the install folder. The extracted files remain at " + partial.string() +
            ". Choose another install folder, or remove that partial folder before trying again.";
    return false;
}

bool installAssets(const fs::path& image, const fs::path& installDir, std::string& error,
                   const InstallProgress& progress) {
    DiscId id;
    if (!readDiscId(image, id, error) || !checkSupportedDisc(id, error)) return false;

    const fs::path assets = installDir / kAssetsFolderName;
    const fs::path partial = ownWorkFolder(installDir, kPartialAssetsPrefix);

    // What the window last showed, shown again while the drive is waited for.
    unsigned shownPercent = 0;
    std::string shownText;
    const auto showAgain = [&] { progress(shownPercent, shownText); };
    const std::function<void()> report = progress ? std::function<void()>(showAgain) : std::function<void()>();
    std::error_code ec;
    // Each folder made is flushed into its parent, which a slow drive makes
    // the window wait for.
    if (!runWhileReporting([&] { return createOwnFolders(installDir, ec); }, report)) {
        error = installFolderFailure(installDir, ec);
        return false;
    }
    const FileDescriptor held(::open(installDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder the game data goes into, as the held folder reaches it.
    fs::path madeHeld = held.valid() ? insideHeld(held, partial.filename()) : partial;
    const auto removePartial = [&] { runWhileReporting([&madeHeld] { removeQuietly(madeHeld); }, report); };
    // A failure after the extraction began: when the drive itself went away
    // or turned read-only, that is what the player is told, not what the
    // step that met it saw.
    const auto fail = [&](const std::string& sentence) {
        const char* trouble = driveTrouble(held.get(), installDir);
        error = trouble != nullptr ? std::string(trouble) : sentence;
        removePartial();
        return false;
    };
    // Interrupted earlier runs would otherwise leave a disc's worth of data
    // behind each time.
    runWhileReporting([&installDir] { removeLeftWorkFolders(installDir); }, report);
    const std::string partialExists = "A temporary extraction already exists at " + partial.string() +
                                      ". Remove it by hand if nothing is using it.";
    const std::string assetsExists =
        "An assets folder already exists at " + assets.string() + ". It will not be overwritten automatically.";
    // Refused before extracting: minutes of work would otherwise end in this same refusal.
    for (const auto& [path, refusal] : {std::pair{&partial, &partialExists}, std::pair{&assets, &assetsExists}}) {
        std::error_code lookError;
        const bool there = existsOnDrive(*path, lookError);
        if (!lookError && !there) continue;
        const char* trouble = lookError ? driveTrouble(held.get(), installDir) : nullptr;
        error = trouble != nullptr ? std::string(trouble) : lookError ? lookFailed(*path, lookError) : *refusal;
        return false;
    }
    // Made here, exclusively, so that the extraction only ever writes into a
    // folder that this call created and nothing else has put entries into.
    if (::mkdir(partial.c_str(), kPartialFolderMode) != 0) {
        const int why = errno;
        error = why == EEXIST ? partialExists
                              : "Extraction failed: Could not create the game data folder: " + systemMessage(why);
        return false;
    }
    // The game's programs go beside the game data: a drive they could not
    // start from (mounted without the right to run programs, or one that
    // cannot mark files as programs) is refused before a disc's worth of
    // data is written onto it. A drive without permission bits whose mount
    // lets every file run (FAT, exFAT as usually mounted) passes.
    DriveAbilities drive;
    if (!checkDriveCanHold(partial, false, drive, error)) {
        removePartial();
        return false;
    }
    // On a drive whose folders lose their contents when renamed, the game
    // data is extracted in place, into a new `assets` folder that counts as
    // installed only once its game data marker is there, written last.
    fs::path into = partial;
    const bool inPlace = !folderRenameKeepsContents(partial);
    if (inPlace) {
        removePartial();
        if (::mkdir(assets.c_str(), kPartialFolderMode) != 0) {
            error = "Extraction failed: Could not create the game data folder: " + systemMessage(errno);
            return false;
        }
        into = assets;
        madeHeld = held.valid() ? insideHeld(held, kAssetsFolderName) : assets;
        std::string tokenError;
        if (!runWhileReporting([&] { return writeUnfinishedToken(assets, tokenError); }, report)) {
            return fail(tokenError);
        }
    }

    const SupportedDisc* row = findSupportedDisc(id);
    const std::string buildName = row && !row->buildFlavour.empty() ? std::string(row->buildFlavour) : "tarvex";

    std::cout << "Extracting the game data. Your disc image is not copied or modified..." << std::endl;
    // The console line and the window show one percentage: that of the
    // bytes on the drive and read back from it, so that they move through
    // big files and reach 100 only once the game data is on the drive; with
    // it the file being written. The console line is rewritten once per
    // percent.
    unsigned lastShown = kNoPercentShownYet;
    const ExtractBytesProgress bytes = [&](std::uint64_t done, std::uint64_t total, const std::string& current) {
        const unsigned percent = total == 0 ? 0u : static_cast<unsigned>(done * kFullPercentage / total);
        shownPercent = percent;
        shownText = current;
        if (percent != lastShown) {
            std::cout << "\r[" << percent << "%] " << current << kProgressLinePadding << std::flush;
            lastShown = percent;
        }
        if (progress) showAgain();
    };
    std::string extractError;
    const bool extracted = extractDiscImage(image, into, extractError, nullptr, true, bytes);
    std::cout << std::endl;
    if (!extracted) return fail("Extraction failed: " + extractError);
    std::error_code lookError;
    const bool hasGameFile = fileTypeOf(into / kRequiredGameFile, lookError) == fs::file_type::regular;
    if (lookError) return fail("Extraction failed: " + lookFailed(into / kRequiredGameFile, lookError));
    if (!hasGameFile) return fail("The image does not contain the expected dataDir tree.");
    // Without its marker the folder would look foreign to every later check
    // and the next installation attempt would refuse it for good.
    std::string markerError;
    const auto writeGameDataMarker = [&] {
        return writeMarker(into, kGameDataMarkerName,
                           id.gameCode + " revision=" + std::to_string(id.revision) + "\n", markerError);
    };
    const auto writeBuildMarker = [&] { return writeMarker(into, kBuildMarkerName, buildName + "\n", markerError); };
    if (!(inPlace ? writeBuildMarker() && writeGameDataMarker() : writeGameDataMarker() && writeBuildMarker())) {
        return fail(markerError);
    }
    // With the marker there the token no longer counts (a run cut short
    // right here leaves a complete installation that still holds it); it
    // goes so that the installation holds only the game data and markers.
    if (inPlace) ::unlink(unfinishedToken(assets).c_str());
    if (!inPlace && existsOnDrive(assets, lookError)) return fail(assetsExists);
    if (lookError) return fail(lookFailed(assets, lookError));
    shownPercent = kFullPercentage;
    shownText = kFinishingInstallationText;
    if (progress) showAgain();
    std::string flushError;
    if (!flushWhileReporting(into, report, flushError)) return fail(flushError);
    if (inPlace) {
        sayInstalled(assets);
        return true;
    }
    if (runWhileReporting([&] { return moveAssetsIntoPlace(partial, assets, error); }, report)) return true;
    // The complete folder stays for the player to move by hand, unless its
    // drive is gone; a later installation removes it then.
    if (const char* trouble = driveTrouble(held.get(), installDir)) error = trouble;
    return false;
}

}  // namespace brimel::launcher
