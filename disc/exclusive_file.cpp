/*
 * Wraps raw POSIX descriptors: exclusive creation that refuses existing names and final symbolic
 * links, loops that resume interrupted or partial reads and writes, and a move-only owner that
 * closes once.
 */
#include "disc/exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brimel::launcher {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // A self-move would otherwise close the descriptor it then keeps.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileDescriptor::close() {
    // Cleared before closing, so the descriptor is never closed twice even when close fails; an
    // empty holder returns false.
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
}

FileDescriptor createFileExclusive(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode));
}

FileDescriptor openForReading(const std::filesystem::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

bool writeAll(int fd, const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        // A short write advances by what was taken and loops for the rest.
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::size_t readFull(int fd, void* data, std::size_t length) {
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Zero means end of file, so the returned count is then below length.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    FileDescriptor file = createFileExclusive(path);
    if (!file.valid()) return false;
    if (!writeAll(file.get(), bytes.data(), bytes.size())) return false;
    // The close result counts, since a delayed write error may surface only there.
    return file.close();
}

}  // namespace brimel::launcher
