/*
 * Decodes the banner and the window icon from the PNG bytes embedded in the program.
 */
#include "ui/builtin_images.h"

#include <utility>

#include "resources/embedded.h"
#include "ui/png_image.h"

namespace brimel::launcher {

bool decodeBannerImage(RgbaImage& out) { return decodePngRgba(kBannerPng, kBannerPng_size, out); }

bool bannerForHeightLimit(int heightLimit, RgbaImage& out) {
    int width = 0;
    int height = 0;
    const bool known = pngSize(kBannerPng, kBannerPng_size, width, height);
    // The prebuilt half is used only when the full height is above twice the limit and its stored
    // size matches half of the PNG's. For example, 1800 x 400 becomes 900 x 200 when the limit is
    // under 200.
    const bool halved = known && heightLimit > 0 && height > 2 * heightLimit && width > 2 &&
                        kBannerHalfWidth == width / 2 && kBannerHalfHeight == height / 2;
    RgbaImage banner;
    if (halved) {
        banner.width = kBannerHalfWidth;
        banner.height = kBannerHalfHeight;
        banner.pixels.assign(kBannerHalfRgba, kBannerHalfRgba + static_cast<std::size_t>(kBannerHalfWidth) *
                                                                    static_cast<std::size_t>(kBannerHalfHeight) * 4);
    } else if (!decodeBannerImage(banner)) {
        return false;
    }
    // Either picture then goes through reduceToHeightLimit with the same limit.
    reduceToHeightLimit(banner.pixels, banner.width, banner.height, heightLimit);
    out = std::move(banner);
    return true;
}

const std::uint8_t* windowIconPixels() {
    // A function-local static is initialised once, even with concurrent callers. A failed decode,
    // or an icon that is not 64 x 64, stays as an empty image and so yields null.
    static const RgbaImage icon = [] {
        RgbaImage image;
        if (!decodePngRgba(kIconPng, kIconPng_size, image) || image.width != kWindowIconSize ||
            image.height != kWindowIconSize) {
            return RgbaImage{};
        }
        return image;
    }();
    return icon.pixels.empty() ? nullptr : icon.pixels.data();
}

}  // namespace brimel::launcher
