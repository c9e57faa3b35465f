// CISO images: a 32 KiB header (magic, block size, one map byte per logical
// block) followed by the stored blocks. `parseCisoHeader` turns the header
// into a `CisoLayout`; `openCisoStream` gives a read-only, seekable stream of
// the logical disc in which absent blocks, offsets past the map and bytes
// past a truncated file read as zeros. Callers outside disc/ open images
// through `openDiscImage`, which picks this reader for CISO files.
//
// A stream belongs to its caller and is not shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::launcher {

inline constexpr std::size_t kCisoHeaderSize = 0x8000;
inline constexpr std::string_view kCisoMagic = "CISO";
inline constexpr std::size_t kCisoBlockSizeOffset = 4;
inline constexpr std::size_t kCisoMapOffset = 8;
inline constexpr std::size_t kCisoMapSize = kCisoHeaderSize - kCisoMapOffset;  // 32,760 blocks
inline constexpr std::uint32_t kCisoMinBlockSize = 2048;
inline constexpr std::uint32_t kCisoMaxBlockSize = 64u * 1024 * 1024;
inline constexpr std::uint8_t kCisoBlockStored = 1;
inline constexpr std::size_t kCisoStreamBufferSize = 65536;

// The optional NKit trailer right after the stored blocks.
inline constexpr std::size_t kNkitTrailerSize = 24;
inline constexpr std::string_view kNkitTrailerVersion2 = "  v2";
inline constexpr std::size_t kNkitTrailerVersionOffset = 4;
inline constexpr std::size_t kNkitTrailerCrcOffset = 20;

struct CisoLayout {
    std::uint32_t blockSize = 0;
    std::vector<std::int64_t> blockOffset;  // file offset per logical block, -1 when absent
    std::uint32_t usedBlocks = 0;
    std::uint64_t discSize = 0;
    std::uint64_t dataEnd = 0;  // the file size the map requires
};

// True when the file opens and starts with "CISO"; never an error.
bool isCisoFile(const std::filesystem::path& path);

// `header` is the first kCisoHeaderSize bytes of the file (a shorter span is
// refused as a cut header). The layout is reset first and holds no blocks on failure.
bool parseCisoHeader(std::span<const std::uint8_t> header, CisoLayout& layout, std::string& error);

// The CISO form of `openDiscImage`: a stream at logical offset 0, or null with `error` set.
std::unique_ptr<std::istream> openCisoStream(const std::filesystem::path& path, std::uint64_t& discSize,
                                             std::string& error);

}  // namespace brimel::launcher
