#include "core/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLinkBufferSize = 4096;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kGroupOtherBits = 0077;
constexpr mode_t kGroupOtherWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kAllPermissions = 0777;
constexpr mode_t kUsualUmask = 022;
constexpr std::size_t kUserNameBuffer = 1024;
constexpr const char* kPrivateFallbackPrefix = "project-quillfen-cache-";
constexpr const char* kAppFolder = "project-quillfen";
constexpr const char* kDolphinToolName = "dolphin-tool";

std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool nonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

// PATH split at every ":", empty elements kept (they mean the current folder).
std::vector<std::string> pathElements(const std::string& path) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = path.find(':', start);
        elements.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) return elements;
        start = colon + 1;
    }
}

fs::path joinElement(const std::string& element, const std::string& name) {
    return element.empty() ? fs::path(name) : fs::path(element) / name;
}

bool isExecutable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

// A regular file (links followed) that the user may run. A folder that cannot
// be searched answers "no" instead of ending the launcher.
bool isRunnableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec && isExecutable(p);
}

// The shared temporary folder is writable by everyone, so the launcher's
// folder there counts only when it is a real folder (not a link) that this
// user owns and nobody else can enter.
bool isPrivateFolder(const fs::path& p) {
    struct stat info {};
    if (::lstat(p.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & kGroupOtherBits) == 0;
}

// A private folder of this user's that an earlier run made in `tmp` when the
// shared name was taken: used again, so runs do not pile up folders there.
fs::path earlierPrivateFolderIn(const fs::path& tmp) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(kPrivateFallbackPrefix, 0) == 0 && isPrivateFolder(it->path()))
            found.push_back(it->path());
    }
    if (found.empty()) return {};
    return *std::min_element(found.begin(), found.end());
}

// When the shared name is taken by something unsafe, the launcher uses a
// private folder of its own there instead: one an earlier run made, else a
// new one (remembered per temporary folder, so that every caller in this run
// sees the same one). An empty answer would make callers work relative to
// the current folder.
fs::path ownPrivateFolderIn(const fs::path& tmp) {
    static std::mutex mutex;
    static std::map<fs::path, fs::path> made;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = made.find(tmp); it != made.end() && isPrivateFolder(it->second)) return it->second;
    if (fs::path earlier = earlierPrivateFolderIn(tmp); !earlier.empty()) return made[tmp] = earlier;
    std::string name = (tmp / (std::string(kPrivateFallbackPrefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) return {};
    return made[tmp] = fs::path(name);
}

fs::path privateTempCacheDir() {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) return {};
    fs::path dir = tmp / "project-quillfen-cache";
    if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return ownPrivateFolderIn(tmp);
    return isPrivateFolder(dir) ? dir : ownPrivateFolderIn(tmp);
}

bool isWritableFolder(const fs::path& dir) { return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

// Whether a failure to make or use a folder means it is not this user's to
// write (rather than a broken path, which the first write reports).
bool isPermissionError(int err) { return err == EACCES || err == EPERM || err == EROFS; }

enum class CacheFolder { Usable, NotTheUsers, Broken };

// The cache folder as this user may use it: made with mode 0700 where it is
// missing. A folder that another user owns, or one on a read-only drive, is
// not the user's; so is a missing one whose nearest folder on the way
// belongs to another user (root started with a player's HOME must not leave
// the player a folder of root's). A folder of the user's own that others
// may write (made under umask 000) loses that write permission.
CacheFolder prepareCacheFolder(const fs::path& dir) {
    std::vector<fs::path> missing;
    fs::path level = dir;
    struct stat info {};
    // A relative path (an empty HOME) is made in the current folder.
    while (::stat(level.empty() ? "." : level.c_str(), &info) != 0) {
        if (errno != ENOENT) return isPermissionError(errno) ? CacheFolder::NotTheUsers : CacheFolder::Broken;
        missing.push_back(level);
        if (level.parent_path() == level) return CacheFolder::Broken;
        level = level.parent_path();
    }
    if (!S_ISDIR(info.st_mode)) return CacheFolder::Broken;
    // A shared folder such as /tmp (sticky) takes everyone's folders.
    const bool sharedSticky = (info.st_mode & S_ISVTX) != 0;
    if (!missing.empty() && info.st_uid != ::geteuid() && !sharedSticky) return CacheFolder::NotTheUsers;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return isPermissionError(errno) ? CacheFolder::NotTheUsers : CacheFolder::Broken;
    }
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return CacheFolder::Broken;
    // A folder of the user's own that the user made read-only stays the
    // cache folder: its first write says so. One on a read-only drive is
    // worked around like one of another user's.
    if (info.st_uid != ::geteuid() || (!isWritableFolder(dir) && errno == EROFS)) return CacheFolder::NotTheUsers;
    if ((info.st_mode & kGroupOtherWrite) != 0) ::chmod(dir.c_str(), info.st_mode & ~kGroupOtherWrite & 07777);
    return CacheFolder::Usable;
}

}  // namespace

void initPlatform(int& argc, char**& argv) {
    // Linux needs no adjustment of the command line.
    (void)argc;
    (void)argv;
}

fs::path executablePath() {
    if (auto v = envValue("TARVEX_EXECUTABLE_PATH")) return fs::path(*v);
    if (auto v = envValue("BRIMEL_EXECUTABLE_PATH")) return fs::path(*v);
    char buffer[kLinkBufferSize];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return fs::path(std::string(buffer, static_cast<std::size_t>(n)));
}

fs::path userDataDir() {
    if (auto xdg = envValue("XDG_DATA_HOME"); nonEmpty(xdg)) return fs::path(*xdg) / kAppFolder;
    if (auto home = envValue("HOME")) return fs::path(*home) / ".local/share" / kAppFolder;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return cwd / "project-quillfen-data";
}

fs::path userCacheDir() {
    if (auto xdg = envValue("XDG_CACHE_HOME"); nonEmpty(xdg)) return fs::path(*xdg) / kAppFolder;
    if (auto home = envValue("HOME")) return fs::path(*home) / ".cache" / kAppFolder;
    return {};
}

fs::path cacheDir() {
    const fs::path dir = userCacheDir();
    if (dir.empty()) return privateTempCacheDir();
    if (prepareCacheFolder(dir) != CacheFolder::NotTheUsers) return dir;
    const fs::path stand = privateTempCacheDir();
    return stand.empty() ? dir : stand;
}

fs::path defaultInstallDir() {
    auto home = envValue("HOME");
    if (!nonEmpty(home)) return {};
    return fs::path(*home) / "Games" / "Project Quillfen";
}

std::int64_t currentProcessId() { return static_cast<std::int64_t>(::getpid()); }

bool stdinIsTerminal() { return ::isatty(0) == 1; }

bool isOnPath(const std::string& program) {
    auto path = envValue("PATH");
    // An empty name would test the PATH folders themselves.
    if (!path || program.empty()) return false;
    for (const auto& element : pathElements(*path))
        if (isExecutable(joinElement(element, program))) return true;
    return false;
}

fs::path findExecutable(const std::string& program) {
    if (program.empty()) return {};
    if (nonEmpty(envValue("TARVEX_LAUNCHER_TEST_STEAM_DIR"))) {
        auto bin = envValue("TARVEX_LAUNCHER_TEST_STEAM_BIN");
        if (!nonEmpty(bin)) return {};
        fs::path candidate = fs::path(*bin) / program;
        return isExecutable(candidate) ? candidate : fs::path();
    }
    auto path = envValue("PATH");
    if (!path) return {};
    for (const auto& element : pathElements(*path)) {
        if (element.empty()) continue;
        fs::path candidate = fs::path(element) / program;
        if (isExecutable(candidate)) return candidate;
    }
    return {};
}

bool hasDialogTool() { return isOnPath("zenity") || isOnPath("kdialog"); }

fs::path findDolphinTool() {
    // Without a known launcher path there is no "beside the launcher"; the
    // current folder is not a stand-in for it.
    fs::path self = executablePath();
    if (!self.empty()) {
        fs::path beside = self.parent_path() / kDolphinToolName;
        if (isRunnableFile(beside)) return beside;
    }
    auto path = envValue("PATH");
    if (!path) return {};
    for (const auto& element : pathElements(*path)) {
        fs::path candidate = joinElement(element, kDolphinToolName);
        if (isRunnableFile(candidate)) return absolutePathOf(candidate);
    }
    return {};
}

bool isFileLocked(const fs::path& path) {
    // Linux replaces files that are in use without trouble.
    (void)path;
    return false;
}

mode_t creationMask() {
    // umask() can only be read by setting it, which would race with other
    // threads making files; the kernel shows it in the process's status.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            std::string value;
            status >> value;
            try {
                return static_cast<mode_t>(std::stoul(value, nullptr, 8)) & kAllPermissions;
            } catch (const std::exception&) {
                break;
            }
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kUsualUmask;
}

mode_t ownFolderMode(const fs::path& parent, mode_t wanted) {
    const mode_t mode = (wanted & kAllPermissions & ~S_IWOTH) | S_IRWXU;
    struct stat info {};
    if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_ISGID) == 0)
        return mode & ~S_IWGRP;
    // Linux hands a setgid folder's group and setgid on to the folders made
    // in it; chmod would drop setgid if it were not named.
    if ((info.st_mode & S_IWGRP) != 0) return (mode & ~S_IRWXG) | (info.st_mode & S_IRWXG) | S_ISGID;
    return (mode & ~S_IWGRP) | S_ISGID;
}

fs::file_type fileTypeOf(const fs::path& path, std::error_code& ec) {
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) ec.clear();
    return ec ? fs::file_type::none : status.type();
}

bool isRegularFileQuiet(const fs::path& path) {
    std::error_code ec;
    return fileTypeOf(path, ec) == fs::file_type::regular;
}

bool createOwnFolders(const fs::path& folder, std::error_code& error) {
    error.clear();
    std::vector<fs::path> missing;
    fs::path level = folder.lexically_normal();
    while (!level.empty() && level.has_relative_path() && level.filename().empty()) level = level.parent_path();
    struct stat info {};
    while (::stat(level.empty() ? "." : level.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error.assign(errno, std::system_category());
            return false;
        }
        missing.push_back(level);
        if (!level.has_relative_path() || level.parent_path() == level) break;
        level = level.parent_path();
    }
    if (missing.empty() && !S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    const mode_t wanted = kAllPermissions & ~creationMask();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // Private while it is made, then opened up as far as ownFolderMode
        // allows: never a moment in which others may write into it.
        if (::mkdir(it->c_str(), kPrivateFolderMode) != 0) {
            const int err = errno;
            std::error_code ignored;
            if (err != EEXIST || !fs::is_directory(*it, ignored)) {
                error.assign(err, std::system_category());
                return false;
            }
            continue;  // made by another program meanwhile: its modes are its own
        }
        ::chmod(it->c_str(), ownFolderMode(it->parent_path().empty() ? "." : it->parent_path(), wanted));
        if (const std::error_code flushed = flushFolder(it->parent_path())) {
            error = flushed;
            return false;
        }
    }
    return true;
}

std::string userNameOf(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(kUserNameBuffer);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string refusalIn(const fs::path& folder, const std::error_code& why) {
    const std::string reason = why.message();
    if (why != std::errc::permission_denied && why != std::errc::operation_not_permitted) return reason;
    fs::path level = folder;
    struct stat info {};
    while (!level.empty() && ::stat(level.c_str(), &info) != 0) {
        if (level.parent_path() == level) return reason;
        level = level.parent_path();
    }
    if (level.empty()) return reason;
    return reason + " (" + level.string() + " belongs to " + userNameOf(info.st_uid) + ")";
}

fs::path absolutePathOf(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

std::string envOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool envFlagSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && std::string_view(v) != "0";
}

}  // namespace brimel::launcher
