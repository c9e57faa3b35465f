// A decoded picture in the one pixel layout the hub uploads: 8-bit R, G, B, A
// per pixel, rows from top to bottom, no padding between rows. Plain value,
// no windowing; the BTI decoder and the built-in image decoder fill it.
#pragma once

#include <cstdint>
#include <vector>

namespace brimel::launcher {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

}  // namespace brimel::launcher
