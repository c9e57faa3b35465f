#include "disc/install_assets.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <thread>

#include "core/atomic_file.h"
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

bool writeMarker(const fs::path& folder, const char* name, const std::string& content, std::string& error) {
    if (writeNewFile(folder / name, content)) return true;
    error = std::string("Could not write ") + name + " into the game data folder: " + systemMessage(errno) + ".";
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
            flushFolder(assets.parent_path());
            std::cout << "Game data installed in " << quotedPath(assets) << "\n";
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
    const fs::path partial = installDir / (kPartialAssetsPrefix + std::to_string(currentProcessId()));

    // What the window last showed, shown again while the drive is waited for.
    unsigned shownPercent = 0;
    std::string shownText;
    const auto showAgain = [&] { progress(shownPercent, shownText); };
    const std::function<void()> report = progress ? std::function<void()>(showAgain) : std::function<void()>();
    const auto removePartial = [&] { runWhileReporting([&partial] { removeQuietly(partial); }, report); };

    std::error_code ec;
    // Each folder made is flushed into its parent, which a slow drive makes
    // the window wait for.
    if (!runWhileReporting([&] { return createOwnFolders(installDir, ec); }, report)) {
        error = installFolderFailure(installDir, ec);
        return false;
    }
    // Interrupted earlier runs would otherwise leave a disc's worth of data
    // behind each time.
    runWhileReporting([&installDir] { removeLeftWorkFolders(installDir); }, report);
    const std::string partialExists = "A temporary extraction already exists at " + partial.string() +
                                      ". Remove it by hand if nothing is using it.";
    if (fs::exists(partial)) {
        error = partialExists;
        return false;
    }
    const std::string assetsExists =
        "An assets folder already exists at " + assets.string() + ". It will not be overwritten automatically.";
    // Refused before extracting: minutes of work would otherwise end in this same refusal.
    if (fs::exists(assets)) {
        error = assetsExists;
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
    const bool extracted = extractDiscImage(image, partial, extractError, nullptr, true, bytes);
    std::cout << std::endl;
    if (!extracted) {
        removePartial();
        error = "Extraction failed: " + extractError;
        return false;
    }
    if (!fs::is_regular_file(partial / kRequiredGameFile)) {
        removePartial();
        error = "The image does not contain the expected dataDir tree.";
        return false;
    }
    // Without its marker the folder would look foreign to every later check
    // and the next installation attempt would refuse it for good.
    if (!writeMarker(partial, kGameDataMarkerName, id.gameCode + " revision=" + std::to_string(id.revision) + "\n",
                     error) ||
        !writeMarker(partial, kBuildMarkerName, buildName + "\n", error)) {
        removePartial();
        return false;
    }
    if (fs::exists(assets)) {
        removePartial();
        error = assetsExists;
        return false;
    }
    shownPercent = kFullPercentage;
    shownText = kFinishingInstallationText;
    if (progress) showAgain();
    if (!flushWhileReporting(partial, report, error)) {
        removePartial();
        return false;
    }
    return runWhileReporting([&] { return moveAssetsIntoPlace(partial, assets, error); }, report);
}

}  // namespace brimel::launcher
