/*
 * Checks whether the drive holding the driver's shader cache or the user's home has less than
 * kFullDriveBytes free, before a window's OpenGL context exists. The constructor finds the cache
 * folder from the environment and finds each folder's drive through its nearest existing ancestor.
 * When the cache drive is full, it records each cache switch's earlier value in saved_ and sets
 * the switch to "true". restore, which the destructor also runs, puts those variables back and
 * empties saved_, so a second call changes nothing. The sentence names each full folder.
 */
#include "ui/full_drive_start.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>

#include "core/process.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// Mesa's switches for its on-disk cache: the current name and the one older
// releases read.
constexpr const char* kDriverCacheSwitches[] = {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"};

std::optional<std::string> envValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// Where the driver keeps its cache: its own folder when the user named one,
// else the user's cache folder, as the driver finds them.
fs::path driverCacheFolder() {
    const std::optional<std::string> own = envValue("MESA_SHADER_CACHE_DIR");
    if (own && !own->empty()) return *own;
    const std::optional<std::string> xdg = envValue("XDG_CACHE_HOME");
    // XDG_CACHE_HOME counts only when it is an absolute path; a relative value falls through to
    // HOME/.cache.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
    const std::optional<std::string> home = envValue("HOME");
    if (home && !home->empty()) return fs::path(*home) / ".cache";
    return {};
}

struct Drive {
    dev_t device = 0;
    bool full = false;
};

// The drive of `folder`, found through the nearest folder that exists; none
// when nothing of its path can be looked at.
std::optional<Drive> driveOf(fs::path folder) {
    // An empty or relative path gives no drive, so an unset environment leaves that folder
    // unchecked.
    if (folder.empty() || !folder.is_absolute()) return std::nullopt;
    folder = folder.lexically_normal();
    for (;;) {
        struct stat st {};
        struct statvfs room {};
        if (::stat(folder.c_str(), &st) == 0 && ::statvfs(folder.c_str(), &room) == 0) {
            Drive drive;
            drive.device = st.st_dev;
            // f_bavail counts the blocks free to unprivileged users, in units of f_frsize;
            // widening to 64 bits first keeps the product from overflowing. For example, 1000
            // blocks of 4096 bytes is 4,096,000, which is below 8,388,608, so the drive counts as
            // full.
            drive.full = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < kFullDriveBytes;
            return drive;
        }
        // The root has no relative path, so the walk up ends there when not even "/" can be looked
        // at.
        if (!folder.has_relative_path()) return std::nullopt;
        folder = folder.parent_path();
    }
}

}  // namespace

std::string fullDriveSentence(const std::vector<std::string>& folders) {
    if (folders.empty()) return "";
    std::string named = folders[0];
    // Joins the names with ", " and puts " and " before the last one: {"a","b","c"} gives "a, b
    // and c".
    for (std::size_t i = 1; i < folders.size(); ++i) named += (i + 1 == folders.size() ? " and " : ", ") + folders[i];
    return std::string(folders.size() == 1 ? "The drive that holds " : "The drives that hold ") + named +
           (folders.size() == 1 ? " is full: make room on it" : " are full: make room on them") +
           ", or nothing can be saved there.";
}

FullDriveStart::FullDriveStart() {
    const fs::path cache = driverCacheFolder();
    const std::optional<std::string> home = envValue("HOME");
    const std::optional<Drive> cacheDrive = driveOf(cache);
    const std::optional<Drive> homeDrive = home ? driveOf(*home) : std::nullopt;

    std::vector<std::string> fullFolders;
    if (cacheDrive && cacheDrive->full) {
        fullFolders.push_back(cache.string());
        for (const char* name : kDriverCacheSwitches) {
            // The old value, or nullopt when unset, is saved before it is overwritten, so restore
            // can unset a variable that did not exist.
            saved_.emplace_back(name, envValue(name));
            setEnv(name, "true");
        }
    }
    // Home is named only when it is not on the same device as a cache drive that is already named,
    // so one full drive appears once in the sentence.
    if (homeDrive && homeDrive->full && !(cacheDrive && cacheDrive->full && cacheDrive->device == homeDrive->device)) {
        fullFolders.push_back(*home);
    }
    sentence_ = fullDriveSentence(fullFolders);
}

FullDriveStart::~FullDriveStart() { restore(); }

void FullDriveStart::restore() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setEnv(name, *value);
        } else {
            unsetEnv(name);
        }
    }
    saved_.clear();
}

}  // namespace brimel::launcher
