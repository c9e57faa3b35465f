#include "ui/png_image.h"

#include <cstdint>
#include <memory>

// stb_image is compiled into this file alone and kept file-local, so another
// file can include it the same way without clashing symbols. Only PNG is
// needed: the built-in pictures are PNG files.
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

bool usable(const unsigned char* data, std::size_t size) {
    return data != nullptr && size != 0 && size <= static_cast<std::size_t>(INT32_MAX);
}

}  // namespace

bool decodePngRgba(const unsigned char* data, std::size_t size, RgbaImage& out) {
    if (!usable(data, size)) return false;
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

bool pngSize(const unsigned char* data, std::size_t size, int& width, int& height) {
    int channels = 0;
    return usable(data, size) && stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels) != 0;
}

}  // namespace brimel::launcher
