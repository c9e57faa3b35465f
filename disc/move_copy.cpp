#include "disc/move_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "core/drive_check.h"
#include "disc/exclusive_file.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

std::string systemText(int err) { return std::strerror(err); }

// Large enough that a plain read and write cost little more than the
// kernel's own copy; one block serves every file of a copier.
constexpr std::size_t kCopyBlock = 1 << 20;

// The kernel or a sandbox refuses this way for these files: the next way
// may still serve them. Any other error is the drive's own.
bool refusesTheWay(int err) {
    return err == EPERM || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EXDEV;
}

// Writes all of `length` bytes of `data` to `out`; false with errno set.
bool writeAll(int out, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(out, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::size_t kReadBackChunk = 1 << 20;

std::string lostSentence(const fs::path& relative) {
    return "The drive of the new folder lost " + relative.string() +
           " after it was copied there, so the game stays where it was. Choose another folder.";
}

// Reads `file` in the new folder to its end as the drive gives it back and
// compares it with what was copied: as many bytes, and, when the source is
// still as it was copied, the same bytes. Empty when it matches, else a
// sentence.
std::string readBackFile(const fs::path& source, const fs::path& into, const CopiedEntry& entry) {
    const std::string name = entry.relative.string();
    const std::string lost = lostSentence(entry.relative);
    const std::string otherBytes = "The drive of the new folder gives back " + name +
                                   " with other bytes than were copied there, so the game stays where it was. "
                                   "Choose another folder.";
    auto unreadable = [&](int err) {
        return "Could not read " + name + " back from the new folder: " + systemText(err) +
               ". The game stays where it was.";
    };
    FileDescriptor copy(::open((into / entry.relative).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid()) return errno == ENOENT ? lost : unreadable(errno);
    // A user-space driver's answer is what counts, not the pages the copy
    // left in the kernel's cache above it. On a kernel file system those
    // pages are the file system's own view, and reading them keeps the
    // check far cheaper than the copy.
    if (isUserSpaceDrive(copy.get())) ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Compared byte for byte only with a source nobody changed since.
    FileDescriptor original(::open((source / entry.relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (original.valid() && (::fstat(original.get(), &now) != 0 || now.st_size != entry.size ||
                             now.st_mtim.tv_sec != entry.changed.tv_sec ||
                             now.st_mtim.tv_nsec != entry.changed.tv_nsec)) {
        original = FileDescriptor();
    }
    std::vector<char> got(kReadBackChunk), want(kReadBackChunk);
    off_t total = 0;
    for (;;) {
        const ssize_t n = ::read(copy.get(), got.data(), got.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable(errno);
        if (n == 0) break;
        total += n;
        if (total > entry.size) return otherBytes;
        if (original.valid()) {
            const std::size_t piece = static_cast<std::size_t>(n);
            if (readFull(original.get(), want.data(), piece) != piece ||
                std::memcmp(got.data(), want.data(), piece) != 0)
                return otherBytes;
        }
    }
    return total == entry.size ? std::string() : otherBytes;
}

}  // namespace

MoveFileCopier::MoveFileCopier() = default;

void MoveFileCopier::copyBytes(int in, int out, off_t size, std::error_code& ec) {
    off_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(size - done);
        ssize_t n = 0;
        if (way_ == CopyWay::FileRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        } else if (way_ == CopyWay::Sendfile) {
            n = ::sendfile(out, in, nullptr, want);
        } else {
            if (block_.empty()) block_.resize(kCopyBlock);
            n = ::read(in, block_.data(), std::min(want, block_.size()));
            if (n > 0 && !writeAll(out, block_.data(), static_cast<std::size_t>(n))) n = -1;
        }
        if (n < 0 && errno == EINTR) continue;
        // A refused call moved no bytes: both files' offsets are where the
        // next way goes on from.
        if (n < 0 && way_ != CopyWay::ReadWrite && refusesTheWay(errno)) {
            way_ = way_ == CopyWay::FileRange ? CopyWay::Sendfile : CopyWay::ReadWrite;
            continue;
        }
        if (n < 0) {
            ec.assign(errno, std::generic_category());
            return;
        }
        if (n == 0) {  // the file shrank while being copied
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        done += n;
    }
}

void MoveFileCopier::copyFile(const fs::path& from, const fs::path& to, bool keepMode, std::error_code& ec,
                              CopiedEntry& copied) {
    // Non-blocking, so that a pipe in the tree fails here instead of waiting for a writer.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (in < 0) {
        ec.assign(errno, std::generic_category());
        return;
    }
    struct stat info {};
    const bool statted = ::fstat(in, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        ec.assign(statted ? EINVAL : errno, std::generic_category());
        ::close(in);
        return;
    }
    copied.size = info.st_size;
    copied.changed = info.st_mtim;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        ec.assign(errno, std::generic_category());
        ::close(in);
        return;
    }
    copyBytes(in, out, info.st_size, ec);
    if (!ec && ::fchmod(out, info.st_mode & 07777) != 0 && keepMode) ec.assign(errno, std::generic_category());
    if (!ec) {
        const timespec times[2] = {info.st_atim, info.st_mtim};
        (void)::futimens(out, times);
    }
    if (::close(out) != 0 && !ec) ec.assign(errno, std::generic_category());
    ::close(in);
}

void MoveFileCopier::copyEntry(const fs::directory_entry& entry, const fs::path& source, const fs::path& into,
                               bool keepModes, std::vector<FolderPermissions>& folders,
                               std::vector<CopiedEntry>& copied, std::error_code& ec) {
    CopiedEntry made;
    made.relative = entry.path().lexically_relative(source);
    if (made.relative.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    const fs::path destination = into / made.relative;
    if (entry.is_symlink(ec) && !ec) {
        made.kind = CopiedEntry::Kind::Link;
        made.linkTarget = fs::read_symlink(entry.path(), ec);
        if (!ec) fs::copy_symlink(entry.path(), destination, ec);
    } else if (ec) {
        return;
    } else if (entry.is_directory(ec) && !ec) {
        made.kind = CopiedEntry::Kind::Folder;
        fs::create_directories(destination, ec);
        if (!ec) folders.push_back({destination, fs::status(entry.path(), ec).permissions()});
    } else if (!ec) {
        copyFile(entry.path(), destination, keepModes, ec, made);
    }
    if (!ec) copied.push_back(std::move(made));
}

std::string readBackFailure(const fs::path& source, const fs::path& into, const std::vector<CopiedEntry>& copied,
                            const std::function<void()>& advance) {
    std::map<fs::path, std::set<std::string>> listings;
    std::string failure;
    auto listed = [&](const fs::path& relative) -> bool {
        const fs::path parent = relative.parent_path();
        auto found = listings.find(parent);
        if (found == listings.end()) {
            std::set<std::string> names;
            std::error_code ec;
            for (fs::directory_iterator it(into / parent, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                names.insert(it->path().filename().string());
            if (ec && ec != std::errc::no_such_file_or_directory) {
                failure = "Could not read the new folder back from the drive: " + ec.message() +
                          ". The game stays where it was.";
                return false;
            }
            found = listings.emplace(parent, std::move(names)).first;
        }
        if (found->second.count(relative.filename().string()) != 0) return true;
        failure = lostSentence(relative);
        return false;
    };
    for (const CopiedEntry& entry : copied) {
        if (!listed(entry.relative)) return failure;
        if (entry.kind == CopiedEntry::Kind::File) {
            failure = readBackFile(source, into, entry);
            if (!failure.empty()) return failure;
        } else if (entry.kind == CopiedEntry::Kind::Link) {
            std::error_code ec;
            if (fs::read_symlink(into / entry.relative, ec) != entry.linkTarget || ec)
                return "The drive of the new folder gives back the link " + entry.relative.string() +
                       " other than it was copied, so the game stays where it was. Choose another folder.";
        }
        advance();
    }
    return {};
}

}  // namespace brimel::launcher
