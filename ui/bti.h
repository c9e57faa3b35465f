// Reader and decoder of BTI textures, the GameCube texture files from which
// the hub takes the installed game's artwork. Turns a file into an RgbaImage;
// uploading it is the caller's business. Pure computation, no windowing, safe
// on any thread.
//
// The file comes from the player's disc, so nothing in its header is trusted:
// the sizes and the data offset are checked against the bytes at hand before
// any pixel is read, and a texture wider or higher than kBtiMaxSide pixels is
// refused, so that a damaged header cannot make the launcher allocate
// gigabytes. Formats: I4, I8, IA4, IA8, RGB565, RGB5A3, RGBA8 and CMPR; the
// palette formats and every other number are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "ui/rgba_image.h"

namespace brimel::launcher {

constexpr std::size_t kBtiHeaderSize = 32;
// The largest width and height accepted. The game's own textures are far
// smaller; 4096 x 4096 decodes to 64 MiB.
constexpr int kBtiMaxSide = 4096;
// Files above this size are not read at all: the largest texture accepted
// needs 64 MiB of data (RGBA8), and the offset before it is the header's.
constexpr std::uintmax_t kBtiMaxFileSize = 128u * 1024u * 1024u;

// Decodes a whole BTI file held in memory. False for fewer than 32 bytes, a
// width or height of 0 or above kBtiMaxSide, a data offset at or past the
// end, an unknown format, or data too short for the texture's blocks; out is
// then untouched. On success out holds width * height RGBA pixels.
bool decodeBti(const std::uint8_t* data, std::size_t size, RgbaImage& out);

// Reads the file whole and decodes it. False, with out untouched, when it
// cannot be opened or read, is shorter than 32 bytes or larger than
// kBtiMaxFileSize, or does not decode.
bool loadBtiFile(const std::filesystem::path& file, RgbaImage& out);

}  // namespace brimel::launcher
