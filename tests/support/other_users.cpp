/*
 * Sets up two extra users and a shared group for tests run as root, and runs programs as them.
 * ensureOtherUsers adds whatever is missing under a file lock that test programs share. giveTo and
 * ownerOf change and read ownership without following links. environmentFor points a child's files
 * into a process-wide SharedFolder that others may enter, and commandAs wraps the command in
 * runuser, env -i and sh to set that environment and a umask.
 */
#include "support/other_users.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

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

// Only the group's member list is checked, not a user's primary group.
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
    // If the lock file cannot be opened, the makers go on without taking turns; closing the
    // descriptor releases the lock.
    const int lock = ::open(kMakersLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    // The group comes first because usermod adds the users to it. Once a step fails, the later
    // ones are skipped and `why` keeps the first reason.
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
    // A path that does not exist gives "(missing)" rather than an error.
    if (::lstat(path.c_str(), &info) != 0) return "(missing)";
    const struct passwd* entry = ::getpwuid(info.st_uid);
    // A uid with no passwd entry is shown as its number.
    return entry != nullptr ? entry->pw_name : std::to_string(info.st_uid);
}

void giveTo(const fs::path& path, const std::string& user, const std::string& group) {
    const uid_t uid = uidOf(user);
    const gid_t gid = gidOf(group);
    auto give = [&](const fs::path& p) {
        if (::lchown(p.c_str(), uid, gid) != 0) throw std::runtime_error("lchown failed: " + p.string());
    };
    give(path);
    // symlink_status keeps a link to a folder from being entered, and the iterator leaves linked
    // folders unentered by default.
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

namespace {

// A folder of this test program's own that every user may enter, for the
// files that programs of other users read. It goes as the program ends; a
// child the program forked, which may end through exit, leaves it.
class SharedFolder {
public:
    SharedFolder() {
        std::string name = (fs::temp_directory_path() / "tarvex-shared-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + name);
        path_ = name;
        // mkdtemp makes the folder 0700, and other users need to enter it.
        fs::permissions(path_, fs::perms(0755));
        // Walks up to "/", where parent_path stops changing, and requires search permission for
        // others on every folder along the way.
        for (fs::path p = path_; p != p.parent_path(); p = p.parent_path()) {
            struct stat info {};
            if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
                throw std::runtime_error("other users may not enter " + p.string() + ", on the way to " +
                                         path_.string());
        }
    }
    ~SharedFolder() {
        std::error_code ec;
        // Only the process that made the folder removes it, so a forked child whose exit runs
        // static destructors leaves it in place.
        if (::getpid() == owner_) fs::remove_all(path_, ec);
    }
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;

    static SharedFolder& instance() {
        // Made on first use and shared by every caller in the process.
        static SharedFolder folder;
        return folder;
    }

    // A copy of `file` here, readable by every user.
    fs::path copyOf(const fs::path& file) {
        const std::lock_guard<std::mutex> hold(changes_);
        const fs::path copy = path_ / file.filename();
        // Copies are keyed by file name alone, so a later file with the same name gets the first
        // copy.
        if (!fs::exists(copy)) {
            const fs::path part = copy.string() + ".part";
            fs::copy_file(file, part, fs::copy_options::overwrite_existing);
            fs::permissions(part, fs::perms(0644));
            // Copying under a .part name and then renaming means no reader sees a half-written
            // copy under the final name.
            fs::rename(part, copy);
        }
        return copy;
    }

    // A folder `name` here that only `user` may enter.
    fs::path folderOf(const std::string& user, const std::string& name) {
        const struct passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr) throw std::runtime_error("no user " + user);
        const std::lock_guard<std::mutex> hold(changes_);
        const fs::path folder = path_ / name;
        // create_directory returns false when the folder exists, so an existing folder keeps its
        // mode and owner.
        if (fs::create_directory(folder)) {
            fs::permissions(folder, fs::perms(0700));
            if (::chown(folder.c_str(), entry->pw_uid, entry->pw_gid) != 0)
                throw std::runtime_error("chown failed: " + folder.string());
        }
        return folder;
    }

private:
    pid_t owner_ = ::getpid();
    fs::path path_;
    std::mutex changes_;
};

}  // namespace

std::map<std::string, std::string> environmentFor(const std::string& user, std::map<std::string, std::string> env) {
    if (const auto lsan = env.find("LSAN_OPTIONS"); lsan != env.end()) {
        constexpr std::string_view kSuppressions = "suppressions=";
        std::string options;
        std::size_t start = 0;
        // The <= also takes the text after the last colon, so "a:" yields "a" and an empty option,
        // which rejoin as "a:".
        while (start <= lsan->second.size()) {
            std::size_t end = lsan->second.find(':', start);
            if (end == std::string::npos) end = lsan->second.size();
            std::string option = lsan->second.substr(start, end - start);
            // A bare "suppressions=" stays as it is. "verbosity=1:suppressions=/b/lsan.supp"
            // becomes "verbosity=1:suppressions=" followed by the shared folder's "lsan.supp".
            if (option.rfind(kSuppressions, 0) == 0 && option.size() > kSuppressions.size())
                option = std::string(kSuppressions) +
                         SharedFolder::instance().copyOf(option.substr(kSuppressions.size())).string();
            options += (start == 0 ? "" : ":") + option;
            start = end + 1;
        }
        lsan->second = options;
    }
    // The cache this test program's windows share lies in the build folder, root's.
    const char* sharedCache = std::getenv("MESA_SHADER_CACHE_DIR");
    // The cache is redirected only when `env` names this process's own cache; any other value is
    // kept.
    if (const auto cache = env.find("MESA_SHADER_CACHE_DIR");
        cache != env.end() && sharedCache != nullptr && cache->second == sharedCache)
        cache->second = SharedFolder::instance().folderOf(user, "mesa-shader-cache-" + user).string();
    return env;
}

std::vector<std::string> commandAs(const std::string& user, const std::vector<std::string>& argv,
                                   const std::map<std::string, std::string>& env, mode_t mask) {
    char umaskText[8];
    // Three octal digits, so 022 becomes "022" and 077 becomes "077".
    std::snprintf(umaskText, sizeof umaskText, "%03o", static_cast<unsigned>(mask));
    std::vector<std::string> command = {kRunUser, "-u", user, "--", "/usr/bin/env", "-i"};
    for (const auto& [name, value] : environmentFor(user, env)) command.push_back(name + "=" + value);
    // env -i clears everything but the listed pairs. The word "sh" becomes $0, so argv fills "$@",
    // and exec replaces the shell once the umask is set.
    command.insert(command.end(), {"/bin/sh", "-c", std::string("umask ") + umaskText + " && exec \"$@\"", "sh"});
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

ProcessResult runAs(const std::string& user, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const fs::path& cwd, mode_t mask) {
    // The environment travels inside the command itself.
    return runProgram(commandAs(user, argv, env, mask), std::nullopt, cwd);
}

void ownCopy(const fs::path& file) {
    const fs::path copy = file.string() + ".own-copy";
    // copy_file writes a new file, and the rename gives that new file the name. Any other link to
    // the old file keeps the old file, with its own owner and mode.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, file);
}

}  // namespace testsupport
