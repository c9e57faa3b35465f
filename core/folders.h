// Where things are: the launcher's own executable, the user's data and cache
// folders, the proposed installation folder, dolphin-tool, and PATH lookups.
// Plain functions; each reads the environment when called. The one piece of
// state is `cacheDir`'s memory of a private folder it had to make in the
// shared temporary folder, kept under a lock (it may run on a worker thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace brimel::launcher {

void initPlatform(int& argc, char**& argv);
std::filesystem::path executablePath();
std::filesystem::path userDataDir();
std::filesystem::path cacheDir();
// The user's own cache folder as cacheDir names it, without making it; empty
// when neither XDG_CACHE_HOME nor HOME says where it is.
std::filesystem::path userCacheDir();
std::filesystem::path defaultInstallDir();
std::int64_t currentProcessId();
bool stdinIsTerminal();
bool isOnPath(const std::string& program);
std::filesystem::path findExecutable(const std::string& program);
bool hasDialogTool();
std::filesystem::path findDolphinTool();
bool isFileLocked(const std::filesystem::path& path);

// The absolute form of a path without throwing: an empty path stays empty
// (it means "not given"), and one that cannot be made absolute comes back
// unchanged.
std::filesystem::path absolutePathOf(const std::filesystem::path& path);

// True when the variable exists with a non-empty value other than "0"; the
// rule shared by the launcher's test hooks.
bool envFlagSet(const char* name);

// The variable's value, or "" when it is not set.
std::string envOrEmpty(const char* name);

}  // namespace brimel::launcher
