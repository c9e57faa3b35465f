/*
 * Sets up real file systems for tests that need a particular kind of drive, plus bind mounts of
 * existing folders. TestDrive's constructor either mounts a sized tmpfs directly, or makes an
 * image with truncate and mkfs and mounts it through the kernel on a loop device or through a FUSE
 * driver. A failing step stops the constructor there, records its reason in whyNot_ and leaves
 * mounted_ false. mountAgain, killDriver and the destructor work on the mountPoint_, image_ and
 * loopDevice_ values the constructor recorded. Mounting is only attempted as root.
 */
#include "support/test_drives.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

namespace fs = std::filesystem;

// Counts regular files only, not through symlinks, then doubles the total and adds 32 MiB, never
// going below kSmallestDrive. For example, 10 MiB of files asks for 52 MiB, if that exceeds
// kSmallestDrive.
std::uintmax_t capacityToHold(const fs::path& tree) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_symlink() && entry.is_regular_file()) bytes += entry.file_size();
    }
    return std::max(kSmallestDrive, 2 * bytes + (32u << 20));
}

const char* driveName(DriveKind kind) {
    switch (kind) {
        case DriveKind::Tmpfs: return "tmpfs";
        case DriveKind::NoexecTmpfs: return "noexec tmpfs";
        case DriveKind::Fat: return "FAT";
        case DriveKind::Exfat: return "exFAT";
        case DriveKind::ExfatNoProgramBits: return "exFAT without program bits";
        case DriveKind::Ntfs: return "NTFS";
        case DriveKind::Ext4: return "ext4";
        case DriveKind::Xfs: return "xfs";
        case DriveKind::Btrfs: return "btrfs";
    }
    // This fallback is reached only by a value that matches no enumerator.
    return "?";
}

bool TestDrive::run(const std::vector<std::string>& argv, std::string* out) {
    // Standard output is handed back only when out is given. On failure, whyNot_ names the program
    // and quotes its error output.
    const ProcessResult result = runProgram(argv);
    if (out) *out = result.out;
    if (result.status == 0) return true;
    whyNot_ = argv[0] + " failed: " + result.err;
    return false;
}

// A FUSE driver stays behind as the drive's server, holding what it was
// given as output: that goes to a log file, so the run does not wait for it.
bool TestDrive::mountWith(const std::string& driver, const std::vector<std::string>& args, const fs::path& log) {
    // The shell takes the log path as $1, shifts it off and execs the driver with the remaining
    // arguments, so none of them is spliced into the script text. "sh" fills $0.
    std::vector<std::string> argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >\"$log\" 2>&1", "sh",
                                     log.string(), driver};
    argv.insert(argv.end(), args.begin(), args.end());
    if (runProgram(argv).status == 0) return true;
    // The reason is read from the log, because the driver's output went there and not to
    // runProgram.
    whyNot_ = driver + " failed: " + readFile(log);
    return false;
}

TestDrive::TestDrive(DriveKind kind, const fs::path& mountPoint, const fs::path& workDir, std::uintmax_t capacity)
    : mountPoint_(mountPoint) {
    // The mount point is created even when no mount will be tried.
    fs::create_directories(mountPoint);
    if (::geteuid() != 0) {
        whyNot_ = "only root can mount a drive here";
        return;
    }
    if (kind == DriveKind::Tmpfs || kind == DriveKind::NoexecTmpfs) {
        const std::string size = "size=" + std::to_string(capacity);
        // NoexecTmpfs differs only by MS_NOEXEC, and the capacity becomes tmpfs's size option in
        // bytes.
        mounted_ = ::mount("tarvex-test", mountPoint.c_str(), "tmpfs", kind == DriveKind::Tmpfs ? 0 : MS_NOEXEC,
                           size.c_str()) == 0;
        if (!mounted_) whyNot_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
        return;
    }
    struct Tools {
        std::vector<std::string> mkfs;  // the image's path is added last
        const char* driver;             // empty: the kernel's, on a loop device
        std::uintmax_t smallest;        // the smallest image its mkfs takes
    };
    Tools tools;
    switch (kind) {
        case DriveKind::Fat: tools = {{"/usr/sbin/mkfs.vfat"}, "/usr/bin/fusefat", 0}; break;
        case DriveKind::Exfat:
        case DriveKind::ExfatNoProgramBits: tools = {{"/usr/sbin/mkfs.exfat"}, "/usr/sbin/mount.exfat-fuse", 0}; break;
        case DriveKind::Ntfs: tools = {{"/usr/sbin/mkfs.ntfs", "-F", "-Q"}, "/usr/bin/ntfs-3g", 0}; break;
        // Turned read-only by an error, as Debian mounts its own drives.
        case DriveKind::Ext4: tools = {{"/usr/sbin/mkfs.ext4", "-q", "-F", "-e", "remount-ro"}, "", 0}; break;
        // xfs and btrfs need images of at least 300 MiB and 128 MiB, so the image is grown to that
        // size when capacity is smaller.
        case DriveKind::Xfs: tools = {{"/usr/sbin/mkfs.xfs", "-q"}, "", 300u << 20}; break;
        case DriveKind::Btrfs: tools = {{"/usr/sbin/mkfs.btrfs", "-q"}, "", 128u << 20}; break;
        // The tmpfs kinds returned earlier, so this branch only catches a value outside the enum.
        default: return;
    }
    // An empty driver string selects the kernel path, whose mount program is then checked in place
    // of a driver.
    const bool kernel = *tools.driver == '\0';
    // Only the mkfs program and the mounting program are checked, and both before any file is
    // made.
    for (const std::string& tool : {tools.mkfs.front(), std::string(kernel ? "/usr/bin/mount" : tools.driver)}) {
        if (::access(tool.c_str(), X_OK) != 0) {
            whyNot_ = tool + " is not installed (scripts/deps.sh installs it)";
            return;
        }
    }
    if (!kernel && ::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no /dev/fuse here";
        return;
    }
    fs::create_directories(workDir);
    // The image is named after the kind's number, so different kinds in one workDir get separate
    // images, while the same kind reuses its name.
    const fs::path image = workDir / ("drive-" + std::to_string(static_cast<int>(kind)) + ".img");
    // truncate sets the file's length without writing its bytes. The length is the larger of the
    // requested capacity and the tool's smallest image.
    if (!run({"/usr/bin/truncate", "-s", std::to_string(std::max(capacity, tools.smallest)), image.string()})) return;
    std::vector<std::string> mkfs = tools.mkfs;
    mkfs.push_back(image.string());
    if (!run(mkfs)) return;
    if (kernel) {
        // The loop device goes with the unmount.
        if (!run({"/usr/bin/mount", "-o", "loop", image.string(), mountPoint.string()})) return;
        // image_ is set only on this path, which is how mountAgain tells a kernel drive from a
        // FUSE one.
        image_ = image;
        mounted_ = true;
        return;
    }
    if (kind == DriveKind::Fat) {
        mounted_ = mountWith(tools.driver, {"-o", "rw+", image.string(), mountPoint.string()}, workDir / "fusefat.log");
        return;
    }
    if (kind == DriveKind::Ntfs) {
        mounted_ = mountWith(tools.driver, {image.string(), mountPoint.string()}, workDir / "ntfs-3g.log");
        return;
    }
    // As root exfat-fuse wants a block device.
    std::string device;
    // losetup prints the device it picked, and the trailing newline is stripped before the name is
    // used.
    if (!run({"/usr/sbin/losetup", "-f", "--show", image.string()}, &device)) return;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    // The device is recorded before the driver runs, so the destructor detaches it even when the
    // mount fails.
    loopDevice_ = device;
    std::vector<std::string> args = {device, mountPoint.string()};
    // fmask=0111 removes the execute bits from every file on that drive.
    if (kind == DriveKind::ExfatNoProgramBits) args.insert(args.begin(), {"-o", "fmask=0111"});
    mounted_ = mountWith(tools.driver, args, workDir / "exfat-fuse.log");
}

// Scans numeric /proc folders and splits each cmdline at zero bytes. The first process that has
// the mount point as a whole argument gets SIGKILL. Returns false when no process matches or the
// kill fails.
bool TestDrive::killDriver() {
    // The driver went to the background on its own: it is found as the
    // process with the mount point among its arguments.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string arguments;
        try {
            arguments = readFile(entry.path() / "cmdline");
        } catch (const std::exception&) {
            continue;  // ended meanwhile
        }
        std::vector<std::string> argv;
        for (std::size_t start = 0; start < arguments.size();) {
            const std::size_t end = arguments.find('\0', start);
            argv.push_back(arguments.substr(start, end - start));
            // An argument list without a final zero byte still yields its last argument.
            start = end == std::string::npos ? arguments.size() : end + 1;
        }
        if (std::find(argv.begin(), argv.end(), mountPoint_.string()) == argv.end()) continue;
        return ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0;
    }
    return false;
}

bool TestDrive::mountAgain() {
    // Only a kernel drive has image_ set, so FUSE and tmpfs drives are refused here.
    if (image_.empty() || !mounted_) {
        whyNot_ = "only a mounted drive of the kernel's is mounted again";
        return false;
    }
    // Flags of 0 give a plain unmount rather than a detached one, so a busy drive fails here
    // instead of lingering.
    if (::umount2(mountPoint_.c_str(), 0) != 0) {
        whyNot_ = std::string("the drive could not be unmounted: ") + std::strerror(errno);
        return false;
    }
    mounted_ = false;
    // `losetup -f` always sets up a free device, never one that still
    // serves the image; the device is let go of when the drive goes.
    if (!loopDevice_.empty()) runProgram({"/usr/sbin/losetup", "-d", loopDevice_});
    std::string device;
    if (!run({"/usr/sbin/losetup", "-f", "--show", image_.string()}, &device)) return false;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    loopDevice_ = device;
    // Mounting straight from the new device keeps loopDevice_ naming the device that actually
    // serves the drive.
    if (!run({"/usr/bin/mount", device, mountPoint_.string()})) return false;
    mounted_ = true;
    // An ext4 that met an error may still say "rw" where it refuses every
    // write (emergency_ro): only a write shows the drive writable.
    const fs::path probe = mountPoint_ / ".tarvex-test-probe";
    // O_EXCL makes the probe a real create, and the file is removed straight after.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        whyNot_ = "the drive mounted again from " + device + " is not writable: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

TestDrive::~TestDrive() {
    // MNT_DETACH lets the unmount go through even with files still open. The loop device recorded
    // by the exFAT path or by mountAgain is detached afterwards.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!loopDevice_.empty()) runProgram({"/usr/sbin/losetup", "-d", loopDevice_});
}

BindMount::BindMount(const fs::path& folder, const fs::path& at, bool readOnly) : at_(at) {
    std::error_code ec;
    fs::create_directories(at, ec);
    // Only root mounts. Otherwise mounted_ stays false and the folder is merely created.
    mounted_ = ::geteuid() == 0 && ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    // A bind mount becomes read-only only through a second remount. If that remount fails, the
    // bind is undone, so mounted_ is never true for a writable mount that was asked to be
    // read-only.
    if (mounted_ && readOnly && ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount2(at.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

BindMount::~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
