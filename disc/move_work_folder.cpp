#include "disc/move_work_folder.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

#include "core/sha256.h"
#include "disc/work_folders.h"

namespace brimel::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInfix = ".moving.";
constexpr std::size_t kHashDigits = 16;
// Room for the longest run name: a process id (the kernel gives none above
// 4194304), a start time (13 digits of clock ticks at 100 a second last
// three thousand years) and the boot's tag, with their dashes. Older
// launchers kept room for a 64-bit process id alone.
constexpr std::size_t kRunRoom = 7 + 1 + 13 + 1 + 8;
constexpr std::size_t kOlderRunRoom = 19;

// The longest name `folder` takes; NAME_MAX when the system does not say.
long nameLimitIn(const fs::path& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

std::string hashDigits(const std::string& text) {
    Sha256 sha{};
    sha.init();
    sha.update(text.data(), text.size());
    std::uint8_t digest[kSha256DigestSize];
    sha.finish(digest);
    return toHex(digest).substr(0, kHashDigits);
}

// The first `length` bytes of `name` at most, not ending inside a UTF-8 character.
std::string startOf(const std::string& name, std::size_t length) {
    if (length >= name.size()) return name;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return name.substr(0, length);
}

// The prefix for `targetName` that leaves `room` bytes of the limit free.
std::string prefixLeaving(const std::string& targetName, std::size_t limit, std::size_t room) {
    const std::string full = "." + targetName + kInfix;
    if (full.size() + room <= limit) return full;
    const std::size_t fixed = 1 + 1 + kHashDigits + std::string(kInfix).size() + room;
    const std::size_t keep = limit > fixed ? limit - fixed : 0;
    return "." + startOf(targetName, keep) + "~" + hashDigits(targetName) + kInfix;
}

}  // namespace

std::vector<std::string> moveWorkPrefixes(const std::string& targetName, long nameLimit) {
    const std::size_t limit = static_cast<std::size_t>(std::max(nameLimit, 1L));
    std::vector<std::string> prefixes;
    for (const std::string& prefix : {prefixLeaving(targetName, limit, kRunRoom),
                                      prefixLeaving(targetName, limit, kOlderRunRoom), "." + targetName + kInfix}) {
        if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(prefix);
    }
    return prefixes;
}

fs::path moveWorkFolder(const fs::path& target, const std::string& run) {
    const fs::path parent = target.parent_path();
    return parent / (moveWorkPrefixes(target.filename().string(), nameLimitIn(parent)).front() + run);
}

bool isLeftMoveWorkFolder(const fs::path& folder, const fs::path& target) {
    const fs::path parent = target.parent_path();
    if (folder.parent_path() != parent) return false;
    for (const std::string& prefix : moveWorkPrefixes(target.filename().string(), nameLimitIn(parent))) {
        if (isLeftWorkFolder(folder, prefix)) return true;
    }
    return false;
}

void removeLeftMoveWorkFolders(const fs::path& target) {
    const fs::path parent = target.parent_path();
    for (const std::string& prefix : moveWorkPrefixes(target.filename().string(), nameLimitIn(parent)))
        removeLeftWorkFolders(parent, prefix);
}

}  // namespace brimel::launcher
