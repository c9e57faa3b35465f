// Update packages made by the tests: real ".tar.gz" files written by Python's
// tarfile from a list of members (any name, any entry type, so hostile ones
// too) or by GNU tar from a folder (for sparse members).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

struct ArchiveMember {
    enum class Kind { File, Folder, Symlink, HardLink, Fifo, CharDevice };
    std::string name;
    Kind kind = Kind::File;
    std::string content;  // File
    std::string target;   // Symlink, HardLink
    int mode = 0644;
};

ArchiveMember fileMember(const std::string& name, const std::string& content = "x", int mode = 0644);
ArchiveMember folderMember(const std::string& name, int mode = 0755);
ArchiveMember linkMember(ArchiveMember::Kind kind, const std::string& name, const std::string& target);

// Writes the members, in order, as a gzip-compressed tar file with tarfile.
// Throws when python3 fails.
void writeTarGz(const std::filesystem::path& archive, const std::vector<ArchiveMember>& members);

// Packs `folder`'s content with GNU tar (--sparse), names relative to it.
void writeTarGzWithGnuTar(const std::filesystem::path& archive, const std::filesystem::path& folder);

// A "gzip bomb": a ".tar.gz" of members (name, size) made of zeros only,
// written as joined gzip members from one compressed MiB of zeros, so that
// gigabytes of content take a moment and a few MiB on the disk.
void writeZeroBombTarGz(const std::filesystem::path& archive,
                        const std::vector<std::pair<std::string, std::uint64_t>>& members);

// A package holding "tarvex-launcher" under `prefix` (e.g. "" or "a/b/").
std::vector<ArchiveMember> launcherPackage(const std::string& prefix);

}  // namespace testsupport
