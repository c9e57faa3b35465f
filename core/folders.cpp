#include "core/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLinkBufferSize = 4096;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kGroupOtherBits = 0077;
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

// When the shared name is taken by something unsafe, the launcher makes a
// private folder of its own there instead (once per run and temporary
// folder, so that every caller in this run sees the same one). An empty
// answer would make callers work relative to the current folder.
fs::path ownPrivateFolderIn(const fs::path& tmp) {
    static std::mutex mutex;
    static std::map<fs::path, fs::path> made;
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = made.find(tmp); it != made.end() && isPrivateFolder(it->second)) return it->second;
    std::string name = (tmp / "project-quillfen-cache-XXXXXX").string();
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
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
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
