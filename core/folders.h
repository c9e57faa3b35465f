// Where things are: the launcher's own executable, the user's data and cache
// folders, the proposed installation folder, dolphin-tool, and PATH lookups.
// Plain functions; each reads the environment when called. The one piece of
// state is `cacheDir`'s memory of a private folder it had to make in the
// shared temporary folder, kept under a lock (it may run on a worker thread).
//
// The launcher's own folders never take their modes from a permissive umask
// alone: the cache folder is private (0700), and the folders it makes for an
// installation are never writable by others, and writable by the group only
// inside a folder shared with a group (see ownFolderMode).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace brimel::launcher {

void initPlatform(int& argc, char**& argv);
std::filesystem::path executablePath();
std::filesystem::path userDataDir();
// The cache folder, made (mode 0700) before it is returned. A cache folder
// that another user owns (root started with a player's HOME), or one on a
// read-only drive, is left alone: a private folder of this user's in the
// temporary folder stands in for it, the same one on every call and every
// run. Any other failure to make it is ignored; the first write into it
// reports it.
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

// The process's file-creation mask, read without changing it.
mode_t creationMask();

// The permission bits of a folder the launcher makes inside `parent`, from
// `wanted` (the bits the umask leaves, or those of the package folder it
// copies): never writable by others; inside a folder shared with a group
// (setgid and writable by its group) the group bits and setgid of that
// folder, so every member of the group can update what it holds; elsewhere
// not writable by the group. The owner always keeps every right.
mode_t ownFolderMode(const std::filesystem::path& parent, mode_t wanted);

// Makes `folder` and its missing parents with ownFolderMode's bits, each
// flushed into its parent. A folder that is there already is left as it is.
bool createOwnFolders(const std::filesystem::path& folder, std::error_code& error);

// The type of what `path` names, links followed, without throwing: a path
// that leads nowhere is file_type::not_found and no error; a look-up that
// failed otherwise (a drive's error) gives file_type::none and its error in
// `ec`.
std::filesystem::file_type fileTypeOf(const std::filesystem::path& path, std::error_code& ec);

// Whether `path` is a regular file (links followed); one that cannot be
// looked at counts as none.
bool isRegularFileQuiet(const std::filesystem::path& path);

// The name of the user `uid`, or "user <uid>" when it has none.
std::string userNameOf(uid_t uid);

// Why something could not be made or written in `folder`, for the end of a
// sentence: the system's reason and, when permission was refused, which
// folder refused and whose it is, "Permission denied (/home/p/.local/share
// belongs to root)". The folder that refused is `folder`, or the nearest one
// above it that exists.
std::string refusalIn(const std::filesystem::path& folder, const std::error_code& why);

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
