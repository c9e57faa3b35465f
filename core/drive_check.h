// Whether a drive can hold an installation that plays: programs may be
// started from it, a file can be marked as a program there, and, when the
// installation has any, symbolic links can be made there. Found out on a
// small probe file (and a link to it) made in a folder of that drive and
// removed again: a mount option, a file system without permission bits or
// without links shows only by trying. A few system calls, so it costs a move
// nothing.
//
// A drive that ignores permission bits (FAT, exFAT) but gives every file the
// right to run passes: what the installation needs of the bits is that its
// programs run. The check says whether the bits are kept, so that a copy
// there does not fail on bits the drive cannot store.
//
// Any thread; never throws.
#pragma once

#include <filesystem>
#include <string>

namespace brimel::launcher {

struct DriveAbilities {
    bool keepsPermissions = false;  // permission bits set there stay as set
};

// The kernel's mark of a file system run by a user-space driver (FUSE).
inline constexpr long kFuseMagic = 0x65735546;

// Whether the open file `fd` lives on a drive run by a user-space driver.
bool isUserSpaceDrive(int fd);

// Tries the drive of `folder` (an existing folder there, which the probe's
// files pass through). False with one sentence in `error` that names the
// drive's limit when the installation could not run from there, or says why
// the probe could not be made.
bool checkDriveCanHold(const std::filesystem::path& folder, bool needsLinks, DriveAbilities& found,
                       std::string& error);

inline constexpr const char* kDriveGone =
    "The drive of the install folder went away during the installation: connect it again and try again.";
inline constexpr const char* kDriveReadOnly =
    "The drive of the install folder turned read-only during the installation, as a drive with errors does: check "
    "it, or install to another drive.";

// Whether an error of a call on a drive says that the drive itself is gone:
// its user-space driver ended (ENOTCONN), its device left (ENODEV), or it no
// longer answers (EIO).
bool driveGoneError(int err);

// Why the drive of `folder` can no longer take an installation, or null:
// `heldFd` is that folder, opened as the work started (-1: it could not be
// opened, so only the drive's answer at the path tells). Gone (kDriveGone) when the path leads elsewhere or nowhere (a
// drive unplugged or unmounted under the launcher's feet, the held folder
// living on detached) or when the drive answers with a driveGoneError; a
// user-space driver answers the status of a file from attributes the kernel
// keeps, so the drive's own figures and a write are asked as well.
// Read-only (kDriveReadOnly) when it turned so.
const char* driveTrouble(int heldFd, const std::filesystem::path& folder);

}  // namespace brimel::launcher
