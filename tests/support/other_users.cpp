#include "support/other_users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserAdd = "/usr/sbin/useradd";
constexpr const char* kGroupAdd = "/usr/sbin/groupadd";
constexpr const char* kUserMod = "/usr/sbin/usermod";
constexpr const char* kRunUser = "/usr/sbin/runuser";
constexpr const char* kNoLogin = "/usr/sbin/nologin";
// Test programs run side by side; useradd refuses while another holds the
// user database, so the makers take turns.
constexpr const char* kMakersLock = "/tmp/tarvex-test-users.lock";

bool inGroup(const std::string& user, const std::string& group) {
    const struct group* entry = ::getgrnam(group.c_str());
    if (entry == nullptr) return false;
    for (char** member = entry->gr_mem; *member != nullptr; ++member)
        if (user == *member) return true;
    return false;
}

bool run(const std::vector<std::string>& argv, std::string& why) {
    const ProcessResult r = runProgram(argv);
    if (r.status == 0) return true;
    why = argv[0] + " failed: " + r.err;
    return false;
}

}  // namespace

bool ensureOtherUsers(std::string& why) {
    if (::geteuid() != 0) {
        why = "the tests do not run as root";
        return false;
    }
    if (::access(kUserAdd, X_OK) != 0 || ::access(kRunUser, X_OK) != 0) {
        why = "useradd or runuser is missing";
        return false;
    }
    const int lock = ::open(kMakersLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    bool ok = ::getgrnam(kSharedGroup) != nullptr || run({kGroupAdd, kSharedGroup}, why);
    for (const char* user : {kPlayerUser, kOtherUser}) {
        if (ok && ::getpwnam(user) == nullptr)
            ok = run({kUserAdd, "--no-create-home", "--home-dir", "/nonexistent", "--shell", kNoLogin, user}, why);
        if (ok && !inGroup(user, kSharedGroup)) ok = run({kUserMod, "--append", "--groups", kSharedGroup, user}, why);
    }
    if (lock >= 0) ::close(lock);
    return ok;
}

uid_t uidOf(const std::string& user) {
    const struct passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr) throw std::runtime_error("no user " + user);
    return entry->pw_uid;
}

gid_t gidOf(const std::string& group) {
    const struct group* entry = ::getgrnam(group.c_str());
    if (entry == nullptr) throw std::runtime_error("no group " + group);
    return entry->gr_gid;
}

std::string ownerOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return "(missing)";
    const struct passwd* entry = ::getpwuid(info.st_uid);
    return entry != nullptr ? entry->pw_name : std::to_string(info.st_uid);
}

void giveTo(const fs::path& path, const std::string& user, const std::string& group) {
    const uid_t uid = uidOf(user);
    const gid_t gid = gidOf(group);
    auto give = [&](const fs::path& p) {
        if (::lchown(p.c_str(), uid, gid) != 0) throw std::runtime_error("lchown failed: " + p.string());
    };
    give(path);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

ProcessResult runAs(const std::string& user, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const fs::path& cwd, mode_t mask) {
    char umaskText[8];
    std::snprintf(umaskText, sizeof umaskText, "%03o", static_cast<unsigned>(mask));
    std::vector<std::string> command = {kRunUser, "-u", user, "--", "/usr/bin/env", "-i"};
    for (const auto& [name, value] : env) command.push_back(name + "=" + value);
    command.insert(command.end(), {"/bin/sh", "-c", std::string("umask ") + umaskText + " && exec \"$@\"", "sh"});
    command.insert(command.end(), argv.begin(), argv.end());
    return runProgram(command, std::nullopt, cwd);
}

void ownCopy(const fs::path& file) {
    const fs::path copy = file.string() + ".own-copy";
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, file);
}

}  // namespace testsupport
