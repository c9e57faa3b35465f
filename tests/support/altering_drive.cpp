/*
 * Starts the FUSE test drive as a separate program, with flags built from the options, records
 * whether it mounted, and detaches it when the object goes away. It also parses the drive's write
 * log and maps a path on the drive to its file in the backing folder.
 */
#include "support/altering_drive.h"

#include <sys/mount.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

namespace fs = std::filesystem;

FolderFlushFault failingFolderFlush(int error, const std::string& onlyFolder) {
    FolderFlushFault fault;
    fault.error = error;
    fault.onlyFolder = onlyFolder;
    return fault;
}

AlteringDrive::AlteringDrive(const fs::path& mountPoint, const fs::path& backing, const AlteringDriveOptions& options,
                             const FolderFlushFault& flushFault)
    : mountPoint_(mountPoint), backing_(backing) {
    fs::create_directories(mountPoint);
    fs::create_directories(backing);
    // The folders are made before this check, so tests can use the paths even when the drive
    // cannot mount and the test skips.
    if (::geteuid() != 0) {
        whyNot_ = "only root can mount a FUSE drive here";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "no /dev/fuse here";
        return;
    }
    fuseAvailable_ = true;
    // Each option adds its flags only when it is set, so default options run the drive with just
    // the backing and mount folders.
    std::vector<std::string> argv = {TARVEX_ALTERING_DRIVE_BIN, backing.string(), mountPoint.string()};
    if (!options.alter.empty()) argv.insert(argv.end(), {"--alter", options.alter});
    if (options.refuseDirect) argv.push_back("--refuse-direct");
    if (flushFault.error != 0) argv.insert(argv.end(), {"--fail-folder-flush", std::to_string(flushFault.error)});
    if (!flushFault.onlyFolder.empty()) argv.insert(argv.end(), {"--only-folder", flushFault.onlyFolder});
    if (!options.hold.pathText.empty())
        argv.insert(argv.end(), {"--hold-flush", options.hold.pathText, options.hold.gate.string()});
    if (!options.alterMarker.empty()) argv.insert(argv.end(), {"--alter-marker", options.alterMarker});
    if (options.uncached) argv.push_back("--uncached");
    // The flag and log paths are made absolute so they do not depend on the drive program's
    // working directory.
    if (!options.failStat.pathEnd.empty()) {
        argv.insert(argv.end(), {"--fail-stat", options.failStat.pathEnd, std::to_string(options.failStat.at),
                                 fs::absolute(options.failStat.flag).string()});
    }
    if (options.shiftingInodes) argv.push_back("--shifting-inodes");
    if (options.late.milliseconds > 0) {
        argv.insert(argv.end(), {"--latency", std::to_string(options.late.milliseconds),
                                 fs::absolute(options.late.flag).string()});
    }
    if (options.writeRate > 0) argv.insert(argv.end(), {"--write-rate", std::to_string(options.writeRate)});
    if (!options.log.empty()) argv.insert(argv.end(), {"--log", fs::absolute(options.log).string()});
    const ProcessResult result = runProgram(argv);
    // Exit status 0 counts as mounted; otherwise the error output is kept in whyNot.
    mounted_ = result.status == 0;
    if (!mounted_) whyNot_ = "the FUSE drive did not mount: " + result.err;
}

AlteringDrive::~AlteringDrive() {
    // MNT_DETACH unmounts lazily, so a file still open on the drive does not make the unmount
    // fail.
    if (mounted_) ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

std::vector<DriveWrite> readDriveWrites(const fs::path& log) {
    std::vector<DriveWrite> writes;
    // A missing log reads as no writes.
    std::istringstream in(fs::exists(log) ? readFile(log) : "");
    DriveWrite write;
    while (in >> write.time >> write.bytes && std::getline(in >> std::ws, write.path)) writes.push_back(write);
    return writes;
}

fs::path AlteringDrive::stored(const fs::path& onDrive) const {
    // mountPoint/a/b maps to backing/a/b.
    return backing_ / fs::relative(onDrive, mountPoint_);
}

}  // namespace testsupport
