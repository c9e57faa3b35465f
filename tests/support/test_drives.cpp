#include "support/test_drives.h"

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
    }
    return "?";
}

bool TestDrive::run(const std::vector<std::string>& argv, std::string* out) {
    const ProcessResult result = runProgram(argv);
    if (out) *out = result.out;
    if (result.status == 0) return true;
    whyNot_ = argv[0] + " failed: " + result.err;
    return false;
}

// A FUSE driver stays behind as the drive's server, holding what it was
// given as output: that goes to a log file, so the run does not wait for it.
bool TestDrive::mountWith(const std::string& driver, const std::vector<std::string>& args, const fs::path& log) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" >\"$log\" 2>&1", "sh",
                                     log.string(), driver};
    argv.insert(argv.end(), args.begin(), args.end());
    if (runProgram(argv).status == 0) return true;
    whyNot_ = driver + " failed: " + readFile(log);
    return false;
}

TestDrive::TestDrive(DriveKind kind, const fs::path& mountPoint, const fs::path& workDir, std::uintmax_t capacity)
    : mountPoint_(mountPoint) {
    fs::create_directories(mountPoint);
    if (::geteuid() != 0) {
        whyNot_ = "only root can mount a drive here";
        return;
    }
    if (kind == DriveKind::Tmpfs || kind == DriveKind::NoexecTmpfs) {
        const std::string size = "size=" + std::to_string(capacity);
        mounted_ = ::mount("tarvex-test", mountPoint.c_str(), "tmpfs", kind == DriveKind::Tmpfs ? 0 : MS_NOEXEC,
                           size.c_str()) == 0;
        if (!mounted_) whyNot_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
        return;
    }
    const bool fat = kind == DriveKind::Fat;
    for (const char* tool : {fat ? "/usr/sbin/mkfs.vfat" : "/usr/sbin/mkfs.exfat",
                             fat ? "/usr/bin/fusefat" : "/usr/sbin/mount.exfat-fuse"}) {
        if (::access(tool, X_OK) != 0) {
            whyNot_ = std::string(tool) + " is not installed (scripts/deps.sh installs it)";
            return;
        }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no /dev/fuse here";
        return;
    }
    fs::create_directories(workDir);
    const fs::path image = workDir / (fat ? "fat.img" : "exfat.img");
    if (!run({"/usr/bin/truncate", "-s", std::to_string(capacity), image.string()})) return;
    if (fat) {
        if (!run({"/usr/sbin/mkfs.vfat", image.string()})) return;
        mounted_ = mountWith("/usr/bin/fusefat", {"-o", "rw+", image.string(), mountPoint.string()},
                             workDir / "fusefat.log");
        return;
    }
    if (!run({"/usr/sbin/mkfs.exfat", image.string()})) return;
    // As root exfat-fuse wants a block device.
    std::string device;
    if (!run({"/usr/sbin/losetup", "-f", "--show", image.string()}, &device)) return;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    loopDevice_ = device;
    std::vector<std::string> args = {device, mountPoint.string()};
    if (kind == DriveKind::ExfatNoProgramBits) args.insert(args.begin(), {"-o", "fmask=0111"});
    mounted_ = mountWith("/usr/sbin/mount.exfat-fuse", args, workDir / "exfat-fuse.log");
}

TestDrive::~TestDrive() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!loopDevice_.empty()) runProgram({"/usr/sbin/losetup", "-d", loopDevice_});
}

BindMount::BindMount(const fs::path& folder, const fs::path& at, bool readOnly) : at_(at) {
    std::error_code ec;
    fs::create_directories(at, ec);
    mounted_ = ::geteuid() == 0 && ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && readOnly && ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        ::umount2(at.c_str(), MNT_DETACH);
        mounted_ = false;
    }
}

BindMount::~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
