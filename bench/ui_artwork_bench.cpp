// Decoding speed of the hub's pictures: one BTI texture of each format at
// 512 x 512, the artwork set the hub decodes when it opens (a world map,
// five area snaps, a button skin and a sun, at sizes like the game's), and
// the built-in banner with its reduction for scale 1. A plain copy of the
// same number of RGBA bytes runs beside them as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ui/bti.h"
#include "ui/builtin_images.h"
#include "ui/rgba_image.h"

namespace {

using namespace brimel::launcher;
using Bytes = std::vector<std::uint8_t>;

struct Shape {
    int format, blockWidth, blockHeight, blockBytes;
};
constexpr Shape kShapes[] = {{0, 8, 8, 32}, {1, 8, 4, 32}, {2, 8, 4, 32}, {3, 4, 4, 32},
                             {4, 4, 4, 32}, {5, 4, 4, 32}, {6, 4, 4, 64}, {14, 8, 8, 32}};

// A file of random block data: every format accepts any bytes.
Bytes btiFile(int format, int width, int height) {
    Shape shape{};
    for (const Shape& s : kShapes) {
        if (s.format == format) shape = s;
    }
    const std::size_t blocks = static_cast<std::size_t>((width + shape.blockWidth - 1) / shape.blockWidth) *
                               ((height + shape.blockHeight - 1) / shape.blockHeight);
    Bytes file(32 + blocks * shape.blockBytes);
    std::mt19937 generator(static_cast<unsigned>(format));
    for (auto& b : file) b = static_cast<std::uint8_t>(generator());
    file[0] = static_cast<std::uint8_t>(format);
    file[2] = static_cast<std::uint8_t>(width >> 8);
    file[3] = static_cast<std::uint8_t>(width);
    file[4] = static_cast<std::uint8_t>(height >> 8);
    file[5] = static_cast<std::uint8_t>(height);
    file[28] = file[29] = file[30] = 0;
    file[31] = 32;
    return file;
}

void BM_DecodeFormat512(benchmark::State& state) {
    const Bytes file = btiFile(static_cast<int>(state.range(0)), 512, 512);
    RgbaImage image;
    for (auto _ : state) {
        if (!decodeBti(file.data(), file.size(), image)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}
BENCHMARK(BM_DecodeFormat512)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(14);

struct SetItem {
    int format, width, height;
};
// The set the hub opens with: map, five snaps, button skin, sun.
constexpr SetItem kArtworkSet[] = {{14, 640, 480}, {14, 320, 240}, {14, 320, 240}, {14, 320, 240}, {14, 320, 240},
                                   {14, 320, 240}, {5, 160, 88},   {6, 64, 64}};

void BM_DecodeArtworkSet(benchmark::State& state) {
    std::vector<Bytes> files;
    for (const SetItem& item : kArtworkSet) files.push_back(btiFile(item.format, item.width, item.height));
    for (auto _ : state) {
        for (const Bytes& file : files) {
            RgbaImage image;
            if (!decodeBti(file.data(), file.size(), image)) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(image.pixels.data());
        }
    }
}
BENCHMARK(BM_DecodeArtworkSet)->Unit(benchmark::kMillisecond);

void BM_BannerDecodeAndReduce(benchmark::State& state) {
    for (auto _ : state) {
        RgbaImage banner;
        if (!decodeBannerImage(banner)) state.SkipWithError("banner did not decode");
        reduceToHeightLimit(banner.pixels, banner.width, banner.height, 160);
        benchmark::DoNotOptimize(banner.pixels.data());
    }
}
BENCHMARK(BM_BannerDecodeAndReduce)->Unit(benchmark::kMillisecond);

// Yardstick: allocating and filling 512 x 512 RGBA bytes from a source.
void BM_CopyRgba512(benchmark::State& state) {
    const Bytes source(512 * 512 * 4, 7);
    for (auto _ : state) {
        Bytes copy(source.size());
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * 512 * 512 * 4);
}
BENCHMARK(BM_CopyRgba512);

}  // namespace

BENCHMARK_MAIN();
