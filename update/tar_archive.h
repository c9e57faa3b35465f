// GNU tar as the reader of update packages: listing a ".tar.gz" before
// anything is unpacked, and unpacking it with a fixed set of options.
//
// tar always runs through the launcher's spawn primitive with every option
// that matters spelled out, `TAR_OPTIONS` removed from its environment (so
// the user's environment cannot add options such as --to-command or
// --absolute-names) and the C locale, so the listing reads the same on every
// machine. The listing is read as it streams out and reading stops (tar is
// killed) once the caller's entry or size limit is passed, so neither a
// package of millions of tiny entries nor a small file that inflates to
// gigabytes of zeros costs memory or minutes. While tar runs, `keepAlive` (when
// given) is called about every 50 ms, also while tar prints nothing, so the
// window that waits stays responsive. Main thread; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "update/tar_listing.h"

namespace brimel::launcher {

// Lists `archive` with tar in the archive's own folder. Reading stops once
// more than `maxEntries` entries were seen or the listed sizes add up to more
// than `maxTotalSize` bytes (tar is then stopped and the result is true with
// the listing so far, which is past a limit). False with a reason: "exit
// status N" (127 when tar is missing, tar's own status such as 2 for an
// archive it cannot read), the system's text when tar cannot be started, or
// "an unreadable listing".
bool listTarball(const std::filesystem::path& archive, TarListing& listing, std::uint64_t maxEntries,
                 std::uint64_t maxTotalSize, std::string& reason, const std::function<void()>& keepAlive = {});

// Unpacks `archive` into the existing folder `destination`: no owners, no
// stored permission bits beyond the user's umask, no extended attributes,
// the destination's own metadata left alone. False with "tar is not
// installed" or "exit status N" (or the system's text).
bool extractTarball(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string& reason, const std::function<void()>& keepAlive = {});

}  // namespace brimel::launcher
