/*
 * Opens a GameCube image as a stream of its logical disc and reports what kind of image it is. Raw
 * files are opened as they are, and CISO files are handed to the CISO stream. Inspection fills a
 * DiscImageInfo in two passes: first the file's own layout (CISO header, missing data, NKit
 * trailer), then an NKit marker looked for in the logical disc, which finds it in raw and CISO
 * images alike. The two describing functions turn that record into text for the log and the
 * installer.
 */
#include "disc/disc_image.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "disc/ciso.h"
#include "disc/disc_format.h"
#include "disc/disc_messages.h"

namespace brimel::launcher {

namespace {

// Big-endian: bytes 12 34 56 78 give 0x12345678.
std::uint32_t readBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

// Fills the CISO fields of `info` from the file's header and NKit trailer.
bool inspectCisoFile(const std::filesystem::path& path, DiscImageInfo& info, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> header(kCisoHeaderSize);
    file.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    // A file shorter than the header fails here, so parseCisoHeader always gets a full header.
    if (static_cast<std::size_t>(file.gcount()) != header.size()) {
        error = kMsgCisoHeaderCut;
        return false;
    }
    CisoLayout layout;
    if (!parseCisoHeader(header, layout, error)) return false;
    info.kind = kDiscImageCiso;
    info.blockSize = layout.blockSize;
    info.discSize = layout.discSize;
    info.dataEnd = layout.dataEnd;
    info.usedBlocks = layout.usedBlocks;
    // The block map holds one offset per block of the disc, stored or not, so its length is the
    // total block count.
    info.totalBlocks = static_cast<std::uint32_t>(layout.blockOffset.size());
    info.incomplete = info.fileSize < info.dataEnd;
    // The NKit trailer sits right after the block data, at dataEnd, and is looked for only when
    // the file holds all of it, so an incomplete file never has one.
    if (info.fileSize >= info.dataEnd + kNkitTrailerSize) {
        std::array<std::uint8_t, kNkitTrailerSize> trailer{};
        file.clear();
        file.seekg(static_cast<std::streamoff>(info.dataEnd));
        if (file.read(reinterpret_cast<char*>(trailer.data()), trailer.size()) &&
            std::memcmp(trailer.data(), kNkitMarker.data(), kNkitMarker.size()) == 0) {
            info.nkit = true;
            // Only a version 2 trailer supplies the dump's CRC; other versions still mark the
            // image NKit but leave dumpCrc32 empty.
            if (std::memcmp(trailer.data() + kNkitTrailerVersionOffset, kNkitTrailerVersion2.data(),
                            kNkitTrailerVersion2.size()) == 0) {
                char hex[9];
                // Eight zero-padded upper-case hex digits: a CRC of 0xABC is written 00000ABC,
                // which with the NUL fills the nine-byte buffer.
                std::snprintf(hex, sizeof hex, "%08X", readBe32(trailer.data() + kNkitTrailerCrcOffset));
                info.dumpCrc32 = hex;
            }
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<std::istream> openImageFile(const std::filesystem::path& path, std::uint64_t& size,
                                            std::string& error) {
    size = 0;
    // Opened at the end so tellg gives the size, then rewound below so the caller reads from
    // offset 0.
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary | std::ios::ate);
    if (!*file) {
        error = kMsgCannotOpenImage;
        return nullptr;
    }
    const std::streamoff end = file->tellg();
    if (end < 0) {
        error = kMsgCannotOpenImage;
        return nullptr;
    }
    file->seekg(0);
    size = static_cast<std::uint64_t>(end);
    return file;
}

std::unique_ptr<std::istream> openDiscImage(const std::filesystem::path& path, std::uint64_t& discSize,
                                            std::string& error) {
    discSize = 0;
    if (isCisoFile(path)) return openCisoStream(path, discSize, error);
    std::uint64_t size = 0;
    auto file = openImageFile(path, size, error);
    if (!file) return nullptr;
    // An empty raw file is refused, so a raw image's stream always holds at least one byte.
    if (size == 0) {
        error = kMsgEmptyImage;
        return nullptr;
    }
    discSize = size;
    return file;
}

bool inspectDiscImage(const std::filesystem::path& path, DiscImageInfo& info, std::string& error) {
    // Reset first, so nothing from an earlier call survives; on failure, info may still hold part
    // of this call's findings.
    info = DiscImageInfo{};
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = kMsgCannotOpenImage;
        return false;
    }
    info.fileSize = size;
    if (isCisoFile(path)) {
        if (!inspectCisoFile(path, info, error)) return false;
    } else {
        info.kind = kDiscImageRaw;
        // For a raw image the file is the disc, so both sizes are the same.
        info.discSize = info.fileSize;
    }
    std::uint64_t discSize = 0;
    auto disc = openDiscImage(path, discSize, error);
    if (!disc) return false;
    // The marker is read from the logical disc, not the file, so it is found inside CISO images
    // too; a disc too short to hold it is not NKit by this test.
    if (discSize >= kNkitMarkerOffset + kNkitMarker.size()) {
        char marker[kNkitMarker.size()] = {};
        disc->seekg(static_cast<std::streamoff>(kNkitMarkerOffset));
        if (disc->read(marker, sizeof marker) && std::string_view(marker, sizeof marker) == kNkitMarker) {
            info.nkit = true;
        }
    }
    return true;
}

std::string describeDiscImage(const DiscImageInfo& info) {
    std::string text;
    if (info.kind == kDiscImageCiso) {
        text = "CISO image";
        if (info.nkit) text += " (NKit)";
        text += ", " + std::to_string(info.usedBlocks) + " of " + std::to_string(info.totalBlocks) + " blocks of " +
                std::to_string(info.blockSize / 1024) + " KiB stored";
    } else {
        text = info.nkit ? "ISO image (NKit)" : "ISO image";
    }
    if (!info.dumpCrc32.empty()) text += ", made from a dump with CRC32 " + info.dumpCrc32;
    if (info.incomplete) {
        // Only a CISO is ever marked incomplete, so these counts compare the file with the size
        // its block map needs.
        text += "; INCOMPLETE: " + std::to_string(info.fileSize) + " of " + std::to_string(info.dataEnd) + " bytes";
    }
    return text;
}

std::string cisoNkitNotice(const DiscImageInfo& info) {
    const bool ciso = info.kind == kDiscImageCiso;
    if (!ciso && !info.nkit) return {};
    // A CISO that is also NKit is labelled with NKit in brackets; a raw NKit image is labelled
    // just NKit.
    const char* label = ciso ? (info.nkit ? "CISO (NKit)" : "CISO") : "NKit";
    return std::string("Your disc image is a ") + label +
           " file. Those are made by removing the disc's padding, so they can never match the reference dump's "
           "checksum. The launcher checked the file's structure instead and verifies every file it extracts.";
}

}  // namespace brimel::launcher
