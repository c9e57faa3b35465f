/*
 * Identifies the disc an image holds and checks it against the table of supported discs and their
 * reference digests. The game code and revision are read from the header of the logical disc
 * stream that openDiscImage gives, so raw and CISO images are read alike, and findSupportedDisc
 * matches both fields to a table row. Verification first inspects the image and refuses CISO and
 * NKit images. It then picks the reference row, hashes the whole file with SHA-256 and compares
 * the hex digest with the row's.
 */
#include "disc/disc_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/sha256.h"
#include "disc/disc_format.h"
#include "disc/disc_image.h"
#include "disc/disc_messages.h"
#include "disc/exclusive_file.h"

namespace brimel::launcher {

namespace {

// The whole-image hash reports progress every 1 MiB, and reads in 64 KiB
// pieces: out of the page cache a read of 128 KiB or more costs the kernel
// several times as much per byte as one of 64 KiB.
constexpr std::uint64_t kHashStepSize = 1024 * 1024;
constexpr std::size_t kHashReadSize = 64 * 1024;

}  // namespace

bool readDiscHeaderId(std::istream& disc, DiscId& id, std::string& error) {
    // Clears any failure bit left by an earlier read, since seekg does nothing on a failed stream.
    disc.clear();
    disc.seekg(static_cast<std::streamoff>(kDiscGameCodeOffset));
    if (disc) {
        char header[kDiscIdentitySize] = {};
        disc.read(header, sizeof header);
        // Accepts the header when the stream is still good or every byte of the buffer was
        // delivered; any shorter read gives the size error below.
        if (disc.good() || static_cast<std::size_t>(disc.gcount()) == sizeof header) {
            // The game code is copied byte for byte and left unchecked; printableGameCode makes it
            // fit to show.
            id.gameCode.assign(header + kDiscGameCodeOffset, kDiscGameCodeSize);
            id.revision = static_cast<std::uint8_t>(header[kDiscRevisionOffset]);
            return true;
        }
    }
    error = "That file is too small to be a GameCube disc.";
    return false;
}

bool readDiscId(const std::filesystem::path& image, DiscId& id, std::string& error) {
    std::uint64_t discSize = 0;
    // The disc size is not needed here; the stream is released when this returns.
    auto disc = openDiscImage(image, discSize, error);
    if (!disc) return false;
    return readDiscHeaderId(*disc, id, error);
}

const SupportedDisc* findSupportedDisc(const DiscId& id, std::span<const SupportedDisc> table) {
    for (const SupportedDisc& row : table) {
        // Both the game code and the revision must match, and the first such row wins, so a
        // duplicate row further down is never returned.
        if (row.gameCode == id.gameCode && row.revision == id.revision) return &row;
    }
    return nullptr;
}

std::string printableGameCode(std::string_view gameCode) {
    std::string text;
    for (unsigned char c : gameCode) {
        // The backslash is doubled so it cannot be confused with an escape written below. Example:
        // bytes 'G', 0x01 and '\' become G\x01\\.
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            // Four characters plus the terminating NUL fill the five-byte buffer exactly.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

bool checkSupportedDisc(const DiscId& id, std::string& error) {
    // Uses the default table, kSupportedDiscs, which the list of supported discs below also walks.
    if (findSupportedDisc(id)) return true;
    std::string text = "Unrecognised disc: " + printableGameCode(id.gameCode) + ", revision " +
                       std::to_string(id.revision) + ".\n\nSupported discs:";
    for (const SupportedDisc& row : kSupportedDiscs) {
        text += "\n  - " + std::string(row.title) + " (" + std::string(row.gameCode) + ", revision " +
                std::to_string(row.revision) + ")";
    }
    error = std::move(text);
    return false;
}

bool sha256File(const std::filesystem::path& path, std::string& hex, std::string& error,
                const HashProgress& progress) {
    // The path is the player's choice of image: a symbolic link is followed.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0) {
        error = kMsgCannotOpenImage;
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    hash.init();
    std::vector<char> buffer(kHashReadSize, 0);
    std::uint64_t done = 0;
    // 101 is never a real percentage, so the first finished step is always reported.
    unsigned lastReported = 101;
    // An empty file skips the loop and yields the digest of no bytes, with no progress call; this
    // also keeps the division below away from zero.
    while (done < size) {
        // Progress goes by steps of kHashStepSize; each step is read in
        // pieces the page cache hands out cheaply, hashed while they are
        // still in the processor's cache.
        const std::uint64_t stepEnd = std::min<std::uint64_t>(size, done + kHashStepSize);
        while (done < stepEnd) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stepEnd - done, buffer.size()));
            // A short read, from an error or from the file shrinking while it is hashed, fails the
            // whole hash rather than hashing part of the image.
            if (readFull(file.get(), buffer.data(), want) != want) {
                error = "Could not read the whole image: it may be damaged, or the drive it is on is returning read errors.";
                return false;
            }
            hash.update(buffer.data(), want);
            done += want;
        }
        if (progress) {
            // Computed once per step from the bytes done so far. Example: a 3.5 MiB file reports
            // 28, 57, 85 and 100.
            const auto percent = static_cast<unsigned>(done * 100 / size);
            // Skips a repeated value, which comes up for files so large that several 1 MiB steps
            // round to the same percent.
            if (percent != lastReported) {
                lastReported = percent;
                progress(percent);
            }
        }
    }
    std::uint8_t digest[32];
    hash.finish(digest);
    hex = toHex(digest);
    return true;
}

namespace {

constexpr const char* kNoReferenceDumpKnown = "No reference dump is known for this disc.";

// Falls back to the first row when no row matches, so the table must not be empty;
// hasReferenceDigest checks that before calling.
const SupportedDisc& referenceRow(const DiscId& id, std::span<const SupportedDisc> table) {
    const SupportedDisc* row = findSupportedDisc(id, table);
    return row != nullptr ? *row : table.front();
}

}  // namespace

bool hasReferenceDigest(const DiscId& id, std::span<const SupportedDisc> table) {
    return !table.empty() && !referenceRow(id, table).sha256Hex.empty();
}

bool verifyDiscImage(const std::filesystem::path& image, std::string& error, const HashProgress& progress) {
    return verifyDiscImageAgainst(image, kSupportedDiscs, error, progress);
}

bool verifyDiscImageAgainst(const std::filesystem::path& image, std::span<const SupportedDisc> table,
                            std::string& error, const HashProgress& progress) {
    DiscImageInfo info;
    if (!inspectDiscImage(image, info, error)) return false;
    // Images with their padding removed can never hash equal to a raw dump, so they are refused
    // before anything is read through.
    if (info.kind == kDiscImageCiso || info.nkit) {
        error = "This is a " + describeDiscImage(info) +
                ". CISO and NKit images are made by removing the disc's padding, so they can never match the "
                "reference dump's hash.";
        return false;
    }
    DiscId id;
    std::string ignored;
    // An unreadable header is not an error here: the identity is cleared, and matching no row that
    // has a game code, it takes the first row's digest.
    if (!readDiscId(image, id, ignored)) id = {};
    // Without a digest the image is not hashed at all, which for a large file spares reading it
    // through.
    if (!hasReferenceDigest(id, table)) {
        error = kNoReferenceDumpKnown;
        return false;
    }
    const SupportedDisc* reference = &referenceRow(id, table);
    std::string hex;
    if (!sha256File(image, hex, error, progress)) return false;
    // An exact string match with the row's digest, which the table keeps in lower-case hex.
    if (hex != reference->sha256Hex) {
        error = "This image does not match an intact dump of " + std::string(reference->title) + ".\nExpected: " +
                std::string(reference->sha256Hex) + "\nFound:    " + hex +
                "\n\nThe likeliest cause is a copy that was damaged in transit. Copy the file again from the "
                "original and check the hash before installing. If you are sure your dump is good and simply "
                "differs from the reference one, --skip-verify skips this check.";
        return false;
    }
    return true;
}

}  // namespace brimel::launcher
