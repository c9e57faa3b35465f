// Knowing a folder again, on drives that keep inode numbers and on those
// that do not.
//
// A folder is known by its identity (device and inode number), which a
// rename keeps and no other folder shares, wherever the drive keeps its
// inode numbers. Some do not: a network share mounted without the server's
// numbers (SMB with noserverino) makes them up as it looks files up, and
// some user-space drivers give each look-up a new one. There a folder is
// known by its path on that drive (the drive's device, and the path with its
// links resolved); the records that need more (the Move's) hold a token of
// their own inside the folder as well.
//
// Whether a drive keeps its numbers is found once for each drive in the
// process (the mount's options, and two look-ups of one folder compared)
// and remembered. Any thread; never throws.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace brimel::launcher {

// Whether the drive of `folder` (an existing file or folder there) keeps
// inode numbers: the same folder gives the same number at every look-up.
// True when the folder cannot be looked at.
bool inodeNumbersHold(const std::filesystem::path& folder);

// The path by which a folder is known where inode numbers do not hold:
// absolute, with links and "." and ".." resolved as far as it exists.
std::filesystem::path pathOnDrive(const std::filesystem::path& folder);

// Whether `a` and `b` are one folder (or file): the same identity, or, on one
// drive that keeps no inode numbers, the same path on it. False when either
// cannot be looked at.
bool isSameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is the folder once found with the identity `device` and
// `inode`: that identity, or on such a drive, any folder on that device.
bool hasIdentity(const std::filesystem::path& path, dev_t device, ino_t inode);

}  // namespace brimel::launcher
