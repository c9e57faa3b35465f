// PNG pictures held in memory, decoded into the hub's one pixel layout
// (ui/rgba_image.h). Pure computation; any thread.
#pragma once

#include <cstddef>

#include "ui/rgba_image.h"

namespace brimel::launcher {

// Decodes a PNG into 4-channel pixels. False, with out untouched, when the
// bytes are not a PNG picture of at least 1 x 1 pixels.
bool decodePngRgba(const unsigned char* data, std::size_t size, RgbaImage& out);

// A PNG's width and height from its header, without decoding the picture.
bool pngSize(const unsigned char* data, std::size_t size, int& width, int& height);

}  // namespace brimel::launcher
