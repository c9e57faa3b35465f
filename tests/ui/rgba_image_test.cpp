// Reducing a picture for its height limit: how often it halves, and the
// rounded 2 x 2 mean of each new pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/builtin_images.h"
#include "ui/rgba_image.h"

namespace brimel::launcher {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes gradient(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    return pixels;
}

TEST(ReduceToHeightLimit, HalvesWhileTheHeightIsAboveTwiceTheLimit) {
    struct Case {
        int width, height, limit;
        int expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {1800, 400, 100, 900, 200},  // 200 is not above 2 x 100: once
        {1800, 400, 40, 225, 50},    // three times
        {1800, 400, 160, 900, 200},  // the hub at scale 1
        {1800, 400, 200, 1800, 400}, // the hub from scale 1.25 on: whole
        {2, 1000, 10, 2, 1000},      // width not above 2: never halved
        {3, 1000, 10, 1, 500},       // 3 is above 2; then 1 is not
        {1800, 400, 0, 1800, 400},   // no limit
        {1800, 400, -5, 1800, 400},  // no limit
        {7, 9, 1, 1, 2},             // odd sizes drop their last column and row each time
    };
    for (const Case& c : cases) {
        Bytes pixels = gradient(c.width, c.height);
        int w = c.width;
        int h = c.height;
        reduceToHeightLimit(pixels, w, h, c.limit);
        EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height << " limit " << c.limit;
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * h * 4);
    }
}

TEST(ReduceToHeightLimit, EachNewPixelIsTheRoundedMeanOfFourAndOddEdgesAreDropped) {
    // 5 x 5 with limit 1: 5 > 2 -> 2 x 2 (the fifth column and row dropped),
    // 2 is not above 2: stop.
    const int width = 5;
    const int height = 5;
    Bytes pixels = gradient(width, height);
    const Bytes original = pixels;
    int w = width;
    int h = height;
    reduceToHeightLimit(pixels, w, h, 1);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    ASSERT_EQ(pixels.size(), 16u);
    auto at = [&](int x, int y, int c) { return int(original[(static_cast<std::size_t>(y) * width + x) * 4 + c]); };
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            for (int c = 0; c < 4; ++c) {
                const int mean = (at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) +
                                  at(2 * x + 1, 2 * y + 1, c) + 2) / 4;
                EXPECT_EQ(pixels[(y * 2 + x) * 4 + c], mean) << x << "," << y << " channel " << c;
            }
        }
    }

    // The rounding: 0, 0, 1, 1 gives (2 + 2) / 4 = 1; 0, 0, 0, 1 gives 0.
    Bytes tiny = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 4 x 4; row 0 is (0,0,0,0) (0,0,0,0) (1,1,1,0) (1,1,1,1); rows 1-3 zero.
    w = 4;
    h = 4;
    reduceToHeightLimit(tiny, w, h, 1);
    ASSERT_EQ(tiny.size(), 16u);
    EXPECT_EQ(Bytes(tiny.begin(), tiny.begin() + 8), (Bytes{0, 0, 0, 0, 1, 1, 1, 0}));
}

TEST(ReduceToHeightLimit, EmptyOrShortListsAreLeftAlone) {
    Bytes empty;
    int w = 1800;
    int h = 400;
    reduceToHeightLimit(empty, w, h, 10);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(w, 1800);
    EXPECT_EQ(h, 400);

    Bytes shortList(100, 7);
    reduceToHeightLimit(shortList, w, h, 10);
    EXPECT_EQ(shortList, Bytes(100, 7));
    EXPECT_EQ(h, 400);
}

TEST(ReduceToHeightLimit, TheBannerAtScaleOneIs900By200) {
    RgbaImage banner;
    ASSERT_TRUE(decodeBannerImage(banner));
    reduceToHeightLimit(banner.pixels, banner.width, banner.height, 160);
    EXPECT_EQ(banner.width, 900);
    EXPECT_EQ(banner.height, 200);
    EXPECT_EQ(banner.pixels.size(), 900u * 200u * 4u);
}

}  // namespace
}  // namespace brimel::launcher
