/*
 * Decodes a BTI texture held in memory or in a file into row-by-row RGBA pixels. decodeBti reads
 * the big-endian header, maps the format number to a block shape and checks that the data from the
 * offset holds every block. It then walks the blocks left to right and top to bottom, decoding
 * each into a small buffer with decodeBlock and copying only the part inside the image.
 * loadBtiFile reads a file whole and passes its bytes to decodeBti.
 */
#include "ui/bti.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace brimel::launcher {

namespace {

// Header fields (big-endian).
constexpr std::size_t kFormatAt = 0;
constexpr std::size_t kWidthAt = 2;
constexpr std::size_t kHeightAt = 4;
// The 32-bit data offset counts from the start of the file, not from the end of the header.
constexpr std::size_t kDataOffsetAt = 28;

// Format numbers from the header; any number not listed has no block shape, so decodeBti refuses
// it.
enum BtiFormat : int {
    kI4 = 0,
    kI8 = 1,
    kIA4 = 2,
    kIA8 = 3,
    kRGB565 = 4,
    kRGB5A3 = 5,
    kRGBA8 = 6,
    kCMPR = 14,
};

// Pixels are stored block by block, not row by row: a block's size in pixels and the bytes it
// takes in the data.
struct BlockShape {
    int width;
    int height;
    int bytes;
};

// Every listed format packs a block into 32 bytes except RGBA8, which takes 64 in two halves. An 8
// x 8 block is the largest, which sets the size of decodeBti's block buffer.
bool blockShapeOf(int format, BlockShape& shape) {
    switch (format) {
        case kI4: shape = {8, 8, 32}; return true;
        case kI8: shape = {8, 4, 32}; return true;
        case kIA4: shape = {8, 4, 32}; return true;
        case kIA8: shape = {4, 4, 32}; return true;
        case kRGB565: shape = {4, 4, 32}; return true;
        case kRGB5A3: shape = {4, 4, 32}; return true;
        case kRGBA8: shape = {4, 4, 64}; return true;
        case kCMPR: shape = {8, 8, 32}; return true;
        default: return false;
    }
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Widens a 5- or 6-bit channel by scaling (not by bit replication).
std::uint8_t widen5(unsigned v) { return static_cast<std::uint8_t>(v * 255 / 31); }
std::uint8_t widen6(unsigned v) { return static_cast<std::uint8_t>(v * 255 / 63); }

void setPixel(std::uint8_t* px, unsigned r, unsigned g, unsigned b, unsigned a) {
    px[0] = static_cast<std::uint8_t>(r);
    px[1] = static_cast<std::uint8_t>(g);
    px[2] = static_cast<std::uint8_t>(b);
    px[3] = static_cast<std::uint8_t>(a);
}

// Five bits of red, six of green and five of blue, counted from the top bit down; the pixel is
// always opaque.
void rgb565(std::uint16_t v, std::uint8_t* px) {
    setPixel(px, widen5(v >> 11), widen6((v >> 5) & 63), widen5(v & 31), 255);
}

void rgb5a3(std::uint16_t v, std::uint8_t* px) {
    // With the top bit set, each colour has 5 bits and the pixel is opaque. With it clear, 3 bits
    // of alpha come first, then 4 bits each of red, green and blue; a 4-bit value times 17 spans 0
    // to 255 (15 * 17 = 255), and alpha 7 gives 255.
    if (v & 0x8000) {
        setPixel(px, widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31), 255);
    } else {
        setPixel(px, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17, ((v >> 12) & 7) * 255 / 7);
    }
}

// One CMPR sub-block: 4 x 4 pixels from 8 bytes, into a block buffer whose
// rows are `stride` pixels long.
void cmprSubBlock(const std::uint8_t* src, std::uint8_t* block, int stride) {
    const std::uint16_t c0 = be16(src);
    const std::uint16_t c1 = be16(src + 2);
    std::uint8_t palette[4][4];
    rgb565(c0, palette[0]);
    rgb565(c1, palette[1]);
    for (int c = 0; c < 3; ++c) {
        const unsigned p0 = palette[0][c];
        const unsigned p1 = palette[1][c];
        // With c0 > c1 there are four opaque colours, the two in between at one third and two
        // thirds. Otherwise the third colour is the mean and the fourth is transparent black.
        if (c0 > c1) {
            palette[2][c] = static_cast<std::uint8_t>((2 * p0 + p1) / 3);
            palette[3][c] = static_cast<std::uint8_t>((p0 + 2 * p1) / 3);
        } else {
            palette[2][c] = static_cast<std::uint8_t>((p0 + p1) / 2);
            palette[3][c] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = c0 > c1 ? 255 : 0;
    for (int y = 0; y < 4; ++y) {
        // Each row is one byte with two bits a pixel, the leftmost pixel in the top bits: 0xE4
        // gives indices 3, 2, 1, 0.
        const std::uint8_t row = src[4 + y];
        for (int x = 0; x < 4; ++x) {
            const int index = (row >> (6 - 2 * x)) & 3;
            std::memcpy(block + (y * stride + x) * 4, palette[index], 4);
        }
    }
}

// Decodes one block of the format into `block`: shape.width * shape.height
// RGBA pixels, row by row.
void decodeBlock(int format, const std::uint8_t* src, const BlockShape& shape, std::uint8_t* block) {
    const int count = shape.width * shape.height;
    switch (format) {
        case kI4:
            for (int i = 0; i < count; ++i) {
                // Two pixels a byte, the even-numbered one in the high nibble; the nibble times 17
                // widens it to 8 bits.
                const unsigned n = (i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4);
                setPixel(block + i * 4, n * 17, n * 17, n * 17, 255);
            }
            break;
        case kI8:
            for (int i = 0; i < count; ++i) setPixel(block + i * 4, src[i], src[i], src[i], 255);
            break;
        case kIA4:
            for (int i = 0; i < count; ++i) {
                // The high nibble is alpha and the low nibble intensity; in IA8 the alpha byte
                // comes first.
                const unsigned a = src[i] >> 4;
                const unsigned v = (src[i] & 15) * 17;
                setPixel(block + i * 4, v, v, v, a * 17);
            }
            break;
        case kIA8:
            for (int i = 0; i < count; ++i) {
                const unsigned a = src[2 * i];
                const unsigned v = src[2 * i + 1];
                setPixel(block + i * 4, v, v, v, a);
            }
            break;
        case kRGB565:
            for (int i = 0; i < count; ++i) rgb565(be16(src + 2 * i), block + i * 4);
            break;
        case kRGB5A3:
            for (int i = 0; i < count; ++i) rgb5a3(be16(src + 2 * i), block + i * 4);
            break;
        case kRGBA8:
            // Sixteen (A, R) pairs, then sixteen (G, B) pairs.
            for (int i = 0; i < count; ++i) {
                setPixel(block + i * 4, src[2 * i + 1], src[32 + 2 * i], src[32 + 2 * i + 1], src[2 * i]);
            }
            break;
        case kCMPR:
            // Four 4 x 4 sub-blocks: top-left, top-right, bottom-left, bottom-right.
            for (int s = 0; s < 4; ++s) {
                // Sub-block s starts at x0 = 4 * (s & 1), y0 = 4 * (s >> 1), so s = 3 starts at
                // pixel (4, 4). Each sub-block takes 8 bytes, and its rows are shape.width (8)
                // pixels apart.
                const int x0 = (s & 1) * 4;
                const int y0 = (s >> 1) * 4;
                cmprSubBlock(src + s * 8, block + (y0 * shape.width + x0) * 4, shape.width);
            }
            break;
    }
}

}  // namespace

bool decodeBti(const std::uint8_t* data, std::size_t size, RgbaImage& out) {
    if (data == nullptr || size < kBtiHeaderSize) return false;
    const int format = data[kFormatAt];
    const int width = be16(data + kWidthAt);
    const int height = be16(data + kHeightAt);
    const std::uint32_t offset = be32(data + kDataOffsetAt);
    // The sides are checked before any size is multiplied, which caps the allocation at 4096 *
    // 4096 * 4 bytes. The offset must leave at least one byte of data.
    if (width == 0 || height == 0 || width > kBtiMaxSide || height > kBtiMaxSide || offset >= size) return false;
    BlockShape shape;
    if (!blockShapeOf(format, shape)) return false;

    // Counts round up to whole blocks: a 10 x 6 RGB565 texture (4 x 4 blocks of 32 bytes) needs 3
    // x 2 blocks, which is 192 bytes.
    const std::size_t blocksAcross = (width + shape.width - 1) / shape.width;
    const std::size_t blocksDown = (height + shape.height - 1) / shape.height;
    const std::size_t needed = blocksAcross * blocksDown * shape.bytes;
    // offset < size was checked above, so this subtraction cannot wrap.
    if (size - offset < needed) return false;

    const std::uint8_t* src = data + offset;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    // Sized for the largest block, 8 x 8 pixels of 4 bytes.
    std::uint8_t block[8 * 8 * 4];
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (std::size_t by = 0; by < blocksDown; ++by) {
        const int y0 = static_cast<int>(by) * shape.height;
        // Edge blocks are cut: in the 10 x 6 example, the bottom row of blocks keeps 2 of its 4
        // rows and the right column keeps 2 of its 4 columns.
        const int rows = std::min(shape.height, height - y0);
        // src moves one block's bytes per block, in the order the data stores the blocks.
        for (std::size_t bx = 0; bx < blocksAcross; ++bx, src += shape.bytes) {
            const int x0 = static_cast<int>(bx) * shape.width;
            const int columns = std::min(shape.width, width - x0);
            decodeBlock(format, src, shape, block);
            // Overhanging pixels took space in the data but are not kept.
            for (int y = 0; y < rows; ++y) {
                std::memcpy(pixels.data() + (y0 + y) * rowBytes + static_cast<std::size_t>(x0) * 4,
                            block + y * shape.width * 4, static_cast<std::size_t>(columns) * 4);
            }
        }
    }
    // out is written only here, so every refusal above leaves it as it was.
    out.width = width;
    out.height = height;
    out.pixels = std::move(pixels);
    return true;
}

bool loadBtiFile(const std::filesystem::path& file, RgbaImage& out) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    // The size is checked before anything is allocated; a failed size query is also a refusal.
    if (ec || size < kBtiHeaderSize || size > kBtiMaxFileSize) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank while it was read decodes from what arrived.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A read cut short below a header's worth of bytes is a refusal.
    if (bytes.size() < kBtiHeaderSize) return false;
    return decodeBti(bytes.data(), bytes.size(), out);
}

}  // namespace brimel::launcher
