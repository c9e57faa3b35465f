// BTI textures: files are encoded here, from the format's description and
// independently of the decoder, and the decoded RGBA is compared pixel by
// pixel. Then damaged headers, which must be refused before any pixel is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/bti.h"

namespace brimel::launcher {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<int, 4>;

// A repeatable spread of values, so that every pixel of a test texture
// differs from its neighbours and a misplaced pixel shows.
std::uint32_t noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

void putBe16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

void putBe32(Bytes& b, std::size_t at, std::uint32_t v) {
    putBe16(b, at, v >> 16);
    putBe16(b, at + 2, v & 0xFFFF);
}

// A 32-byte header (format, width, height, data offset; the other fields hold
// filler that the reader must ignore), `gap` filler bytes, then the data.
Bytes btiFile(int format, int width, int height, const Bytes& data, std::size_t gap = 0) {
    Bytes file(32 + gap + data.size(), 0xEE);
    file[0] = static_cast<std::uint8_t>(format);
    putBe16(file, 2, static_cast<std::uint32_t>(width));
    putBe16(file, 4, static_cast<std::uint32_t>(height));
    putBe32(file, 28, static_cast<std::uint32_t>(32 + gap));
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(32 + gap));
    return file;
}

// A texture as the test sees it: the raw value of each pixel (in the
// format's own bits) and the RGBA the format's rules give for it.
struct Sample {
    int format;
    int blockWidth;
    int blockHeight;
    int bitsPerPixel;
    std::function<std::uint32_t(int x, int y)> raw;  // the pixel's stored bits
    std::function<Rgba(std::uint32_t raw)> rgba;     // what they mean
};

// Lays pixels out in blocks: block rows from the top, blocks from the left,
// pixels in a block row by row; values most significant bit first (so the
// left pixel of an I4 pair is the high nibble and 16-bit values are
// big-endian). Pixels past the right or bottom edge get filler values.
Bytes blockData(const Sample& s, int width, int height) {
    Bytes out;
    std::uint32_t bitBuffer = 0;
    int bits = 0;
    for (int by = 0; by < height; by += s.blockHeight) {
        for (int bx = 0; bx < width; bx += s.blockWidth) {
            for (int y = by; y < by + s.blockHeight; ++y) {
                for (int x = bx; x < bx + s.blockWidth; ++x) {
                    const bool inside = x < width && y < height;
                    const std::uint32_t mask = (1u << s.bitsPerPixel) - 1;
                    const std::uint32_t value = (inside ? s.raw(x, y) : noise(x, y, 99)) & mask;
                    bitBuffer = bitBuffer << s.bitsPerPixel | value;
                    bits += s.bitsPerPixel;
                    while (bits >= 8) {
                        bits -= 8;
                        out.push_back(static_cast<std::uint8_t>(bitBuffer >> bits));
                    }
                }
            }
        }
    }
    return out;
}

int w5(std::uint32_t v) { return static_cast<int>(v * 255 / 31); }
int w6(std::uint32_t v) { return static_cast<int>(v * 255 / 63); }

Rgba rgb565(std::uint32_t v) { return {w5(v >> 11), w6((v >> 5) & 63), w5(v & 31), 255}; }

Rgba rgb5a3(std::uint32_t v) {
    if (v & 0x8000) return {w5((v >> 10) & 31), w5((v >> 5) & 31), w5(v & 31), 255};
    return {static_cast<int>((v >> 8) & 15) * 17, static_cast<int>((v >> 4) & 15) * 17,
            static_cast<int>(v & 15) * 17, static_cast<int>((v >> 12) & 7) * 255 / 7};
}

std::vector<Sample> simpleFormats() {
    return {
        {0, 8, 8, 4, [](int x, int y) { return noise(x, y, 0); },
         [](std::uint32_t n) { return Rgba{int(n) * 17, int(n) * 17, int(n) * 17, 255}; }},
        {1, 8, 4, 8, [](int x, int y) { return noise(x, y, 1); },
         [](std::uint32_t v) { return Rgba{int(v), int(v), int(v), 255}; }},
        {2, 8, 4, 8, [](int x, int y) { return noise(x, y, 2); },
         [](std::uint32_t v) {
             const int i = int(v & 15) * 17;
             return Rgba{i, i, i, int(v >> 4) * 17};
         }},
        // IA8: the alpha byte first, then the intensity.
        {3, 4, 4, 16, [](int x, int y) { return noise(x, y, 3); },
         [](std::uint32_t v) {
             const int i = int(v & 0xFF);
             return Rgba{i, i, i, int(v >> 8)};
         }},
        {4, 4, 4, 16, [](int x, int y) { return noise(x, y, 4); }, rgb565},
        // Half the pixels with the top bit set, half without.
        {5, 4, 4, 16, [](int x, int y) { return noise(x, y, 5); }, rgb5a3},
    };
}

void expectPixels(const RgbaImage& image, int width, int height, const std::function<Rgba(int, int)>& expected,
                  const std::string& what) {
    ASSERT_EQ(image.width, width) << what;
    ASSERT_EQ(image.height, height) << what;
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(width) * height * 4) << what;
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            const Rgba got{p[0], p[1], p[2], p[3]};
            const Rgba want = expected(x, y);
            if (got != want && ++wrong <= 5) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is (" << got[0] << ", " << got[1]
                              << ", " << got[2] << ", " << got[3] << "), expected (" << want[0] << ", " << want[1]
                              << ", " << want[2] << ", " << want[3] << ")";
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what;
}

// Sizes: whole blocks, blocks overhanging on the right and at the bottom,
// a single pixel, and a size that is not a multiple of any block.
const std::vector<std::array<int, 2>> kSizes = {{16, 16}, {13, 7}, {1, 1}, {6, 6}, {24, 9}, {5, 17}};

TEST(BtiDecode, EachSimpleFormatDecodesPixelByPixelAtEverySize) {
    for (const Sample& s : simpleFormats()) {
        for (const auto& [w, h] : kSizes) {
            const std::string what = "format " + std::to_string(s.format) + " at " + std::to_string(w) + "x" +
                                      std::to_string(h);
            const Bytes file = btiFile(s.format, w, h, blockData(s, w, h));
            RgbaImage image;
            ASSERT_TRUE(decodeBti(file.data(), file.size(), image)) << what;
            const std::uint32_t mask = (1u << s.bitsPerPixel) - 1;
            expectPixels(image, w, h, [&](int x, int y) { return s.rgba(s.raw(x, y) & mask); }, what);
        }
    }
}

// RGBA8 keeps each 4 x 4 block as two halves: sixteen (A, R) pairs for the
// block's pixels in order, then sixteen (G, B) pairs.
Bytes rgba8Data(int width, int height) {
    Bytes out;
    for (int by = 0; by < height; by += 4) {
        for (int bx = 0; bx < width; bx += 4) {
            Bytes ar;
            Bytes gb;
            for (int y = by; y < by + 4; ++y) {
                for (int x = bx; x < bx + 4; ++x) {
                    const std::uint32_t argb = noise(x, y, 6);
                    ar.push_back(static_cast<std::uint8_t>(argb >> 24));
                    ar.push_back(static_cast<std::uint8_t>(argb >> 16));
                    gb.push_back(static_cast<std::uint8_t>(argb >> 8));
                    gb.push_back(static_cast<std::uint8_t>(argb));
                }
            }
            out.insert(out.end(), ar.begin(), ar.end());
            out.insert(out.end(), gb.begin(), gb.end());
        }
    }
    return out;
}

TEST(BtiDecode, Rgba8DecodesPixelByPixelAtEverySize) {
    for (const auto& [w, h] : kSizes) {
        const std::string what = "RGBA8 at " + std::to_string(w) + "x" + std::to_string(h);
        const Bytes data = rgba8Data(w, h);
        ASSERT_EQ(data.size(), static_cast<std::size_t>((w + 3) / 4) * ((h + 3) / 4) * 64);
        const Bytes file = btiFile(6, w, h, data);
        RgbaImage image;
        ASSERT_TRUE(decodeBti(file.data(), file.size(), image)) << what;
        expectPixels(image, w, h,
                     [](int x, int y) {
                         const std::uint32_t v = noise(x, y, 6);
                         return Rgba{int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF), int(v >> 24)};
                     },
                     what);
    }
}

// CMPR: 8 x 8 blocks of four 4 x 4 sub-blocks (top-left, top-right,
// bottom-left, bottom-right), each two RGB565 colours and four rows of 2-bit
// indices, the leftmost pixel in the top bits. The colours of each sub-block
// come from `colours`, which picks four-colour, three-colour and equal cases.
struct CmprSub {
    std::uint16_t c0;
    std::uint16_t c1;
};

CmprSub cmprColours(int subX, int subY) {
    const std::uint16_t a = static_cast<std::uint16_t>(noise(subX, subY, 7));
    const std::uint16_t b = static_cast<std::uint16_t>(noise(subX, subY, 8));
    switch ((subX + 3 * subY) % 3) {
        case 0: return {std::max(a, b), std::min(a, b)};  // four colours (or equal, rarely)
        case 1: return {std::min(a, b), std::max(a, b)};  // three colours and transparent
        default: return {a, a};                           // equal: three-colour mode
    }
}

int cmprIndex(int x, int y) { return static_cast<int>(noise(x, y, 9) & 3); }

Rgba cmprExpected(int x, int y) {
    const CmprSub sub = cmprColours(x / 4, y / 4);
    const Rgba p0 = rgb565(sub.c0);
    const Rgba p1 = rgb565(sub.c1);
    switch (cmprIndex(x, y)) {
        case 0: return p0;
        case 1: return p1;
        case 2:
            if (sub.c0 > sub.c1) return {(2 * p0[0] + p1[0]) / 3, (2 * p0[1] + p1[1]) / 3, (2 * p0[2] + p1[2]) / 3, 255};
            return {(p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2, (p0[2] + p1[2]) / 2, 255};
        default:
            if (sub.c0 > sub.c1) return {(p0[0] + 2 * p1[0]) / 3, (p0[1] + 2 * p1[1]) / 3, (p0[2] + 2 * p1[2]) / 3, 255};
            return {0, 0, 0, 0};
    }
}

Bytes cmprData(int width, int height) {
    Bytes out;
    for (int by = 0; by < height; by += 8) {
        for (int bx = 0; bx < width; bx += 8) {
            for (int s = 0; s < 4; ++s) {
                const int sx = bx + (s % 2) * 4;
                const int sy = by + (s / 2) * 4;
                const CmprSub sub = cmprColours(sx / 4, sy / 4);
                out.push_back(static_cast<std::uint8_t>(sub.c0 >> 8));
                out.push_back(static_cast<std::uint8_t>(sub.c0));
                out.push_back(static_cast<std::uint8_t>(sub.c1 >> 8));
                out.push_back(static_cast<std::uint8_t>(sub.c1));
                for (int y = sy; y < sy + 4; ++y) {
                    int row = 0;
                    for (int x = sx; x < sx + 4; ++x) row = row << 2 | cmprIndex(x, y);
                    out.push_back(static_cast<std::uint8_t>(row));
                }
            }
        }
    }
    return out;
}

TEST(BtiDecode, CmprDecodesPixelByPixelAtEverySize) {
    for (const auto& [w, h] : kSizes) {
        const std::string what = "CMPR at " + std::to_string(w) + "x" + std::to_string(h);
        const Bytes file = btiFile(14, w, h, cmprData(w, h));
        RgbaImage image;
        ASSERT_TRUE(decodeBti(file.data(), file.size(), image)) << what;
        expectPixels(image, w, h, cmprExpected, what);
    }
}

// One pixel of a 16-bit format, stored as the first value of a 1 x 1 texture.
Rgba decodeOne16(int format, std::uint16_t value) {
    Bytes data(32, 0);
    putBe16(data, 0, value);
    const Bytes file = btiFile(format, 1, 1, data);
    RgbaImage image;
    EXPECT_TRUE(decodeBti(file.data(), file.size(), image));
    if (image.pixels.size() != 4) return {-1, -1, -1, -1};
    return {image.pixels[0], image.pixels[1], image.pixels[2], image.pixels[3]};
}

TEST(BtiDecode, KnownSixteenBitValues) {
    struct Case {
        int format;
        std::uint16_t value;
        Rgba expected;
    };
    const Case cases[] = {
        {5, 0x7000, {0, 0, 0, 255}},     {5, 0x1000, {0, 0, 0, 36}},      {5, 0x8000, {0, 0, 0, 255}},
        {5, 0xFFFF, {255, 255, 255, 255}}, {5, 0x0000, {0, 0, 0, 0}},     {5, 0x8421, {8, 8, 8, 255}},
        {5, 0x4F84, {255, 136, 68, 145}},  {4, 0x0841, {8, 8, 8, 255}},   {4, 0xFFFF, {255, 255, 255, 255}},
        {4, 0x0000, {0, 0, 0, 255}},       {4, 0x2100, {32, 32, 0, 255}}, {4, 0x0020, {0, 4, 0, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeOne16(c.format, c.value), c.expected) << "format " << c.format << " value " << c.value;
    }
}

TEST(BtiDecode, CmprSubBlockWithEqualColoursHasTransparentIndexThree) {
    // One 4 x 4 texture: colour 0 = colour 1 = pure red; rows of indices
    // 0,1,2,3 in every row.
    Bytes data(32, 0);
    putBe16(data, 0, 0xF800);
    putBe16(data, 2, 0xF800);
    for (int row = 0; row < 4; ++row) data[4 + row] = 0b00011011;
    const Bytes file = btiFile(14, 4, 4, data);
    RgbaImage image;
    ASSERT_TRUE(decodeBti(file.data(), file.size(), image));
    expectPixels(image, 4, 4,
                 [](int x, int) { return x == 3 ? Rgba{0, 0, 0, 0} : Rgba{255, 0, 0, 255}; },
                 "equal CMPR colours");
}

TEST(BtiDecode, SixBySixI4UsesOneBlockAndDropsItsOverhang) {
    // Nibble n at block position (x, y) is (x + y) & 15; the last two columns
    // and rows of the 8 x 8 block are outside the image.
    Bytes data(32);
    for (int i = 0; i < 64; i += 2) {
        const int x = i % 8;
        const int y = i / 8;
        data[i / 2] = static_cast<std::uint8_t>(((x + y) & 15) << 4 | ((x + 1 + y) & 15));
    }
    const Bytes file = btiFile(0, 6, 6, data);
    ASSERT_EQ(file.size(), 64u);
    RgbaImage image;
    ASSERT_TRUE(decodeBti(file.data(), file.size(), image));
    expectPixels(image, 6, 6,
                 [](int x, int y) {
                     const int v = (x + y) * 17;
                     return Rgba{v, v, v, 255};
                 },
                 "6x6 I4");
}

TEST(BtiDecode, DataMayStartAnywhereAfterTheHeader) {
    const Sample i8 = simpleFormats()[1];
    const Bytes file = btiFile(1, 8, 4, blockData(i8, 8, 4), 100);
    RgbaImage image;
    ASSERT_TRUE(decodeBti(file.data(), file.size(), image));
    expectPixels(image, 8, 4, [&](int x, int y) { return i8.rgba(i8.raw(x, y) & 0xFF); }, "offset 132");
}

TEST(BtiDecode, DamagedOrRefusedFilesLeaveTheImageUntouched) {
    const Sample i8 = simpleFormats()[1];
    const Bytes good = btiFile(1, 13, 7, blockData(i8, 13, 7));  // 2 x 2 blocks of 32 bytes
    ASSERT_EQ(good.size(), 32u + 128u);

    struct Case {
        std::string name;
        Bytes file;
    };
    std::vector<Case> cases;
    auto with = [&](const std::string& name, const std::function<void(Bytes&)>& change) {
        Bytes b = good;
        change(b);
        cases.push_back({name, b});
    };
    with("one byte short of its blocks", [](Bytes& b) { b.pop_back(); });
    with("header only", [](Bytes& b) { b.resize(32); });
    with("shorter than a header", [](Bytes& b) { b.resize(31); });
    with("empty", [](Bytes& b) { b.clear(); });
    with("offset at the end", [](Bytes& b) { putBe32(b, 28, static_cast<std::uint32_t>(b.size())); });
    with("offset past the end", [](Bytes& b) { putBe32(b, 28, 0x7FFFFFFF); });
    with("offset leaving too little", [](Bytes& b) { putBe32(b, 28, 33); });
    with("largest offset", [](Bytes& b) { putBe32(b, 28, 0xFFFFFFFF); });
    with("width 0", [](Bytes& b) { putBe16(b, 2, 0); });
    with("height 0", [](Bytes& b) { putBe16(b, 4, 0); });
    with("huge width and height", [](Bytes& b) { putBe16(b, 2, 0xFFFF), putBe16(b, 4, 0xFFFF); });
    with("width above the limit", [](Bytes& b) { putBe16(b, 2, kBtiMaxSide + 1), putBe16(b, 4, 1); });
    with("height above the limit", [](Bytes& b) { putBe16(b, 2, 1), putBe16(b, 4, kBtiMaxSide + 1); });
    for (int format : {7, 8, 9, 10, 11, 13, 15, 0x80, 0xFF}) {
        with("format " + std::to_string(format), [format](Bytes& b) { b[0] = static_cast<std::uint8_t>(format); });
    }

    for (const Case& c : cases) {
        RgbaImage image;
        image.width = 3;
        image.height = 2;
        image.pixels.assign(24, 0x5A);
        EXPECT_FALSE(decodeBti(c.file.data(), c.file.size(), image)) << c.name;
        EXPECT_EQ(image.width, 3) << c.name;
        EXPECT_EQ(image.height, 2) << c.name;
        EXPECT_EQ(image.pixels, Bytes(24, 0x5A)) << c.name;
    }
    RgbaImage image;
    EXPECT_FALSE(decodeBti(nullptr, 0, image));
    EXPECT_TRUE(decodeBti(good.data(), good.size(), image));
}

TEST(BtiDecode, TheLargestSideIsAcceptedAndOneMoreRefused) {
    // 4096 x 1 and 1 x 4096 in I8; one pixel more in either direction fails.
    const Sample i8 = simpleFormats()[1];
    for (const auto& [w, h] : std::vector<std::array<int, 2>>{{kBtiMaxSide, 1}, {1, kBtiMaxSide}}) {
        const Bytes file = btiFile(1, w, h, blockData(i8, w, h));
        RgbaImage image;
        ASSERT_TRUE(decodeBti(file.data(), file.size(), image)) << w << "x" << h;
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        const Bytes bigger = btiFile(1, w == 1 ? 1 : w + 1, h == 1 ? 1 : h + 1,
                                     blockData(i8, w == 1 ? 8 : w + 8, h == 1 ? 4 : h + 4));
        EXPECT_FALSE(decodeBti(bigger.data(), bigger.size(), image)) << "one more than " << w << "x" << h;
    }
}

class BtiFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const std::filesystem::path path = dir.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(BtiFiles, LoadReadsAWholeFileAndRefusesWhatCannotBeRead) {
    const Sample i4 = simpleFormats()[0];
    const Bytes good = btiFile(0, 13, 7, blockData(i4, 13, 7));
    RgbaImage image;
    ASSERT_TRUE(loadBtiFile(write("good.bti", good), image));
    expectPixels(image, 13, 7, [&](int x, int y) { return i4.rgba(i4.raw(x, y) & 15); }, "good.bti");

    RgbaImage untouched;
    EXPECT_FALSE(loadBtiFile(dir.path() / "missing.bti", untouched));
    EXPECT_FALSE(loadBtiFile(dir.path(), untouched));
    EXPECT_FALSE(loadBtiFile(write("short.bti", Bytes(good.begin(), good.begin() + 31)), untouched));
    EXPECT_FALSE(loadBtiFile(write("truncated.bti", Bytes(good.begin(), good.end() - 1)), untouched));
    Bytes palette = good;
    palette[0] = 9;
    EXPECT_FALSE(loadBtiFile(write("palette.bti", palette), untouched));
    EXPECT_EQ(untouched.width, 0);
    EXPECT_TRUE(untouched.pixels.empty());
}

TEST_F(BtiFiles, AFileTooLargeForAnyTextureIsNotRead) {
    // A sparse file: its size is above the limit although it takes no room.
    const Sample i8 = simpleFormats()[1];
    const std::filesystem::path path = write("huge.bti", btiFile(1, 8, 4, blockData(i8, 8, 4)));
    std::filesystem::resize_file(path, kBtiMaxFileSize + 1);
    RgbaImage image;
    EXPECT_FALSE(loadBtiFile(path, image));
    EXPECT_EQ(image.width, 0);
    // Bytes after the texture's data are allowed in a file of sane size.
    std::filesystem::resize_file(path, 4096);
    EXPECT_TRUE(loadBtiFile(path, image));
    EXPECT_EQ(image.width, 8);
}

}  // namespace
}  // namespace brimel::launcher
