/*
 * Shrinks a decoded picture in place by repeated 2 x 2 averaging, halving both sides on each pass,
 * so that a tall picture nears the height limit before upload.
 */
#include "ui/rgba_image.h"

#include <cstddef>

namespace brimel::launcher {

void reduceToHeightLimit(std::vector<std::uint8_t>& pixels, int& width, int& height, int heightLimit) {
    if (heightLimit <= 0 || width < 1 || height < 1) return;
    if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return;
    std::vector<std::uint8_t> reduced;
    // Stops once the height is at most twice the limit, so the result may stay above it: height
    // 3000 with limit 700 becomes 1500, then 750.
    while (height > 2 * heightLimit && width > 2) {
        const int newWidth = width / 2;
        const int newHeight = height / 2;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        reduced.resize(static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(newHeight) * 4);
        std::uint8_t* dst = reduced.data();
        for (int y = 0; y < newHeight; ++y) {
            // Rows 2y and 2y+1 make new row y, so an odd last row is never read.
            const std::uint8_t* top = pixels.data() + static_cast<std::size_t>(2 * y) * rowBytes;
            const std::uint8_t* bottom = top + rowBytes;
            for (int x = 0; x < newWidth; ++x, top += 8, bottom += 8) {
                for (int c = 0; c < 4; ++c) {
                    *dst++ = static_cast<std::uint8_t>((top[c] + top[4 + c] + bottom[c] + bottom[4 + c] + 2) / 4);
                }
            }
        }
        pixels.swap(reduced);
        width = newWidth;
        height = newHeight;
    }
}

}  // namespace brimel::launcher
