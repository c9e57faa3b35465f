#include "disc/work_folders.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "disc/install_assets.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBootTagDigits = 8;

const std::array<std::string, 3> kWorkPrefixes = {kPartialAssetsPrefix, kPartialLibPrefix, kRetiredLibPrefix};

// A decimal number without a leading zero, the whole of `text`; too large
// for `value`, -1 there.
bool decimalIn(std::string_view text, std::int64_t& value) {
    if (text.empty() || text.front() == '0') return false;
    value = 0;
    const auto [end, why] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (why == std::errc::result_out_of_range &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        value = -1;
        return true;
    }
    return why == std::errc() && end == text.data() + text.size() && value > 0;
}

// The start of the machine's boot id: it differs with every start of the
// machine. Empty where /proc does not say.
std::string bootTag() {
    std::string id;
    if (FILE* file = ::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        int c = 0;
        while (id.size() < kBootTagDigits && (c = ::fgetc(file)) != EOF) {
            if (std::isxdigit(c)) id.push_back(static_cast<char>(std::tolower(c)));
            else if (c != '-') break;
        }
        ::fclose(file);
    }
    return id.size() == kBootTagDigits ? id : std::string();
}

// When process `pid` started, in clock ticks since the machine started (the
// 22nd field of /proc/<pid>/stat); empty where it cannot be read.
std::string startTicksOf(std::int64_t pid) {
    std::string stat;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (FILE* file = ::fopen(path.c_str(), "re")) {
        char buffer[1024];
        const std::size_t got = ::fread(buffer, 1, sizeof buffer, file);
        stat.assign(buffer, got);
        ::fclose(file);
    }
    // The second field, the command's name in brackets, may hold spaces and
    // brackets of its own: the fields after it are counted from its last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < stat.size() && stat[at] == ' ') ++at;
        const std::size_t end = std::min(stat.find(' ', at), stat.size());
        if (field == 22) {
            std::int64_t ticks = 0;
            const std::string_view text(stat.data() + at, end - at);
            return text == "0" || (decimalIn(text, ticks) && ticks > 0) ? std::string(text) : std::string();
        }
        at = end;
    }
    return {};
}

// A run's name in parts: the process id, and for the full form its start
// and boot. A process id too large for any process is -1.
struct RunName {
    std::int64_t pid = 0;
    std::string start;
    std::string boot;
};

bool runNameIn(std::string_view run, RunName& parts) {
    const std::size_t firstDash = run.find('-');
    if (!decimalIn(run.substr(0, firstDash), parts.pid)) return false;
    if (firstDash == std::string_view::npos) return true;
    const std::size_t secondDash = run.find('-', firstDash + 1);
    if (secondDash == std::string_view::npos) return false;
    const std::string_view start = run.substr(firstDash + 1, secondDash - firstDash - 1);
    const std::string_view boot = run.substr(secondDash + 1);
    std::int64_t ticks = 0;
    if (!(start == "0" || decimalIn(start, ticks)) || boot.size() != kBootTagDigits ||
        !std::all_of(boot.begin(), boot.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    parts.start = start;
    parts.boot = boot;
    return true;
}

// Whether `name` is `prefix` followed by a run's name.
bool runIn(const std::string& name, const std::string& prefix, RunName& parts) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    return runNameIn(std::string_view(name).substr(prefix.size()), parts);
}

bool isOwnRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

std::string runNameOf(std::int64_t pid) {
    const std::string start = startTicksOf(pid);
    const std::string boot = bootTag();
    if (start.empty() || boot.empty()) return {};
    return std::to_string(pid) + "-" + start + "-" + boot;
}

std::string ownRunName() {
    // Read once for each process (a forked child is a run of its own), so
    // that every name a run gives one of its folders is the same.
    static std::mutex guard;
    static std::int64_t namedFor = 0;
    static std::string name;
    const std::lock_guard<std::mutex> lock(guard);
    if (namedFor != currentProcessId()) {
        namedFor = currentProcessId();
        name = runNameOf(namedFor);
        if (name.empty()) name = std::to_string(namedFor);
    }
    return name;
}

bool runGoesOn(const std::string& run) {
    RunName parts;
    if (!runNameIn(run, parts)) return false;
    if (!processRuns(parts.pid)) return false;
    if (parts.boot.empty()) return true;
    const std::string boot = bootTag();
    if (!boot.empty() && boot != parts.boot) return false;
    // Its id now given to a process that started at another time: the run
    // it named has ended.
    const std::string start = startTicksOf(parts.pid);
    return start.empty() || start == parts.start;
}

fs::path ownWorkFolder(const fs::path& installDir, const std::string& prefix) {
    return installDir / (prefix + ownRunName());
}

bool processRuns(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool isLeftWorkFolder(const fs::path& folder, const std::string& prefix) {
    return namesEndedRun(folder.filename().string(), prefix) && isOwnRealFolder(folder);
}

bool namesEndedRun(const std::string& name, const std::string& prefix) {
    RunName parts;
    if (!runIn(name, prefix, parts)) return false;
    const std::string run = name.substr(prefix.size());
    if (parts.boot.empty()) return parts.pid != currentProcessId() && !processRuns(parts.pid);
    return run != ownRunName() && !runGoesOn(run);
}

namespace {

void removeLeftFolders(const fs::path& dir, const std::string* prefixes, std::size_t count) {
    std::vector<fs::path> left;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        for (std::size_t i = 0; i < count; ++i) {
            if (isLeftWorkFolder(it->path(), prefixes[i])) left.push_back(it->path());
        }
    }
    for (const fs::path& folder : left) {
        // remove_all takes a link as the link itself, so even a folder
        // swapped for a link since the test above is never followed.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

bool isLeftUnfinishedAssets(const fs::path& assets) {
    if (!isOwnRealFolder(assets)) return false;
    struct stat marker {};
    if (::lstat((assets / kGameDataMarkerName).c_str(), &marker) == 0 || errno != ENOENT) return false;
    std::error_code ec;
    fs::directory_iterator it(assets, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        struct stat token {};
        if (namesEndedRun(it->path().filename().string(), kUnfinishedAssetsTokenPrefix) &&
            ::lstat(it->path().c_str(), &token) == 0 && S_ISREG(token.st_mode)) {
            return true;
        }
    }
    return false;
}

void removeLeftWorkFolders(const fs::path& installDir) {
    removeLeftFolders(installDir, kWorkPrefixes.data(), kWorkPrefixes.size());
    const fs::path assets = installDir / kAssetsFolderName;
    if (isLeftUnfinishedAssets(assets)) removeQuietly(assets);
}

void removeLeftWorkFolders(const fs::path& dir, const std::string& prefix) { removeLeftFolders(dir, &prefix, 1); }

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::error_code exchangePaths(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return {errno, std::system_category()};
}

}  // namespace brimel::launcher
