// A drive that stores other bytes than it is given, mounted for as long as
// the object lives: the FUSE file system of tests/fixtures/altering_drive.c
// over a backing folder. Writes reach it through the page cache, in
// writeback, as on a USB stick; in the files whose path contains the given
// text it flips a byte of every 4 KiB block it stores, while the page cache
// above keeps the bytes the program wrote; or its folders' flushes fail;
// or it gives every look-up a new inode number.
// Root only: when /dev/fuse cannot be had, `fuseAvailable()` is false and
// `whyNot()` says why, for the skip; when the drive does not mount
// otherwise, `mounted()` alone is false.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A flush held as by a drive busy with other writes or one that stops
// answering: with `pathText` not empty, a flush of a file whose path
// contains it makes gate/flush-held and waits until gate/flush-go exists.
struct HeldFlush {
    std::string pathText;
    std::filesystem::path gate;
};

// One status look-up that fails with EIO, as on a flaky stick: with
// `pathEnd` not empty, the `at`-th look-up (from 1) of a path that ends with
// it fails, and the drive then makes `flag`. The kernel then keeps no
// attributes, so every look-up reaches the drive.
struct FailedStat {
    std::string pathEnd;
    long at = 0;
    std::filesystem::path flag;
};

// A drive far away, or whose server stalls: with `milliseconds` above 0,
// every look-up, listing, open and change of a name waits that long while
// the file `flag` exists, and the kernel keeps no names or attributes, so
// that each of a program's look-ups waits.
struct LateAnswers {
    long milliseconds = 0;
    std::filesystem::path flag;
};

struct AlteringDriveOptions {
    std::string alter;           // empty: every byte is stored as given
    bool refuseDirect = false;   // opens with O_DIRECT fail with EINVAL
    std::string alterMarker;     // every occurrence of it a write brings is stored with its first byte flipped
    bool uncached = false;       // no page cache above the drive: every read and write reaches it
    long writeRate = 0;          // bytes a second the drive writes; 0: as fast as its storage
    std::filesystem::path log;   // where each stored write and flush is logged (readDriveWrites)
    HeldFlush hold;              // a file's flush held until the test lets it go
    FailedStat failStat;         // one status look-up that fails
    bool shiftingInodes = false; // every status look-up gives a new inode number
    LateAnswers late;            // every request answered late
};

// Flushes of folders (fsync on a folder) on the drive that fail.
struct FolderFlushFault {
    int error = 0;           // the error number they fail with; 0: none fails
    std::string onlyFolder;  // only this folder's ("." the drive's top); empty: every folder's
};

FolderFlushFault failingFolderFlush(int error, const std::string& onlyFolder = "");

// One line of the drive's log: a write stored (bytes > 0) or a flush made.
struct DriveWrite {
    long long time = 0;  // microseconds of the monotonic clock (std::chrono::steady_clock's)
    long long bytes = 0;
    std::string path;    // within the drive; "fsync <path>" for a flush
};

std::vector<DriveWrite> readDriveWrites(const std::filesystem::path& log);

class AlteringDrive {
public:
    // Mounts the drive at `mountPoint` over `backing` (both made when missing).
    AlteringDrive(const std::filesystem::path& mountPoint, const std::filesystem::path& backing,
                  const AlteringDriveOptions& options, const FolderFlushFault& flushFault = {});
    // One that stores what it is given, with folder flushes that fail.
    AlteringDrive(const std::filesystem::path& mountPoint, const std::filesystem::path& backing,
                  const FolderFlushFault& flushFault)
        : AlteringDrive(mountPoint, backing, AlteringDriveOptions(), flushFault) {}
    ~AlteringDrive();
    AlteringDrive(const AlteringDrive&) = delete;
    AlteringDrive& operator=(const AlteringDrive&) = delete;

    bool fuseAvailable() const { return fuseAvailable_; }
    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    // The path on the drive's storage, beneath the page cache, of `onDrive`.
    std::filesystem::path stored(const std::filesystem::path& onDrive) const;

private:
    std::filesystem::path mountPoint_;
    std::filesystem::path backing_;
    bool fuseAvailable_ = false;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace testsupport
