#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text.h"

namespace brimel::launcher {

namespace {

constexpr std::size_t kReadBlockSize = 65536;
constexpr std::size_t kCopyBlockSize = 1024 * 1024;

std::string systemText(int err) { return std::strerror(err); }

// Closes a descriptor once, whatever way the function leaves.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() { reset(); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether close itself failed (a late write error
    // on some file systems only shows here).
    int reset() {
        int result = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) result = errno;
        fd_ = -1;
        return result;
    }
    // Closes what it holds and holds `other`'s descriptor instead.
    void take(FdGuard& other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes, int& err) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Errors that say a folder has no flush of this kind, not that its entries
// failed to reach the device: kernel file systems without a flush (proc,
// sysfs) answer EINVAL, and some drivers refuse the call outright.
bool cannotFlushThisWay(int err) {
    return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// A level that createDirectoriesDurably met as a link where root may not
// follow it: one that a user other than root made, who can point it
// anywhere at any moment.
class LinkInTheWayCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "folder making"; }
    std::string message(int) const override {
        return "a symbolic link of another user's is in the way there, and it is not followed";
    }
};

// Flushes the folder open as `fd` (opened for its path only, O_PATH) as
// flushFolder does.
std::error_code flushFolderAt(int fd) {
    FdGuard folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) return {};
        return {err, std::system_category()};
    }
    int err = 0;
    while (::fsync(folder.get()) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
    }
    if (err == 0 || cannotFlushThisWay(err)) return {};
    return {err, std::system_category()};
}

constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the level `name` inside the folder `parent` (both for their path
// only), making it first when it is missing: `made` then tells whether this
// call made it, `appeared` whether it was missing at first. A link in its place is followed only where nobody but root
// could have put it: root that makes folders in a player's HOME would
// otherwise make them, and hand them over, wherever the player points it.
int openLevel(int parent, const char* name, bool& made, bool& appeared, std::error_code& error) {
    made = false;
    appeared = false;
    int fd = ::openat(parent, name, kLevelFlags);
    if (fd < 0 && errno == ENOENT) {
        appeared = true;
        if (::mkdirat(parent, name, 0777) == 0) made = true;
        else if (errno != EEXIST) {
            error = std::error_code(errno, std::system_category());
            return -1;
        }
        // Another program may make the same level meanwhile: it is flushed
        // all the same, since nothing says that program will.
        fd = ::openat(parent, name, kLevelFlags);
    }
    if (fd >= 0) return fd;
    const int err = errno;
    struct stat link {};
    if ((err != ELOOP && err != ENOTDIR) || ::fstatat(parent, name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
        error = std::error_code(err == ELOOP ? ENOTDIR : err, std::system_category());
        return -1;
    }
    made = false;
    if (::geteuid() == 0 && link.st_uid != 0) {
        error = linkInTheWay();
        return -1;
    }
    fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) error = std::error_code(errno, std::system_category());
    return fd;
}

// For root: the folder open as `made`, which this call has just made in the
// folder open as `parent`, goes to the parent's owner when that is another
// user, as if they had made it. Through the descriptors alone: a path may
// lead elsewhere by now. A level that is not root's is not the one made here.
void giveMadeLevelToOwner(int parent, int made) {
    if (::geteuid() != 0) return;
    struct stat folder {}, owner {};
    if (::fstat(made, &folder) != 0 || folder.st_uid != ::geteuid()) return;
    if (::fstat(parent, &owner) != 0 || owner.st_uid == ::geteuid()) return;
    (void)::fchownat(made, "", owner.st_uid, owner.st_gid, AT_EMPTY_PATH);
}

}  // namespace

void giveToFolderOwner(int fd, const std::filesystem::path& like) {
    if (::geteuid() != 0) return;
    struct stat owner {};
    // Not through a link in `like`'s place: the link is what a rename replaces.
    if (::lstat(like.c_str(), &owner) != 0 || owner.st_uid == ::geteuid()) return;
    // A failure leaves the file root's, which is what it was before: the
    // write itself still stands.
    (void)::fchown(fd, owner.st_uid, owner.st_gid);
}

std::error_code flushFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // Written through a folder the launcher may not list: nothing can
        // flush it, and the rename in it stands.
        if (err == EACCES || err == EPERM) return {};
        return {err, std::system_category()};
    }
    int err = 0;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
    }
    ::close(fd);
    if (err == 0 || cannotFlushThisWay(err)) return {};
    return {err, std::system_category()};
}

std::error_code linkInTheWay() {
    static const LinkInTheWayCategory category;
    return {1, category};
}

bool createDirectoriesDurably(const std::filesystem::path& folder, std::error_code& error) {
    error.clear();
    // Level by level from the top, each opened inside the one above it, so
    // that what is made and handed over is where the levels above were when
    // they were checked, whatever is renamed meanwhile.
    const std::filesystem::path clean = folder.lexically_normal();
    FdGuard level(::open(clean.is_absolute() ? "/" : ".", kLevelFlags));
    if (level.get() < 0) {
        error = std::error_code(errno, std::system_category());
        return false;
    }
    for (const std::filesystem::path& part : clean.relative_path()) {
        if (part.empty() || part == ".") continue;
        bool made = false, appeared = false;
        FdGuard next(openLevel(level.get(), part.c_str(), made, appeared, error));
        if (next.get() < 0) return false;
        if (made) giveMadeLevelToOwner(level.get(), next.get());
        if (appeared) {
            error = flushFolderAt(level.get());
            if (error) return false;
        }
        level.take(next);
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicWriteFailure& failure,
                         const AtomicWriteOptions& options) {
    const std::string partName = target.string() + options.suffix;
    auto fail = [&](int err, bool atRename) {
        ::unlink(partName.c_str());
        failure.atRename = atRename;
        failure.code = std::error_code(err, std::system_category());
        return false;
    };

    // A temporary file left by an interrupted run is ours to drop; making the
    // file afresh gives it the requested mode and never writes through a link.
    ::unlink(partName.c_str());
    FdGuard fd(::open(partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
    if (fd.get() < 0) {
        failure.atRename = false;
        failure.code = std::error_code(errno, std::system_category());
        return false;
    }
    // The file it replaces decides whose the new one is, else its folder.
    struct stat replaced {};
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    giveToFolderOwner(fd.get(), ::lstat(target.c_str(), &replaced) == 0 ? target : folder);
    int err = 0;
    if (!writeAll(fd.get(), bytes, err)) return fail(err, false);
    if (::fsync(fd.get()) != 0) return fail(errno, false);
    if ((err = fd.reset()) != 0) return fail(err, false);
    if (::rename(partName.c_str(), target.c_str()) != 0) return fail(errno, true);
    if (!options.syncDirectory) return true;
    if (const std::error_code flushed = flushFolder(target.parent_path())) {
        failure.atRename = false;
        failure.atFolderFlush = true;
        failure.code = flushed;
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, std::string& error,
                         const AtomicWriteOptions& options) {
    AtomicWriteFailure failure;
    if (writeFileAtomically(target, bytes, failure, options)) return true;
    error = "Could not write " + quotedPath(target) + ": " + systemText(failure.code.value()) + ".";
    return false;
}

std::error_code copyFileFlushed(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool keepMode) {
    auto systemError = [](int err) { return std::error_code(err, std::system_category()); };
    FdGuard in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return systemError(errno);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return systemError(errno);
    if (!S_ISREG(info.st_mode)) return systemError(EINVAL);
    const mode_t mode = info.st_mode & 07777;
    FdGuard out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return systemError(errno);
    auto fail = [&](int err) {
        out.reset();
        ::unlink(target.c_str());
        return systemError(err);
    };
    // Left unfilled: every byte used is read into it first, and an
    // installation copies many files, most far smaller than the block.
    const std::unique_ptr<char[]> block(new char[kCopyBlockSize]);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.get(), kCopyBlockSize);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        int err = 0;
        if (!writeAll(out.get(), std::string_view(block.get(), static_cast<std::size_t>(n)), err)) return fail(err);
    }
    // The creation mask may have narrowed the bits; the copy keeps the source's.
    struct stat made {};
    if (::fstat(out.get(), &made) != 0) return fail(errno);
    if ((made.st_mode & 07777) != mode && ::fchmod(out.get(), mode) != 0 && keepMode) return fail(errno);
    if (::fsync(out.get()) != 0) return fail(errno);
    if (const int err = out.reset(); err != 0) return fail(err);
    return {};
}

std::error_code copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                   const std::string& suffix, bool keepMode) {
    const std::filesystem::path part = target.string() + suffix;
    ::unlink(part.c_str());
    if (std::error_code ec = copyFileFlushed(source, part, keepMode)) return ec;
    if (::rename(part.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(part.c_str());
        return {err, std::system_category()};
    }
    return flushFolder(target.parent_path());
}

void removeLeftPartFiles(const std::filesystem::path& folder, std::initializer_list<std::string_view> names,
                         std::string_view suffix) {
    for (std::string_view name : names) {
        std::string part(name);
        part += suffix;
        // Only a file: whatever else bears the name is not a write's leftover.
        struct stat info {};
        const std::filesystem::path path = folder / part;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
    }
}

bool readWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error, bool* missing) {
    if (missing) *missing = false;
    // O_NONBLOCK keeps a named pipe in the file's place from blocking the open;
    // such a thing is refused below as not a regular file.
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        int err = errno;
        if (missing && (err == ENOENT || err == ENOTDIR)) *missing = true;
        error = "Could not read " + quotedPath(path) + ": " + systemText(err) + ".";
        return false;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        int err = errno;
        error = "Could not read " + quotedPath(path) + ": " + systemText(err) + ".";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "Could not read " + quotedPath(path) + ": it is not a regular file.";
        return false;
    }
    std::string content;
    char block[kReadBlockSize];
    for (;;) {
        ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            error = "Could not read " + quotedPath(path) + ": " + systemText(err) + ".";
            return false;
        }
        content.append(block, static_cast<std::size_t>(n));
    }
    bytes = std::move(content);
    return true;
}

}  // namespace brimel::launcher
