#include "update/update_road.h"

#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "core/atomic_file.h"
#include "core/command_line.h"
#include "core/dialogs.h"
#include "core/folders.h"
#include "core/in_use_sentence.h"
#include "core/install_claim.h"
#include "core/process.h"
#include "core/reported_wait.h"
#include "core/text.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"
#include "ui/hub_ui.h"
#include "update/release_check.h"
#include "update/update_package.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBusyPercent = 101;  // an indeterminate bar
constexpr float kReleaseWaitSeconds = 6.0f;
constexpr int kLockedChecks = 100;
constexpr auto kLockedWait = std::chrono::milliseconds(100);
constexpr const char* kTestPressUpdate = "update";
// How long the install waits for a game that is closing, or another launcher
// window that is, to let the installation go.
constexpr auto kInUseWait = std::chrono::milliseconds(2000);

// What a question's answer tells the road.
constexpr int kClosed = -1;
constexpr int kFirstButton = 0;

constexpr const char* kCannotUpdateTitle = "This installation can't be updated";

std::string site() { return std::string(kSiteHost); }

// A file test that never throws: a path that cannot be looked at fails it.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

bool isSameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return same && !ec;
}

// A folder that cannot be looked at holds no installation as far as the
// road is concerned; the user is asked for another one.
bool holdsGameData(const fs::path& folder) {
    try {
        return isGameDataInstalled(folder);
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

std::string wrappedLauncherName() { return std::string(kLauncherExecutableName) + kRealSuffix; }

bool hasDownloadLauncher(const fs::path& folder) {
    return isRegularFile(folder / kLauncherExecutableName) || isRegularFile(folder / wrappedLauncherName());
}

bool isCompleteDownload(const fs::path& folder) {
    return hasDownloadLauncher(folder) && isRegularFile(folder / "vr" / "actions.json") &&
           isRegularFile(folder / kOpenVrLibraryName);
}

std::string openingText() {
    return "Choose the newer Project Quillfen you downloaded from " + site() +
           ": the .tar.gz file as it is, no need to extract it (if you did, choose the tarvex-launcher in that "
           "folder). Your saves, settings, packs and game data stay as they are.\n\nThis is " +
           std::string(kVersionBanner) + ".";
}

std::string damagedText() {
    return "Its checksum doesn't match the .sha256 file beside it: it was cut short or changed. Download it again "
           "from " +
           site() + ".\n\nNothing was changed.";
}

std::string installAnywayText(DigestStatus status) {
    if (status == DigestStatus::MatchesSideFile) {
        return "The file is whole: it matches the .sha256 file beside it. That doesn't show where it came from, and "
               "the launcher's update check doesn't list it (it may be an older or a newer version, or the check is "
               "off). Install it only if you downloaded it from " +
               site() + ".";
    }
    return "The launcher can't check this file: the update check doesn't list it (it may be another version, or the "
           "check is off) and there is no .sha256 file beside it. Install it only if you downloaded it from " +
           site() + ".";
}

std::string notADownloadText(bool installedRoad) {
    if (installedRoad) {
        return "That isn't a Project Quillfen download. Choose the newer Project Quillfen you downloaded from " +
               site() + ". (An Open Tarvex download would replace the VR game with the flat one.)";
    }
    // The download is this launcher's own folder, which the user cannot
    // choose: say what it lacks and where a whole one comes from.
    return "This launcher's folder isn't a complete Project Quillfen download: it needs tarvex-launcher, "
           "vr/actions.json and libopenvr_api.so side by side. Download Project Quillfen again from " +
           site() + ", extract it, and start the tarvex-launcher inside.";
}

std::string inUseText(const fs::path& installDir) {
    return inUseSentence(installDir,
                         "Project Quillfen in " + installDir.string() +
                             " is open in another launcher window, or its game is running: close them, then try "
                             "the update again.",
                         "try the update again");
}

// Writes the build marker through the atomic writer, so a failure never
// leaves a half-written or empty marker that would choose the wrong game.
void writeBuildMarkerIfMissing(const fs::path& installDir) {
    const fs::path marker = installDir / kBuildMarkerPath;
    std::error_code ec;
    const fs::file_status status = fs::status(marker, ec);
    if (!ec && fs::exists(status)) return;
    std::string ignored;
    writeFileAtomically(marker, readBuildName(installDir) + "\n", ignored);
}

void waitForTheGameToClose(const fs::path& installDir) {
    for (int i = 0; i < kLockedChecks && isFileLocked(installDir / kGameExecutableName); ++i) {
        std::this_thread::sleep_for(kLockedWait);  // resumed after a signal by the library
    }
}

bool installFiles(const fs::path& from, const fs::path& to, std::string& error) {
    try {
        return installLauncherAndGame(from, to, error);
    } catch (const fs::filesystem_error& e) {
        const std::string what = e.path1().empty() ? std::string("the files") : e.path1().string();
        error = "Could not read " + what + ": " + e.code().message() + ".";
        return false;
    }
}

// One pass of the road: what it found and where it leads.
enum class PassEnd { Returned, NextPass };

class UpdateRoad {
public:
    UpdateRoad(HubUi& hub, const fs::path& launcherDir, bool installed)
        : hub_(hub), launcherDir_(launcherDir), installed_(installed) {}

    // Whichever way the road ends (an answer, a closed window, a test run
    // unwinding), the copy of the download and its unpacked files go.
    int run() {
        clearUpdateWorkFolder();
        removeLeftUpdateWorkFolders();
        struct ClearWhenDone {
            ~ClearWhenDone() { clearUpdateWorkFolder(); }
        } clearWhenDone;
        if (installed_) {
            // Said before a download is asked for: no download can change
            // an installation this user may not write.
            std::string refusal;
            if (!checkInstallationChangeable(launcherDir_, refusal)) {
                const int answer = hub_.ask(kCannotUpdateTitle, refusal, "OK", "", true);
                return answer == kClosed ? 1 : 0;
            }
            const int answer =
                hub_.ask("Updating Project Quillfen", openingText(), "Choose the download", "Cancel", false);
            if (answer == kClosed) return 1;
            if (answer != kFirstButton) return 0;
        }
        testFile_ = envOrEmpty("TARVEX_LAUNCHER_TEST_UPDATE_FILE");
        testDir_ = envOrEmpty("TARVEX_LAUNCHER_TEST_UPDATE_DIR");
        testMode_ = !testFile_.empty() || !testDir_.empty();
        for (;;) {
            if (pass() == PassEnd::Returned) return result_;
            if (testMode_) return 0;
        }
    }

private:
    PassEnd finish(int result) {
        result_ = result;
        return PassEnd::Returned;
    }

    // A question whose first button starts the next pass.
    PassEnd againOrStop(int answer) {
        if (answer == kFirstButton) return PassEnd::NextPass;
        return finish(answer == kClosed ? 1 : 0);
    }

    fs::path choose() const {
        if (testMode_) return testFile_.empty() ? fs::path(testDir_) : fs::path(testFile_);
        if (installed_) {
            return chooseFileDialog("Choose the Project Quillfen download", "Project Quillfen download",
                                    "*.tar.gz *.tgz tarvex-launcher");
        }
        return chooseFolderDialog("Choose the folder you installed the game to");
    }

    // A chosen package: its digest, the questions about it, and its unpacking.
    // Returns true to go on (with `download` and `error` set), false when the
    // pass ended with `end`.
    bool takePackage(const fs::path& chosen, fs::path& download, std::string& error, PassEnd& end) {
        auto keepAlive = [this] { hub_.keepResponsive(); };
        hub_.progress(kBusyPercent, "", "Checking the download");
        std::string reason;
        std::string copyError;
        const std::string digest = downloadSha256(chosen, reason, copyError, keepAlive);
        ReleaseInfo release;
        const bool listed = hub_.waitForReleaseInfo(release, kReleaseWaitSeconds);
        const DigestStatus status = digest.empty() ? DigestStatus::NothingToCompare
                                                   : checkDownloadDigest(chosen, digest, listed ? &release : nullptr);
        printLine("update from " + chosen.string() + ": sha256 " + (digest.empty() ? reason : digest) + " " +
                  digestStatusWords()[static_cast<int>(status)]);
        if (digest.empty()) {
            error = "That file can't be read (" + reason + ").";
            return true;
        }
        if (status == DigestStatus::DiffersFromSideFile) {
            end = againOrStop(hub_.ask("This download is damaged", damagedText(), "Choose another", "Cancel", true));
            return false;
        }
        if (status != DigestStatus::ListedByRelease) {
            const int answer =
                hub_.ask("Install this download?", installAnywayText(status), "Install it", "Cancel", false);
            if (answer != kFirstButton) {
                end = finish(answer == kClosed ? 1 : 0);
                return false;
            }
        }
        hub_.progress(kBusyPercent, "", "Extracting the download");
        if (!copyError.empty()) {
            error = copyError;
        } else if (!unpackUpdate(stagedDownloadPath(), kLauncherExecutableName, download, error, keepAlive)) {
            download = chosen;
        }
        return true;
    }

    PassEnd pass() {
        const fs::path chosen = choose();
        if (chosen.empty()) return finish(0);
        std::string error;
        fs::path download = installed_ ? chosen : launcherDir_;
        const fs::path installation = installed_ ? launcherDir_ : chosen;

        if (installed_ && isRegularFile(chosen)) {
            const std::string name = chosen.filename().string();
            if (name == kLauncherExecutableName || name == wrappedLauncherName()) {
                download = chosen.parent_path();
            } else if (isTarballName(chosen)) {
                PassEnd end = PassEnd::Returned;
                if (!takePackage(chosen, download, error, end)) return end;
            } else {
                error = "That isn't a Project Quillfen download. Choose the .tar.gz file you downloaded from " +
                        site() + ".";
            }
        }

        if (error.empty()) {
            if (isSameFolder(download, installation)) {
                error = installed_ ? "That is this installation. Choose the newer Project Quillfen you downloaded."
                                   : "That is the folder of this download. Choose the folder where the game is "
                                     "installed.";
            } else if (!holdsGameData(installation)) {
                error = "That folder has no Project Quillfen installation. Choose the folder where you installed the "
                        "game: it has an \"assets\" folder inside.";
            } else if (!isCompleteDownload(download)) {
                error = notADownloadText(installed_);
            } else {
                checkInstallationChangeable(installation, error);
            }
        }
        if (error.empty()) {
            bool retry = false;
            const int result = installUpdate(UpdateContext{hub_, installed_}, download, installation, retry);
            if (!retry) {
                clearUpdateWorkFolder();
                return finish(result);
            }
            return PassEnd::NextPass;
        }

        clearUpdateWorkFolder();
        return againOrStop(hub_.ask(installed_ ? "Choose another download" : "Choose another folder", error,
                                    "Choose again", "Cancel", true));
    }

    HubUi& hub_;
    fs::path launcherDir_;
    bool installed_;
    std::string testFile_;
    std::string testDir_;
    bool testMode_ = false;
    int result_ = 0;
};

}  // namespace

void ShortcutOffer::makeShortcutsIfChosen(int answer) {
    if (answer < 0 || offered.empty()) return;
    // The entries and "shortcuts = added" are flushed: on a slow drive that
    // takes seconds, and the hub keeps drawing meanwhile.
    const std::string errors = runWhileReporting([this] { return applyShortcutChoices(launcher, offered); },
                                                 [this] { hub.keepResponsive(); });
    if (!errors.empty()) hub.ask("Shortcut not made", errors, "OK", "", true);
}

int installUpdate(UpdateContext ctx, const fs::path& from, const fs::path& to, bool& retry) {
    retry = false;
    ctx.hub.progress(kBusyPercent, "", "Installing the update");
    // The wait for the game and the copy and flush of the program files can
    // take seconds on a slow drive: the hub keeps drawing meanwhile.
    const std::function<void()> keepAlive = [&ctx] { ctx.hub.keepResponsive(); };
    // Held until the launcher restarts or the road ends: a Move or another
    // update meanwhile would copy or replace a half-updated installation.
    SoleClaim claim;
    if (!runWhileReporting([&] { return claim.take(to, kInUseWait); }, keepAlive)) {
        const int answer = ctx.hub.ask("Update did not finish", inUseText(to), "Try again", "Cancel", true);
        retry = answer == kFirstButton;
        return answer == kClosed ? 1 : 0;
    }
    writeBuildMarkerIfMissing(to);
    runWhileReporting([&to] { waitForTheGameToClose(to); }, keepAlive);

    std::string error;
    if (!runWhileReporting([&] { return installFiles(from, to, error); }, keepAlive)) {
        const int answer = ctx.hub.ask("Update did not finish", error, "Try again", "Cancel", true);
        retry = answer == kFirstButton;
        return answer == kClosed ? 1 : 0;
    }

    ShortcutOffer offer{ctx.hub, to / kLauncherExecutableName, {}};
    if (shouldOfferShortcuts(offer.launcher)) offer.offered = shortcutChoices();
    std::vector<ShortcutChoice>* boxes = offer.offered.empty() ? nullptr : &offer.offered;

    if (ctx.installed) {
        const int answer =
            ctx.hub.askWithOptions("Project Quillfen updated",
                                   "The new version is installed. The launcher restarts now to use it.", "Restart",
                                   "", false, boxes);
        if (answer == kClosed) return 1;
        offer.makeShortcutsIfChosen(answer);
        if (envOrEmpty("TARVEX_LAUNCHER_TEST_PRESS") == kTestPressUpdate) {
            printLine("update: installed; would restart " + offer.launcher.string());
            return 0;
        }
        execReplace(offer.launcher, {});
        return 0;
    }

    const int answer = ctx.hub.askWithOptions(
        "Project Quillfen updated",
        "The game in " + to.string() +
            " is up to date.\nYour saves, settings and packs are untouched.\n\nIts launcher opens next: to play in "
            "VR, start SteamVR first, then press Play.",
        "Open the launcher", "Close", false, boxes);
    offer.makeShortcutsIfChosen(answer);
    if (answer == kFirstButton) {
        execReplace(offer.launcher, {});
        return 0;
    }
    return answer == kClosed ? 1 : 0;
}

int runUpdate(HubUi& hub, const fs::path& launcherDir, bool installed) {
    return UpdateRoad(hub, launcherDir, installed).run();
}

}  // namespace brimel::launcher
