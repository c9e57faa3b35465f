// Drives mounted for as long as the object lives: a plain tmpfs (another
// file system), drives that the game cannot run from, or that keep no
// permission bits: a tmpfs mounted without the right to run programs, and
// FAT, exFAT and NTFS file systems made in an image file and mounted through
// their user-space drivers (fusefat, exfat-fuse on a loop device, ntfs-3g),
// as a USB stick, an SD card or a partition shared with Windows is; and
// ext4, xfs and btrfs made in an image file and mounted by the kernel on a
// loop device. Root only; when a drive cannot be had here, `mounted()` is
// false and `whyNot()` says why, for the skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// ExfatNoProgramBits is exFAT mounted with fmask=0111: every file lacks the
// mark of a program, as on a FAT drive mounted with such a mask.
enum class DriveKind { Tmpfs, NoexecTmpfs, Fat, Exfat, ExfatNoProgramBits, Ntfs, Ext4, Xfs, Btrfs };

// The smallest drive the tests make; sparse, so it costs what is written.
constexpr std::uintmax_t kSmallestDrive = 64u << 20;

// Room for two copies of `tree` and some to spare, at least kSmallestDrive:
// an installation of the sanitizer build alone is larger than the smallest
// drive.
std::uintmax_t capacityToHold(const std::filesystem::path& tree);

class TestDrive {
public:
    // Mounts a drive of `kind` and `capacity` bytes (at least what its file
    // system needs) at `mountPoint` (made when missing); an image file goes
    // into `workDir`, which may itself be on a test drive.
    TestDrive(DriveKind kind, const std::filesystem::path& mountPoint, const std::filesystem::path& workDir,
              std::uintmax_t capacity = kSmallestDrive);
    ~TestDrive();
    TestDrive(const TestDrive&) = delete;
    TestDrive& operator=(const TestDrive&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    // Ends a user-space driver with SIGKILL, as a crash or a pulled stick
    // ends it: every later call on the drive fails (ENOTCONN). False when no
    // driver of this drive's was found.
    bool killDriver();
    // For a drive of the kernel's: unmounts it and mounts its image again,
    // as a player plugs a drive in again, on a loop device of its own and
    // writable. The file system that was mounted may live on for a while
    // after the unmount (another mount namespace made meanwhile holds it,
    // a probe still has its loop device open), and `mount -o loop` would
    // take that loop device and its read-only file system again. False,
    // with `whyNot()` saying why, when the drive could not be mounted so.
    bool mountAgain();

private:
    bool run(const std::vector<std::string>& argv, std::string* out = nullptr);
    bool mountWith(const std::string& driver, const std::vector<std::string>& args,
                   const std::filesystem::path& log);

    std::filesystem::path mountPoint_;
    std::filesystem::path image_;  // the kernel's drives' image file
    std::string loopDevice_;
    bool mounted_ = false;
    std::string whyNot_;
};

// A name for test output.
const char* driveName(DriveKind kind);

// `folder` seen at `at` as well (a bind mount, made read-only there when
// asked), for as long as the object lives. `at` is made when missing; root only.
class BindMount {
public:
    BindMount(const std::filesystem::path& folder, const std::filesystem::path& at, bool readOnly = false);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace testsupport
