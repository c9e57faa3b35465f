// An update package the user downloaded: its name test, its digest, and its
// checked unpacking into the launcher's private update work folder.
//
// A package is outside input that replaces the program the user runs, so it
// is treated as hostile until proven otherwise:
// - `downloadSha256` copies the download into the work folder while it hashes
//   it, and `unpackUpdate` is given that copy, so the bytes unpacked are the
//   bytes that were hashed even if the download changes meanwhile;
// - the package is listed before anything is unpacked and refused for links,
//   entries that are neither files nor folders, names that are absolute or
//   hold "..", more than 5000 entries or more than 1 GiB;
// - what tar wrote is walked again without following links under the same
//   limits, and the work folder is removed after every refusal, also when the
//   package left folders without write or search permission behind.
// Every refusal is one sentence for the user. Main thread only; the
// operations that read a whole package call `keepAlive` (when given) at
// least every 50 ms or so, so the window they run under stays responsive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "update/release_check.h"

namespace brimel::launcher {

inline constexpr std::uint64_t kMaxPackageBytes = 536870912;     // 512 MiB archive file
inline constexpr std::uint64_t kMaxUpdateEntries = 5000;         // files and folders
inline constexpr std::uint64_t kMaxUnpackedBytes = 1073741824;   // 1 GiB unpacked
inline constexpr std::size_t kDigestBlockBytes = 1048576;        // 1 MiB hashing blocks

// True when the file name ends in ".tar.gz" or ".tgz" (any case) with at
// least one character before the suffix.
bool isTarballName(const std::filesystem::path& path);

// This process's update work folder: "update.<pid>" in the cache folder,
// private to the launcher (mode 0700). Launchers sharing the cache never
// touch each other's.
std::filesystem::path updateWorkFolder();
// Where `downloadSha256` keeps its copy of the download.
std::filesystem::path stagedDownloadPath();
// Where `unpackUpdate` unpacks the package.
std::filesystem::path updateUnpackFolder();

// Removes this process's work folder with everything in it, opening up
// folders the package left without permissions first. Errors are ignored.
void clearUpdateWorkFolder();

// Removes the work folders that launcher runs which have ended left in the
// cache folder (and the fixed-name one of older versions), the same way. A
// running launcher's folder stays. Errors are ignored.
void removeLeftUpdateWorkFolders();

// The SHA-256 of the whole download as 64 lower-case hex digits, or "" with
// a reason ("it can't be read" or "it can't be read to the end"). While
// hashing, it copies the bytes to `stagedDownloadPath()`; the road hands that
// copy to `unpackUpdate`. A download above kMaxPackageBytes is hashed in full
// but its copy is only a placeholder of kMaxPackageBytes + 1 bytes, which
// `unpackUpdate` refuses. When the copy cannot be made or written (the cache
// folder is unusable or full), the download is still hashed, no partial copy
// stays, and `copyError` holds the sentence for the user ("The launcher
// couldn't make its folder for the update (...): ..."); else it is empty.
std::string downloadSha256(const std::filesystem::path& download, std::string& reason, std::string& copyError,
                           const std::function<void()>& keepAlive = {});

// What the digest of a download was compared with.
enum class DigestStatus : int {
    ListedByRelease = 0,      // equals the sha256 the release check found
    MatchesSideFile = 1,      // equals the ".sha256" file beside the download
    DiffersFromSideFile = 2,  // the ".sha256" file holds another digest
    NothingToCompare = 3,
};

// Compares `digest` (from `downloadSha256`) with the release's sha256 when
// `release` is given, else or then with the first word of `archive` +
// ".sha256". Never fails: an unreadable or malformed side file is
// NothingToCompare.
DigestStatus checkDownloadDigest(const std::filesystem::path& archive, const std::string& digest,
                                 const ReleaseInfo* release);

// The word printed for each status, indexed by its number.
const std::array<std::string, 4>& digestStatusWords();

// Walks an unpacked tree without following links and refuses, with the
// sentence `unpackUpdate` gives, links, hard-linked files, entries that are
// neither files nor folders, more than 5000 entries or more than 1 GiB of
// files, or a tree that cannot be read.
bool checkUnpackedTree(const std::filesystem::path& folder, std::string& reason,
                       const std::function<void()>& keepAlive = {});

// Checks and unpacks `archive` (the copy `downloadSha256` made) into
// `updateUnpackFolder()`. True with the folder that holds `launcherName` (or
// `launcherName` + ".real"), searched two folder levels deep, in
// `launcherFolder`; false with one sentence in `reason`. After a refusal
// from the unpacking on, the work folder is removed.
bool unpackUpdate(const std::filesystem::path& archive, const std::string& launcherName,
                  std::filesystem::path& launcherFolder, std::string& reason,
                  const std::function<void()>& keepAlive = {});

}  // namespace brimel::launcher
