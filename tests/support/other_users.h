// Other users of the machine, for tests that run the built launcher as a
// normal user beside root and another user: two users and a group they
// share, made once with useradd and groupadd (again on every run without
// harm; the tests run as root), and running a program as one of them with
// runuser, with exactly the environment given and a chosen umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

inline constexpr const char* kPlayerUser = "qfplayer";
inline constexpr const char* kOtherUser = "qfother";
inline constexpr const char* kSharedGroup = "qfshare";

// Makes the two users (no home folder, no login shell), the group and their
// membership in it where any is missing. False with the reason when that
// cannot be done (not root, no useradd).
bool ensureOtherUsers(std::string& why);

uid_t uidOf(const std::string& user);
gid_t gidOf(const std::string& group);

// The owner's name of `path` (links not followed).
std::string ownerOf(const std::filesystem::path& path);

// Gives `path` and everything under it to `user` and `group` (links
// themselves, not their targets).
void giveTo(const std::filesystem::path& path, const std::string& user, const std::string& group);

// `env` for a program that runs as `user`, wherever the checkout and the
// build lie (in root's home, say, which others may not enter): what such a
// program would read from there is read from a folder of this test
// program's own that every user may enter. That is the leak checker's
// suppressions file that LSAN_OPTIONS names, which a sanitizer build's
// program reads before it ends (a copy of mode 0644), and the renderer's
// shader cache that this program's windows share in the build folder (a
// folder of `user`'s own instead). Throws when other users may not reach
// that folder. (The launcher and the stand-in game the tests place in their
// own folders.)
std::map<std::string, std::string> environmentFor(const std::string& user, std::map<std::string, std::string> env);

// The command that runs `argv` as `user` with exactly environmentFor(user,
// env) as its environment and `mask` as its umask.
std::vector<std::string> commandAs(const std::string& user, const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env, mode_t mask = 022);

// Runs commandAs(user, argv, env, mask) in `cwd`.
ProcessResult runAs(const std::string& user, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
                    mode_t mask = 022);

// A copy of `file` in place of it, so that a change of owner or mode never
// reaches the built program a fixture linked to.
void ownCopy(const std::filesystem::path& file);

}  // namespace testsupport
