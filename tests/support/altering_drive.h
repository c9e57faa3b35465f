// A drive that stores other bytes than it is given, mounted for as long as
// the object lives: the FUSE file system of tests/fixtures/altering_drive.c
// over a backing folder. Writes reach it through the page cache, in
// writeback, as on a USB stick; in the files whose path contains the given
// text it flips a byte of every 4 KiB block it stores, while the page cache
// above keeps the bytes the program wrote. Root only: when /dev/fuse cannot
// be had, `fuseAvailable()` is false and `whyNot()` says why, for the skip;
// when the drive does not mount otherwise, `mounted()` alone is false.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

struct AlteringDriveOptions {
    std::string alter;           // empty: every byte is stored as given
    bool refuseDirect = false;   // opens with O_DIRECT fail with EINVAL
};

// A flush of a file whose path contains `text` hangs until the file
// `release` exists (a drive that stops answering); empty: none hangs.
struct HeldFlush {
    std::string text;
    std::filesystem::path release;
};

class AlteringDrive {
public:
    // Mounts the drive at `mountPoint` over `backing` (both made when missing).
    AlteringDrive(const std::filesystem::path& mountPoint, const std::filesystem::path& backing,
                  const AlteringDriveOptions& options, const HeldFlush& held = {});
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
