// Reading GNU tar's verbose listing of an update package, line by line.
//
// The listing comes from `tar --list --verbose --numeric-owner
// --quoting-style=c` in the C locale: numeric owners keep the first three
// words (mode, owner, size) free of spaces, and C quoting puts every member
// name between double quotes with escapes. Every name is decoded before it is
// judged, so no name can hide a "/" or ".." behind an escape, and sizes and
// counts saturate instead of wrapping. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brimel::launcher {

// One line of `tar --list --verbose --numeric-owner --quoting-style=c`.
struct TarListingEntry {
    char type = '?';         // first character of the mode: '-' file, 'd' folder, 'l', 'h', 'p', ...
    std::uint64_t size = 0;  // saturates at the largest value instead of wrapping
    std::string name;        // decoded member name
};

// Reads the mode, owner and size words and the quoted member name of one
// listing line. False for a line that does not read: fewer than three words,
// a size word with anything but digits (device entries list "major,minor"),
// or no properly quoted name.
bool parseTarListingLine(std::string_view line, TarListingEntry& entry);

// Decodes the C-style quoted text that starts at `quoted[0]` (a double quote)
// and ends at the next unescaped double quote; what follows is ignored. False
// when the closing quote is missing or an escape is malformed.
bool decodeTarQuotedName(std::string_view quoted, std::string& name);

// False for a name that would land outside the folder it is unpacked into:
// empty, absolute, or holding a ".." part.
bool isSafeMemberName(std::string_view name);

// What a listing found. `entryCount` stops one past the caller's limit.
struct TarListing {
    std::uint64_t totalSize = 0;  // sum of the listed sizes, saturating
    std::uint64_t entryCount = 0;
    bool hasLinks = false;        // an entry of type "h" or "l"
    bool hasOtherTypes = false;   // FIFOs and anything else that is neither file, folder nor link
    bool hasUnsafeNames = false;  // an absolute name or one with a ".." part
};

// Adds one entry to the listing's sums and flags.
void addToListing(const TarListingEntry& entry, TarListing& listing);

}  // namespace brimel::launcher
