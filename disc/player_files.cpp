#include "disc/player_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "core/pending_move.h"
#include "disc/exclusive_file.h"
#include "disc/install_assets.h"
#include "disc/install_folder.h"
#include "disc/install_layout.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 16;
// How much older than the copy's start a change time must be to count as
// before it: the kernel stamps times from a clock that may lag the one the
// start was read from by a tick, and a network drive stamps by its own.
constexpr std::int64_t kClearlyBeforeSeconds = 2;

// File systems whose change time the kernel itself keeps, moved to the
// present by every write and settable by no program. FAT and exFAT keep
// none (their drivers, the kernel's and the user-space ones, report the
// modification time, which anybody sets back); FUSE and network drives
// report what their server says. Those are read.
constexpr std::int64_t kKeepChangeTime[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC,
};

// Which drives (by device number) keep a change time, each asked once.
class ChangeTimeDrives {
public:
    bool keepsChangeTime(const fs::path& file, dev_t device) {
        const auto known = drives_.find(device);
        if (known != drives_.end()) return known->second;
        struct statfs drive {};
        const bool keeps =
            ::statfs(file.c_str(), &drive) == 0 &&
            std::find(std::begin(kKeepChangeTime), std::end(kKeepChangeTime),
                      static_cast<std::int64_t>(drive.f_type)) != std::end(kKeepChangeTime);
        drives_.emplace(device, keeps);
        return keeps;
    }

private:
    std::map<dev_t, bool> drives_;
};

// The file `copy` is the copy of `original` that a copy begun at
// `copyStarted` made, and `original` has not changed since: no byte of either
// needs reading. Only where the drive of `original` keeps a change time.
bool takenUnchanged(const struct stat& original, const struct stat& copy, std::int64_t copyStarted,
                    bool keepsChangeTime) {
    if (!keepsChangeTime || copyStarted <= 0 || original.st_ctim.tv_sec >= copyStarted - kClearlyBeforeSeconds)
        return false;
    return original.st_size == copy.st_size && original.st_mtim.tv_sec == copy.st_mtim.tv_sec &&
           original.st_mtim.tv_nsec == copy.st_mtim.tv_nsec;
}

// The two regular files hold the same bytes, or `b` is the unchanged copy of
// `a` (takenUnchanged). Neither is followed through a link, and a pipe does
// not block the comparison.
bool sameBytes(const fs::path& a, const fs::path& b, std::int64_t copyStarted, ChangeTimeDrives& drives) {
    // Thousands of texture files are told by their status alone, unopened.
    struct stat la {}, lb {};
    const bool statusKnown = ::lstat(a.c_str(), &la) == 0 && ::lstat(b.c_str(), &lb) == 0;
    const bool keepsChangeTime = statusKnown && copyStarted > 0 && drives.keepsChangeTime(a, la.st_dev);
    if (statusKnown && S_ISREG(la.st_mode) && S_ISREG(lb.st_mode) &&
        takenUnchanged(la, lb, copyStarted, keepsChangeTime))
        return true;
    const FileDescriptor fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const FileDescriptor fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fa.valid() || !fb.valid()) return false;
    struct stat sa {}, sb {};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    if (takenUnchanged(sa, sb, copyStarted, keepsChangeTime && sa.st_dev == la.st_dev)) return true;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (off_t left = sa.st_size; left > 0;) {
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(kChunk)));
        if (readFull(fa.get(), ba.data(), want) != want || readFull(fb.get(), bb.data(), want) != want) return false;
        if (std::memcmp(ba.data(), bb.data(), want) != 0) return false;
        left -= static_cast<off_t>(want);
    }
    // A file that grew while it was read is not the one that was compared.
    char extra = 0;
    return ::read(fa.get(), &extra, 1) == 0;
}

// `copy` is what `original` is: the same kind, and for a file the same bytes,
// for a link the same text.
bool sameEntry(const fs::path& original, const fs::file_type type, const fs::path& copy, std::int64_t copyStarted,
               ChangeTimeDrives& drives) {
    std::error_code ec;
    const fs::file_type copyType = fs::symlink_status(copy, ec).type();
    if (ec || copyType != type) return false;
    switch (type) {
        case fs::file_type::regular:
            return sameBytes(original, copy, copyStarted, drives);
        case fs::file_type::symlink: {
            const fs::path a = fs::read_symlink(original, ec);
            if (ec) return false;
            const fs::path b = fs::read_symlink(copy, ec);
            return !ec && a == b;
        }
        default:
            return true;
    }
}

// The names right inside an installation folder that the package or the
// install brought; each stands for everything under it.
std::set<std::string> packageNames(const fs::path& folder) {
    std::set<std::string> names = {kAssetsFolderName, kLibFolderName, kOpenVrLibraryName, kPendingMoveFile,
                                   kRemovalNoteFile};
    const std::string build = readBuildName(folder);
    for (const std::string& program : {std::string(kLauncherExecutableName), defaultGameExecutable(), build}) {
        if (!isSafeBuildName(program)) continue;
        names.insert(program);
        names.insert(program + kRealSuffix);
    }
    names.insert(kExtraFolders.begin(), kExtraFolders.end());
    names.insert(kExtraFiles.begin(), kExtraFiles.end());
    return names;
}

}  // namespace

std::vector<std::string> playerFilesMissingIn(const fs::path& from, const fs::path& to, std::size_t limit,
                                              std::int64_t copyStarted) {
    const std::set<std::string> package = packageNames(from);
    ChangeTimeDrives drives;
    std::vector<std::string> differing;
    auto add = [&](const std::string& relative) {
        differing.push_back(relative);
        return differing.size() > limit;
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) {
        add(".");
        return differing;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path relative = it->path().lexically_relative(from);
        if (it.depth() == 0 && (package.count(relative.string()) || isForeignEntry(*it))) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (typeError || !sameEntry(it->path(), type, to / relative, copyStarted, drives)) {
            // A folder the other side lacks is named once, not with all it holds.
            if (type == fs::file_type::directory) it.disable_recursion_pending();
            if (add(relative.generic_string())) break;
        }
    }
    // A listing that broke off leaves entries unseen, which may be the player's.
    if (ec && differing.size() <= limit) add(".");
    std::sort(differing.begin(), differing.end());
    return differing;
}

}  // namespace brimel::launcher
