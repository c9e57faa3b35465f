// The pictures built into the launcher, decoded to RGBA: the hub's title
// banner and the 64 x 64 window icon. Pure computation over the embedded PNG
// bytes (resources/embedded.h); nothing here touches SDL or OpenGL.
#pragma once

#include <cstdint>

#include "ui/rgba_image.h"

namespace brimel::launcher {

constexpr int kWindowIconSize = 64;  // the icon is kWindowIconSize square
constexpr int kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

// Decodes the built-in banner (1800 x 400) at full size. False, with out
// untouched, only if the embedded image cannot be decoded.
bool decodeBannerImage(RgbaImage& out);

// The built-in banner as reduceToHeightLimit leaves it for `heightLimit`.
// Where that halves it at least once (below scale 1.25 in the hub), the
// banner halved at build time stands for the first halving, so the full
// picture is neither decoded nor halved. False, with out untouched, only if
// the banner cannot be had.
bool bannerForHeightLimit(int heightLimit, RgbaImage& out);

// The window icon as kWindowIconBytes bytes of R, G, B, A, 256 bytes a row,
// decoded once on first use and kept for the life of the process (safe to
// call from any thread). Null if the embedded image cannot be decoded.
const std::uint8_t* windowIconPixels();

}  // namespace brimel::launcher
