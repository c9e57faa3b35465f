// The user's disc image as a GameCube disc. `openDiscImage` is the one way
// disc bytes are read anywhere in the launcher: it returns a seekable stream
// of the logical disc for raw images (ISO, GCM: the file is the disc) and
// CISO images alike. `inspectDiscImage` tells what kind of image a file is
// (raw or CISO, NKit or not, complete or cut short) without reading it
// through; `describeDiscImage` and `cisoNkitNotice` word that for the log and
// for the installer. RVZ, WIA and GCZ images are converted before they get here.
//
// Failures return false (or a null stream) with one sentence in `error`,
// which is left untouched on success. Nothing throws, nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>

namespace brimel::launcher {

inline constexpr std::int32_t kDiscImageRaw = 0;
inline constexpr std::int32_t kDiscImageCiso = 1;

struct DiscImageInfo {
    std::int32_t kind = kDiscImageRaw;
    bool nkit = false;
    bool incomplete = false;      // CISO: the file is shorter than dataEnd
    std::uint64_t fileSize = 0;
    std::uint64_t discSize = 0;   // the logical disc size
    std::uint64_t dataEnd = 0;    // CISO: the file size the block map requires
    std::uint32_t blockSize = 0;
    std::uint32_t usedBlocks = 0;
    std::uint32_t totalBlocks = 0;
    std::string dumpCrc32;        // 8 upper-case hex digits from an NKit v2 trailer
};

// The file itself, opened for binary reading at offset 0 with its size; the
// raw-image half of `openDiscImage`, also used to hash whole files.
std::unique_ptr<std::istream> openImageFile(const std::filesystem::path& path, std::uint64_t& size,
                                            std::string& error);

// A stream of the logical disc at offset 0, with the disc's size; null on failure.
std::unique_ptr<std::istream> openDiscImage(const std::filesystem::path& path, std::uint64_t& discSize,
                                            std::string& error);

bool inspectDiscImage(const std::filesystem::path& path, DiscImageInfo& info, std::string& error);

std::string describeDiscImage(const DiscImageInfo& info);

// The installer's note for CISO and NKit images; empty for a plain raw image.
std::string cisoNkitNotice(const DiscImageInfo& info);

}  // namespace brimel::launcher
