// The file work of Move Install's copy: each entry of the installation put
// in its place in the new folder, and the copy read back from the drive once
// it is all there.
//
// A file's bytes go the fastest way the kernel serves for these files:
// copy_file_range, else sendfile, else plain reads and writes in large
// blocks. A way the kernel refuses for the files (a call a container or
// sandbox does not let through, one the kernel or either file system lacks:
// EPERM, ENOSYS, EINVAL, EOPNOTSUPP, EXDEV) is given up for the next one, and
// stays given up for the rest of the copier's life, so one Move asks once. A
// real failure of the drive (no space, an I/O error) ends the copy of the
// file with its error.
//
// Nothing here knows of a window; the move's worker thread uses it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace brimel::launcher {

// One entry the copy made, as it was copied: what the read-back compares
// the drive's answer with.
struct CopiedEntry {
    enum class Kind { Folder, File, Link };
    std::filesystem::path relative;
    Kind kind = Kind::File;
    off_t size = 0;                   // a file's bytes copied
    timespec changed{};               // a file's source modification time then
    std::filesystem::path linkTarget; // a link's
};

// A copied folder and the permission bits it gets once everything is in it
// (a read-only folder made read-only first could not take its files).
struct FolderPermissions {
    std::filesystem::path folder;
    std::filesystem::perms perms;
};

// The ways a file's bytes can be copied, fastest first.
enum class CopyWay { FileRange, Sendfile, ReadWrite };

class MoveFileCopier {
public:
    MoveFileCopier();

    // Copies one entry of a walk of `source` to its place in `into`: a
    // symbolic link as a link, a folder made (its permissions added to
    // `folders` for later), anything else as a file. What was copied is
    // added to `copied`.
    void copyEntry(const std::filesystem::directory_entry& entry, const std::filesystem::path& source,
                   const std::filesystem::path& into, bool keepModes, std::vector<FolderPermissions>& folders,
                   std::vector<CopiedEntry>& copied, std::error_code& ec);

    // Copies a regular file's bytes and permission bits, overwriting `to`.
    // Without `keepMode` the bits are only tried: the drive cannot store
    // them. `copied` gets the size and modification time of the source as it
    // was copied.
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool keepMode,
                  std::error_code& ec, CopiedEntry& copied);

    // The way the next file's bytes are tried first.
    CopyWay way() const { return way_; }

private:
    // Copies `size` bytes from `in` to `out`, both at their starts.
    void copyBytes(int in, int out, off_t size, std::error_code& ec);

    CopyWay way_ = CopyWay::FileRange;
    std::vector<char> block_;  // for reads and writes, made when first needed
};

// What the drive gives back for the copy in `into`, asked by opening and
// reading, never by names the kernel may still hold from before a rename:
// every entry copied is listed in its folder as the drive lists it, each file
// reads whole with what was copied (byte for byte with a source left
// unchanged since), each link names what it did. Empty when the copy is all
// there, else the sentence. `advance` after each entry.
std::string readBackFailure(const std::filesystem::path& source, const std::filesystem::path& into,
                            const std::vector<CopiedEntry>& copied, const std::function<void()>& advance);

}  // namespace brimel::launcher
