// GNU tar as the reader of update packages: listing a ".tar.gz" before
// anything is unpacked, and unpacking it with a fixed set of options.
//
// tar always runs through the launcher's spawn primitive with every option
// that matters spelled out, `TAR_OPTIONS` removed from its environment (so
// the user's environment cannot add options such as --to-command or
// --absolute-names) and the C locale, so the listing reads the same on every
// machine. The listing is read as it streams out and reading stops once the
// caller's entry limit is passed, so a package of millions of tiny entries
// costs neither memory nor minutes. Main thread; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "update/tar_listing.h"

namespace brimel::launcher {

// Lists `archive` with tar in the archive's own folder. Reading stops once
// more than `maxEntries` entries were seen (tar is then stopped). False with
// a reason: "exit status N" (127 when tar is missing, tar's own status such
// as 2 for an archive it cannot read), the system's text when tar cannot be
// started, or "an unreadable listing".
bool listTarball(const std::filesystem::path& archive, TarListing& listing, std::uint64_t maxEntries,
                 std::string& reason);

// Unpacks `archive` into the existing folder `destination`: no owners, no
// stored permission bits beyond the user's umask, no extended attributes,
// the destination's own metadata left alone. False with "tar is not
// installed" or "exit status N" (or the system's text).
bool extractTarball(const std::filesystem::path& archive, const std::filesystem::path& destination,
                    std::string& reason);

}  // namespace brimel::launcher
