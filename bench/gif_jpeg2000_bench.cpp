// Load and save speed of the GIF codec in its three code-stream modes (giflib's LZW is the
// reference the run and literal-only writers are compared with) and of the JPEG 2000 codec, on a
// 2000 x 1500 scan-like image. The file size is reported as a counter.
#include "RasterImage.h"
#include "codecs/Codec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

// Text-like dark strokes on a flat page with a grey ramp down the side: long runs and short detail.
void MakeScan(CRasterImage& img, uint32_t bpp) {
    img.Create(2000, 1500, bpp);
    if (bpp == 8) img.SetGrayPalette();
    uint32_t seed = 99;
    for (uint32_t y = 0; y < img.Height(); ++y)
        for (uint32_t x = 0; x < img.Width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t v = 235;
            if (x < 100)
                v = uint8_t(y * 255 / img.Height());
            else if ((y % 40) < 12 && (x % 9) < 2 + (seed >> 30))
                v = 30;
            if (bpp == 8)
                img.SetPixelIndex(long(x), long(y), v);
            else
                img.SetPixelColor(long(x), long(y), RGBQUAD{v, uint8_t(v - 10), uint8_t(v / 2 + 40), 0});
        }
}

const CRasterImage& Scan(uint32_t bpp) {
    static CRasterImage grey, colour;
    CRasterImage& img = bpp == 8 ? grey : colour;
    if (!img.IsValid()) MakeScan(img, bpp);
    return img;
}

std::vector<uint8_t> Encode(CodecWriteFn write, const CRasterImage& img, uint32_t option) {
    FILE* f = std::tmpfile();
    CCodecOptions options;
    options.nOption = option;
    std::string error;
    std::vector<uint8_t> bytes;
    if (f && write(img, options, f, error)) {
        bytes.resize(size_t(std::ftell(f)));
        std::rewind(f);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    }
    if (f) std::fclose(f);
    return bytes;
}

void Save(benchmark::State& state, CodecWriteFn write, uint32_t bpp, uint32_t option) {
    const CRasterImage& img = Scan(bpp);
    size_t size = 0;
    for (auto _ : state)
        size = Encode(write, img, option).size();
    if (size == 0) state.SkipWithError("encoding failed");
    state.counters["bytes"] = double(size);
}

void Load(benchmark::State& state, CodecWriteFn write, CodecReadFn read, uint32_t bpp, uint32_t option) {
    const std::vector<uint8_t> bytes = Encode(write, Scan(bpp), option);
    std::string error;
    for (auto _ : state) {
        CRasterImage img;
        if (!read(bytes.data(), bytes.size(), img, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(img.Bits());
    }
}

BENCHMARK_CAPTURE(Save, GifLzw, WriteGif, 8, GIF_LZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Save, GifRle, WriteGif, 8, GIF_RLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Save, GifNone, WriteGif, 8, GIF_NONE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, GifLzw, WriteGif, ReadGif, 8, GIF_LZW)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, GifRle, WriteGif, ReadGif, 8, GIF_RLE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, GifNone, WriteGif, ReadGif, 8, GIF_NONE)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Save, Jp2, WriteJp2, 24, 0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Load, Jp2, WriteJp2, ReadJp2, 24, 0)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
