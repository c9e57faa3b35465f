// The built-in pictures decode to what the windows expect: a 64 x 64 RGBA icon
// in R, G, B, A byte order and the 1800 x 400 banner with transparency.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/builtin_images.h"
#include "ui/rgba_image.h"

namespace brimel::launcher {
namespace {

struct Pixel {
    int r, g, b, a;
};

Pixel pixelAt(const std::uint8_t* pixels, int width, int x, int y) {
    const std::uint8_t* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(BuiltinImages, WindowIconIsRgbaWithTransparentCornersAndAGreenTile) {
    const std::uint8_t* icon = windowIconPixels();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(kWindowIconBytes, 16384);
    // Decoded once: every call hands back the same pixels.
    EXPECT_EQ(windowIconPixels(), icon);

    int opaque = 0;
    for (int i = 0; i < kWindowIconSize * kWindowIconSize; ++i) opaque += icon[i * 4 + 3] == 255;
    EXPECT_GT(opaque, kWindowIconSize * kWindowIconSize / 2);

    // The tile's corners are rounded off: fully transparent.
    EXPECT_EQ(pixelAt(icon, kWindowIconSize, 0, 0).a, 0);
    EXPECT_EQ(pixelAt(icon, kWindowIconSize, 63, 63).a, 0);

    // Byte order R, G, B, A: the tile's left edge is green, the flower's heart
    // golden (much more red than blue); swapped channels would show here.
    const Pixel tile = pixelAt(icon, kWindowIconSize, 5, 32);
    EXPECT_EQ(tile.a, 255);
    EXPECT_GT(tile.g, tile.r + 40);
    EXPECT_GT(tile.g, tile.b + 40);
    const Pixel heart = pixelAt(icon, kWindowIconSize, 31, 29);
    EXPECT_EQ(heart.a, 255);
    EXPECT_GT(heart.r, 200);
    EXPECT_GT(heart.r, heart.b + 100);
}

TEST(BuiltinImages, BannerDecodesToAn1800By400PictureWithAlpha) {
    RgbaImage banner;
    ASSERT_TRUE(decodeBannerImage(banner));
    ASSERT_EQ(banner.width, 1800);
    ASSERT_EQ(banner.height, 400);
    ASSERT_EQ(banner.pixels.size(), 1800u * 400u * 4u);

    std::size_t transparent = 0;
    std::size_t opaque = 0;
    for (std::size_t i = 3; i < banner.pixels.size(); i += 4) {
        transparent += banner.pixels[i] == 0;
        opaque += banner.pixels[i] == 255;
    }
    // A title on a transparent background: both kinds in good number.
    EXPECT_GT(transparent, banner.pixels.size() / 4 / 4);
    EXPECT_GT(opaque, banner.pixels.size() / 4 / 20);
    EXPECT_EQ(pixelAt(banner.pixels.data(), banner.width, 0, 0).a, 0);
    EXPECT_EQ(pixelAt(banner.pixels.data(), banner.width, 1799, 399).a, 0);
}

// Below scale 1.25 the banner comes from the copy halved at build time: at
// every limit it must be exactly what halving the full banner gives.
TEST(BuiltinImages, TheBannerForAHeightLimitIsTheFullBannerReduced) {
    RgbaImage full;
    ASSERT_TRUE(decodeBannerImage(full));
    for (const int limit : {-1, 0, 40, 99, 100, 101, 120, 160, 199, 200, 201, 400}) {
        SCOPED_TRACE("height limit " + std::to_string(limit));
        RgbaImage expected = full;
        reduceToHeightLimit(expected.pixels, expected.width, expected.height, limit);
        RgbaImage banner;
        ASSERT_TRUE(bannerForHeightLimit(limit, banner));
        EXPECT_EQ(banner.width, expected.width);
        EXPECT_EQ(banner.height, expected.height);
        EXPECT_TRUE(banner.pixels == expected.pixels) << "the pixels differ";
    }
}

}  // namespace
}  // namespace brimel::launcher
