#include "disc/work_folders.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/folders.h"
#include "disc/install_assets.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

const std::array<std::string, 3> kWorkPrefixes = {kPartialAssetsPrefix, kPartialLibPrefix, kRetiredLibPrefix};

// Whether `name` is `prefix` followed by a run's process id: a plain
// positive decimal number. A number too large for any process id is a run
// that cannot be running, -1 in `pid`.
bool processIdIn(const std::string& name, const std::string& prefix, std::int64_t& pid) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    if (*first == '0') return false;
    pid = 0;
    const auto [end, why] = std::from_chars(first, last, pid);
    if (why == std::errc::result_out_of_range && std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) {
        pid = -1;
        return true;
    }
    return why == std::errc() && end == last && pid > 0;
}

bool isOwnRealFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

fs::path ownWorkFolder(const fs::path& installDir, const std::string& prefix) {
    return installDir / (prefix + std::to_string(currentProcessId()));
}

bool processRuns(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool isLeftWorkFolder(const fs::path& folder, const std::string& prefix) {
    return namesEndedRun(folder.filename().string(), prefix) && isOwnRealFolder(folder);
}

bool namesEndedRun(const std::string& name, const std::string& prefix) {
    std::int64_t pid = 0;
    return processIdIn(name, prefix, pid) && pid != currentProcessId() && !processRuns(pid);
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
