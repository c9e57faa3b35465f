// A decoded picture in the one pixel layout the hub uploads: 8-bit R, G, B, A
// per pixel, rows from top to bottom, no padding between rows. Plain value,
// no windowing; the BTI decoder and the built-in image decoder fill it, and
// `reduceToHeightLimit` shrinks it before an upload.
#pragma once

#include <cstdint>
#include <vector>

namespace brimel::launcher {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Halves the picture while its height is above twice heightLimit and its
// width above 2: each new pixel is the rounded mean, channel by channel, of
// the 2 x 2 pixels it covers ((a + b + c + d + 2) / 4); an odd last column or
// row is dropped. The reduced pixels replace the old ones and width and
// height follow. heightLimit <= 0 means no limit; a list shorter than
// width * height * 4 bytes, or a size below 1, is left as it is.
void reduceToHeightLimit(std::vector<std::uint8_t>& pixels, int& width, int& height, int heightLimit);

}  // namespace brimel::launcher
