#include "core/same_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

// The kernel's marks of SMB network shares (the older and the newer client).
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr const char* kNoServerNumbers = "noserverino";

// Whether the mount of `device` says, in its file system's options, that
// it makes inode numbers up rather than keep the server's.
bool mountedWithoutServerNumbers(dev_t device) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // "36 35 98:0 /root /mnt rw,noatime shared:1 - cifs //host/share rw,...,noserverino,..."
        std::istringstream words(line);
        std::string id, parent, where;
        words >> id >> parent >> where;
        unsigned major = 0, minor = 0;
        if (std::sscanf(where.c_str(), "%u:%u", &major, &minor) != 2 || ::makedev(major, minor) != device) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type, source, options;
        rest >> type >> source >> options;
        if (("," + options + ",").find(std::string(",") + kNoServerNumbers + ",") != std::string::npos) return true;
    }
    return false;
}

// Looks the folder up twice more, once through a descriptor and once by its
// path, as a drive that gives each look-up a number of its own shows.
bool probeNumbers(const fs::path& folder, const struct stat& first) {
    struct statfs drive {};
    if (::statfs(folder.c_str(), &drive) == 0 && (drive.f_type == kCifsMagic || drive.f_type == kSmb2Magic) &&
        mountedWithoutServerNumbers(first.st_dev))
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat opened {};
    const bool openedSame = fd < 0 || (::fstat(fd, &opened) == 0 && opened.st_ino == first.st_ino);
    if (fd >= 0) ::close(fd);
    struct stat again {};
    const bool againSame = ::stat(folder.c_str(), &again) != 0 || again.st_ino == first.st_ino;
    return openedSame && againSame;
}

std::mutex& knownMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<dev_t, bool>& knownDrives() {
    static std::map<dev_t, bool> drives;
    return drives;
}

}  // namespace

bool inodeNumbersHold(const fs::path& folder) {
    struct stat first {};
    if (::stat(folder.c_str(), &first) != 0) return true;
    {
        std::lock_guard<std::mutex> lock(knownMutex());
        const auto known = knownDrives().find(first.st_dev);
        if (known != knownDrives().end()) return known->second;
    }
    const bool hold = probeNumbers(folder, first);
    std::lock_guard<std::mutex> lock(knownMutex());
    knownDrives().emplace(first.st_dev, hold);
    return hold;
}

fs::path pathOnDrive(const fs::path& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    // "/a/b/" and "/a/b" are one folder.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

bool isSameFolder(const fs::path& a, const fs::path& b) {
    struct stat first {}, second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    if (first.st_dev != second.st_dev) return false;
    if (first.st_ino == second.st_ino) return true;
    return !inodeNumbersHold(a) && pathOnDrive(a) == pathOnDrive(b);
}

bool hasIdentity(const fs::path& path, dev_t device, ino_t inode) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_dev != device) return false;
    return info.st_ino == inode || !inodeNumbersHold(path);
}

}  // namespace brimel::launcher
