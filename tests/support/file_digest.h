// A file's bytes reduced to their count and a 128-bit digest, read through
// one buffer per thread. The sweeps compare whole installations after every
// run: holding each file's bytes took a fresh block of memory per file and
// run, and on a virtual machine every fresh page costs a fault.
#pragma once

#include <cstdint>
#include <filesystem>

namespace testsupport {

struct FileDigest {
    std::uintmax_t size = 0;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const FileDigest&) const = default;
};

// Throws std::runtime_error when the file cannot be read.
FileDigest digestFile(const std::filesystem::path& path);

// The digest of bytes in memory: the same as digestFile of a file that
// holds them.
FileDigest digestBytes(const void* data, std::size_t size);

}  // namespace testsupport
