#include "ui/builtin_images.h"

#include <cstring>
#include <memory>
#include <utility>

#include "resources/embedded.h"

// stb_image is compiled into this file alone and kept file-local, so another
// file of the launcher can include it the same way without clashing symbols.
// Only PNG is needed: both built-in pictures are PNG files.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace brimel::launcher {

namespace {

// Decodes a PNG held in memory into 4-channel pixels.
bool decodePngRgba(const unsigned char* data, std::size_t size, RgbaImage& out) {
    if (data == nullptr || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return false;
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4), stbi_image_free);
    if (!pixels || width < 1 || height < 1) return false;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.width = width;
    out.height = height;
    out.pixels.assign(pixels.get(), pixels.get() + bytes);
    return true;
}

}  // namespace

bool decodeBannerImage(RgbaImage& out) { return decodePngRgba(kBannerPng, kBannerPng_size, out); }

bool bannerForHeightLimit(int heightLimit, RgbaImage& out) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const bool known = kBannerPng_size <= static_cast<std::size_t>(INT32_MAX) &&
                       stbi_info_from_memory(kBannerPng, static_cast<int>(kBannerPng_size), &width, &height, &channels);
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
    reduceToHeightLimit(banner.pixels, banner.width, banner.height, heightLimit);
    out = std::move(banner);
    return true;
}

const std::uint8_t* windowIconPixels() {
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
