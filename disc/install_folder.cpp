#include "disc/install_folder.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/drive_check.h"
#include "core/folders.h"
#include "core/text.h"
#include "disc/exclusive_file.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataMarker = "assets/.brimel-assets";
constexpr const char* kDataFolder = "assets/dataDir";
constexpr const char* kGameParameters = "assets/dataDir/parms/gamePrms.bin";
constexpr const char* kProposedSubfolder = "Project Quillfen";
constexpr const char* kOlderSubfolder = "Brimel VR";
constexpr std::string_view kCapturePrefix = "vr_captures";
constexpr std::size_t kMaxQuotedNames = 3;
constexpr mode_t kProbeFolderMode = 0755;
// The folders of an installation that an update writes into, besides the
// installation folder itself.
constexpr std::array<const char*, 3> kFilledFolders = {"vr", "LICENSES", "lib"};
// What an update replaces by name in the installation folder.
constexpr std::array<const char*, 11> kReplacedFiles = {
    "tarvex",    "tarvex-launcher", "tarvex.real", "tarvex-pal.real", "tarvex-launcher.real", "libopenvr_api.so",
    "README.txt", "README-VR.md",   "EASTER-EGGS.md", "LEGAL.md",     "launcher.conf"};

constexpr std::array<std::string_view, 9> kOwnFolders = {"assets", "save", "vr", "licenses", "load",
                                                         "photos", "shader_cache", "lib", "net"};
constexpr std::array<std::string_view, 5> kOwnFiles = {"tarvex", "tarvex-launcher", "tarvex.real",
                                                       "tarvex-launcher.real", "thumbs.db"};
constexpr std::array<std::string_view, 15> kOwnExtensions = {".exe", ".dll", ".txt", ".md",  ".conf",
                                                             ".dmp", ".unseen", ".part", ".old", ".log",
                                                             ".csv", ".png", ".ppm", ".so",  ".new"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view key) {
    return std::find(table.begin(), table.end(), key) != table.end();
}

enum class Occupancy { Missing, Empty, Install, Other };

// How a candidate installation folder stands; an unreadable status counts as
// missing (the installation creates the folder later and reports there).
Occupancy judgeFolder(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec || !fs::exists(status)) return Occupancy::Missing;
    if (fs::is_directory(status)) {
        std::error_code emptyError;
        const bool empty = fs::is_empty(folder, emptyError);
        if (!emptyError && empty) return Occupancy::Empty;
    }
    if (looksLikeInstall(folder)) return Occupancy::Install;
    return Occupancy::Other;
}

bool isOwnEntry(const std::string& key, bool isFolder) {
    if (isFolder) return contains(kOwnFolders, key) || key.rfind(kCapturePrefix, 0) == 0;
    if (contains(kOwnFiles, key)) return true;
    const std::size_t dot = key.rfind('.');
    if (dot == std::string::npos) return false;
    return contains(kOwnExtensions, std::string_view(key).substr(dot));
}

// What stops this user from changing `path`, or 0 when nothing does.
int changeRefusal(const fs::path& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

std::string unchangeableSentence(const fs::path& installDir, const fs::path& what, int err) {
    struct stat info {};
    const bool known = ::stat(what.c_str(), &info) == 0;
    const std::string me = userNameOf(::geteuid());
    const std::string owner = known ? userNameOf(info.st_uid) : std::string();
    std::string text = "The installation in " + installDir.string() + " can't be changed by " + me + ": " +
                       what.string();
    if (err == EROFS) return text + " is on a read-only drive. Install the game in a folder of your own.";
    if (!known) return text + " can't be looked at (" + std::error_code(err, std::system_category()).message() + ").";
    if (info.st_uid != ::geteuid()) {
        return text + " belongs to " + owner + ". Ask " + owner +
               " to update it, or install the game in a folder of your own.";
    }
    return text + " is yours but read-only. Give yourself write permission on it (chmod u+w), then try again.";
}

}  // namespace

bool checkInstallationChangeable(const fs::path& installDir, std::string& error) {
    struct stat info {};
    if (::stat(installDir.c_str(), &info) != 0 && errno == ENOENT) return true;
    if (const int err = changeRefusal(installDir)) {
        error = unchangeableSentence(installDir, installDir, err);
        return false;
    }
    // In a sticky folder only a file's owner (or the folder's) may rename
    // over it, which is how every program file is replaced.
    if ((info.st_mode & S_ISVTX) != 0 && info.st_uid != ::geteuid() && ::geteuid() != 0) {
        for (const char* name : kReplacedFiles) {
            struct stat file {};
            if (::lstat((installDir / name).c_str(), &file) == 0 && file.st_uid != ::geteuid()) {
                error = unchangeableSentence(installDir, installDir / name, EPERM);
                return false;
            }
        }
    }
    for (const char* name : kFilledFolders) {
        const fs::path top = installDir / name;
        std::error_code ec;
        if (!fs::is_directory(top, ec)) continue;
        std::vector<fs::path> folders = {top};
        for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->symlink_status(typeError).type() == fs::file_type::directory) folders.push_back(it->path());
        }
        for (const fs::path& folder : folders) {
            if (const int err = changeRefusal(folder)) {
                error = unchangeableSentence(installDir, folder, err);
                return false;
            }
        }
    }
    return true;
}

std::string installFolderFailure(const fs::path& installDir, const std::error_code& why) {
    return "Could not create the install folder " + installDir.string() + ": " +
           refusalIn(installDir.parent_path(), why);
}

bool isGameDataInstalled(const fs::path& folder) {
    return fs::is_regular_file(folder / kDataMarker) && fs::is_directory(folder / kDataFolder) &&
           fs::is_regular_file(folder / kGameParameters);
}

bool isGameDataInstalled(const fs::path& folder, std::error_code& ec) {
    return fileTypeOf(folder / kDataMarker, ec) == fs::file_type::regular &&
           fileTypeOf(folder / kDataFolder, ec) == fs::file_type::directory &&
           fileTypeOf(folder / kGameParameters, ec) == fs::file_type::regular;
}

bool isCompleteInstallation(const fs::path& folder) {
    if (!isGameDataInstalled(folder)) return false;
    if (fs::is_regular_file(folder / "tarvex")) return true;
    return fs::is_regular_file(folder / "tarvex.real") && fs::is_regular_file(folder / "tarvex-launcher.real") &&
           fs::is_directory(folder / "lib");
}

bool looksLikeInstall(const fs::path& folder) {
    return isRegularFileQuiet(folder / kDataMarker) || isRegularFileQuiet(folder / "tarvex.exe") ||
           isRegularFileQuiet(folder / "tarvex");
}

bool resolveInstallFolder(const fs::path& chosen, fs::path& result, std::string& error) {
    if (chosen.empty()) {
        error = "Choose a folder to install to.";
        return false;
    }
    result = chosen;
    // A killed installation's work folder would make the folder look taken
    // and send the next try into a subfolder, stranding up to a disc's size
    // of data here for good.
    removeLeftWorkFolders(chosen);
    const Occupancy chosenState = judgeFolder(chosen);
    if (chosenState != Occupancy::Other) return true;
    std::error_code ec;
    if (!fs::is_directory(chosen, ec) || ec) {
        error = "That is a file, not a folder. Choose a folder to install to.";
        return false;
    }
    if (looksLikeInstall(chosen / kOlderSubfolder)) {
        result = chosen / kOlderSubfolder;
        return true;
    }
    result = chosen / kProposedSubfolder;
    if (judgeFolder(result) != Occupancy::Other) return true;
    error = "That folder already has a \"Project Quillfen\" folder with other files in it. Choose another folder.";
    return false;
}

namespace {

// is_directory follows a link, so a link to a folder counts as one.
bool isFolderEntry(const fs::directory_entry& entry) {
    std::error_code typeError;
    return entry.is_directory(typeError) && !typeError;
}

}  // namespace

bool isForeignEntry(const fs::directory_entry& entry) {
    return !isOwnEntry(asciiLowered(entry.path().filename().string()), isFolderEntry(entry));
}

bool folderRenameKeepsContents(const fs::path& inside) {
    const fs::path from = inside / ".tarvex-rename-probe";
    const fs::path to = inside / ".tarvex-renamed-probe";
    if (::mkdir(from.c_str(), kProbeFolderMode) != 0) return true;
    // Listed rather than looked up: the kernel's cache of names moves the
    // renamed folder's entries along whatever the driver did.
    std::error_code ec;
    FileDescriptor file = createFileExclusive(from / fs::path(kDataMarker).filename());
    const bool lost = file.valid() && ::rename(from.c_str(), to.c_str()) == 0 && fs::is_empty(to, ec) && !ec;
    removeQuietly(from);
    removeQuietly(to);
    // Flushed once removed on a user-space driver, as the drive check's
    // probe is: one that caches a file's times would otherwise fail the
    // drive's next flush.
    if (file.valid() && isUserSpaceDrive(file.get())) ::fsync(file.get());
    // A user-space driver keeps a removed file that is still open under a
    // hidden name, which holds its folder; both go once it is closed.
    if (file.valid()) {
        (void)file.close();
        removeQuietly(from);
        removeQuietly(to);
    }
    return !lost;
}

std::vector<std::string> listForeignEntries(const fs::path& folder, std::size_t limit) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!isForeignEntry(*it)) continue;
        const std::string name = it->path().filename().string();
        names.push_back(isFolderEntry(*it) ? name + "/" : name);
        if (names.size() > limit) break;
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string quotedNameList(const std::vector<std::string>& names, std::size_t total) {
    const std::size_t shown = std::min(names.size(), kMaxQuotedNames);
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += (i + 1 == shown && shown >= total) ? " and " : ", ";
        text += "\"" + names[i] + "\"";
    }
    if (shown < total) text += " and more";
    return text;
}

}  // namespace brimel::launcher
