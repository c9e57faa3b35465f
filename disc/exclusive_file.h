// Plain-descriptor file work for the extraction: creating a file that must
// not exist yet (never through a symbolic link), writing and reading whole
// buffers with interrupted calls resumed, and a descriptor that closes itself.
// Used inside a fresh folder that is published later by one rename, which is
// what makes the result all-or-nothing (so no temporary-and-rename per file).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <utility>

namespace brimel::launcher {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Closes what it held (an error is not reported) and takes `other`'s descriptor.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; false when the close reported an error (a delayed write failure).
    bool close();

private:
    int fd_;
};

inline constexpr unsigned kNewFileMode = 0644;

// open(O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC); errno tells why on failure.
FileDescriptor createFileExclusive(const std::filesystem::path& path);
// open(O_RDONLY|O_NOFOLLOW|O_CLOEXEC).
FileDescriptor openForReading(const std::filesystem::path& path);

bool writeAll(int fd, const void* data, std::size_t length);
// Reads until `length` bytes arrived, the file ended or a read failed; returns the count.
std::size_t readFull(int fd, void* data, std::size_t length);

// Creates `path` exclusively and writes `bytes` into it; false with errno set on failure.
bool writeNewFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brimel::launcher
