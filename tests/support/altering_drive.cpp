#include "support/altering_drive.h"

#include <sys/mount.h>
#include <unistd.h>

#include <vector>

#include "support/test_support.h"

namespace testsupport {

namespace fs = std::filesystem;

AlteringDrive::AlteringDrive(const fs::path& mountPoint, const fs::path& backing, const AlteringDriveOptions& options,
                             const HeldFlush& held)
    : mountPoint_(mountPoint), backing_(backing) {
    fs::create_directories(mountPoint);
    fs::create_directories(backing);
    if (::geteuid() != 0) {
        whyNot_ = "only root can mount a FUSE drive here";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no /dev/fuse here";
        return;
    }
    fuseAvailable_ = true;
    std::vector<std::string> argv = {TARVEX_ALTERING_DRIVE_BIN, backing.string(), mountPoint.string()};
    if (!options.alter.empty()) argv.insert(argv.end(), {"--alter", options.alter});
    if (options.refuseDirect) argv.push_back("--refuse-direct");
    if (!held.text.empty()) argv.insert(argv.end(), {"--hold-flush", held.text, "--release", held.release.string()});
    const ProcessResult result = runProgram(argv);
    mounted_ = result.status == 0;
    if (!mounted_) whyNot_ = "the FUSE drive did not mount: " + result.err;
}

AlteringDrive::~AlteringDrive() {
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

fs::path AlteringDrive::stored(const fs::path& onDrive) const {
    return backing_ / fs::relative(onDrive, mountPoint_);
}

}  // namespace testsupport
