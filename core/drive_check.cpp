#include "core/drive_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProbeName = ".tarvex-drive-probe";
constexpr const char* kLinkName = ".tarvex-drive-probe-link";
constexpr const char kProbeScript[] = "#!/bin/sh\nexit 0\n";
constexpr mode_t kProgramMode = 0700;
constexpr mode_t kDataMode = 0600;

constexpr const char* kNoPrograms =
    "Programs can't be started from that drive (it is mounted without the right to run them). "
    "Choose another folder.";
constexpr const char* kNoProgramMark =
    "Programs can't be started from that drive (it can't mark files as programs). Choose another folder.";
constexpr const char* kNoLinks =
    "That drive can't hold symbolic links, which the installation has. Choose another folder.";

// Sets `mode` on the open probe and tells whether the drive now shows it.
bool modeHolds(int fd, mode_t mode) {
    struct stat info {};
    return ::fchmod(fd, mode) == 0 && ::fstat(fd, &info) == 0 && (info.st_mode & 07777) == mode;
}

// Errors with which a file system says it has no symbolic links.
bool noLinksHere(int err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL; }

std::string couldNotWrite(int err) { return std::string("Could not write to the new folder: ") + std::strerror(err); }

constexpr const char* kWriteProbeName = ".tarvex-write-probe";

}  // namespace

bool isUserSpaceDrive(int fd) {
    struct statfs drive {};
    return ::fstatfs(fd, &drive) == 0 && drive.f_type == kFuseMagic;
}

bool driveGoneError(int err) { return err == ENOTCONN || err == ENODEV || err == EIO; }

const char* driveTrouble(int heldFd, const fs::path& folder) {
    if (heldFd < 0) {
        // The folder could not be held: a driver that ended just before is
        // still told by its answer at the path.
        struct statfs figures {};
        return ::statfs(folder.c_str(), &figures) != 0 && driveGoneError(errno) ? kDriveGone : nullptr;
    }
    // The drive's figures come from the driver itself each time: a driver
    // that ended answers them with ENOTCONN while the kernel still gives the
    // status it kept of the folder.
    struct statfs figures {};
    if (::fstatfs(heldFd, &figures) != 0 && driveGoneError(errno)) return kDriveGone;
    struct stat then {};
    struct stat now {};
    if (::fstat(heldFd, &then) != 0 || ::stat(folder.c_str(), &now) != 0 || then.st_dev != now.st_dev ||
        then.st_ino != now.st_ino) {
        return kDriveGone;
    }
    struct statvfs drive {};
    if (::fstatvfs(heldFd, &drive) == 0 && (drive.f_flag & ST_RDONLY) != 0) return kDriveReadOnly;
    // A file system that stopped writing after an error (ext4 does so
    // without telling the mount) says so only to a write.
    const int probe = ::openat(heldFd, kWriteProbeName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe < 0) {
        const int err = errno;
        if (err == EROFS) return kDriveReadOnly;
        return driveGoneError(err) ? kDriveGone : nullptr;
    }
    const bool closed = ::close(probe) == 0;
    const int closeError = errno;
    if (::unlinkat(heldFd, kWriteProbeName, 0) != 0 && driveGoneError(errno)) return kDriveGone;
    return !closed && driveGoneError(closeError) ? kDriveGone : nullptr;
}

bool checkDriveCanHold(const fs::path& folder, bool needsLinks, DriveAbilities& found, std::string& error) {
    const fs::path probe = folder / kProbeName;
    const fs::path link = folder / kLinkName;
    ::unlink(link.c_str());  // what a run cut short left
    ::unlink(probe.c_str());

    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kProgramMode);
    if (fd < 0) {
        error = couldNotWrite(errno);
        return false;
    }
    const ssize_t wrote = ::write(fd, kProbeScript, sizeof kProbeScript - 1);
    const int writeError = errno;
    // The data mode first, so that the program mode that follows is a real
    // change, and the probe ends as a program either way.
    const bool dataModeHolds = modeHolds(fd, kDataMode);
    const bool programModeHolds = modeHolds(fd, kProgramMode);
    found.keepsPermissions = dataModeHolds && programModeHolds;
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    const int statError = errno;
    // On a user-space driver the probe is removed while still open and
    // flushed after: one that caches a file's times would otherwise be asked,
    // at the next flush of the whole drive, to store those of a file it no
    // longer has, and fail that flush.
    const bool userSpace = isUserSpaceDrive(fd);
    auto finish = [&](bool ok, const std::string& sentence) {
        ::unlink(probe.c_str());
        if (userSpace) ::fsync(fd);
        ::close(fd);
        if (!ok) error = sentence;
        return ok;
    };
    if (wrote != static_cast<ssize_t>(sizeof kProbeScript - 1))
        return finish(false, couldNotWrite(wrote < 0 ? writeError : ENOSPC));
    if (!statted) return finish(false, couldNotWrite(statError));

    // The mount's word first, for the reason it gives. The mode is looked at
    // besides the access test, which a FUSE file system may answer itself
    // without looking at the bits.
    struct statvfs drive {};
    if (::statvfs(folder.c_str(), &drive) == 0 && (drive.f_flag & ST_NOEXEC) != 0) return finish(false, kNoPrograms);
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return finish(false, kNoProgramMark);
    if (::access(probe.c_str(), X_OK) != 0) return finish(false, kNoPrograms);

    if (needsLinks) {
        if (::symlink(kProbeName, link.c_str()) != 0) {
            const int err = errno;
            return finish(false, noLinksHere(err) ? std::string(kNoLinks) : couldNotWrite(err));
        }
        ::unlink(link.c_str());
    }
    return finish(true, {});
}

}  // namespace brimel::launcher
