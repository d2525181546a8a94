// Load and save speed of the codecs on a 12-megapixel photograph-like image: JPEG, PNG and TIFF
// (bench/codec_bench.sh times djpeg/cjpeg, netpbm and libtiff's tools beside them) and our own BMP,
// TGA, PCX, PNM and Sun raster (bench/owncodec_bench.sh times netpbm beside them). With
// QM_CODEC_BENCH_DIR set, the files photo.* there are loaded and photo.ppm is what the savers encode
// (the scripts make them with the reference tools; run them with a --benchmark_filter for the
// formats they made); without it, a textured image is generated and written once by our encoders.
#include "RasterImage.h"
#include "codecs/Codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct CBenchCase {
    uint32_t nFormat;
    const char* pszFile;
    uint32_t nOption;
};

// Baseline JPEG at quality 90 (cjpeg's default coding), default PNG, LZW with predictor TIFF; the
// plain formats with their only coding.
const CBenchCase kCases[] = {
    {FORMAT_JPG, "photo.jpg", JPEG_BASELINE},
    {FORMAT_PNG, "photo.png", PNG_PLAIN},
    {FORMAT_TIF, "photo.tif", TIFF_LZW},
    {FORMAT_BMP, "photo.bmp", 0},
    {FORMAT_TGA, "photo.tga", 0},
    {FORMAT_PCX, "photo.pcx", 0},
    {FORMAT_PNM, "photo.ppm", 0},
    {FORMAT_RAS, "photo.ras", 0},
};

// A smooth colour field with fine grain, roughly what a camera delivers.
void MakePhoto(CRasterImage& img) {
    img.Create(4000, 3000, 24);
    uint32_t seed = 12345;
    for (uint32_t row = 0; row < img.Height(); ++row) {
        uint8_t* p = img.RowBits(row);
        for (uint32_t x = 0; x < img.Width(); ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            const int base = int((x / 16 + row / 12) % 200);
            p[0] = uint8_t(std::clamp(40 + base / 2 + grain, 0, 255));
            p[1] = uint8_t(std::clamp(90 + int(row / 30) % 100 + grain, 0, 255));
            p[2] = uint8_t(std::clamp(30 + int(x / 25) % 180 + grain, 0, 255));
        }
    }
}

const std::string& BenchDir() {
    static const std::string dir = [] {
        if (const char* env = std::getenv("QM_CODEC_BENCH_DIR")) return std::string(env);
        const std::string made = (std::filesystem::temp_directory_path() / "quiltmere-codec-bench").string();
        std::filesystem::create_directories(made);
        CRasterImage photo;
        MakePhoto(photo);
        for (const CBenchCase& c : kCases) {
            photo.SetCodecOption(c.nOption, c.nFormat);
            photo.SaveFile(made + "/" + c.pszFile, c.nFormat);
        }
        return made;
    }();
    return dir;
}

void BM_Load(benchmark::State& state, CBenchCase c) {
    const std::string path = BenchDir() + "/" + c.pszFile;
    for (auto _ : state) {
        CRasterImage img;
        if (!img.LoadFile(path, c.nFormat)) {
            state.SkipWithError(img.LastError().c_str());
            break;
        }
        benchmark::DoNotOptimize(img.Bits());
    }
}

// Writes through the codec into a plain file, as the reference encoders do (SaveFile adds the
// temporary file, fsync and rename, which is disk time rather than codec time).
void BM_Save(benchmark::State& state, CBenchCase c) {
    CRasterImage img;
    if (!img.LoadFile(BenchDir() + "/photo.ppm", FORMAT_PNM)) {
        state.SkipWithError(img.LastError().c_str());
        return;
    }
    const std::string out = BenchDir() + "/ours." + std::string(c.pszFile).substr(6);
    const CCodecEntry* codec = FindCodec(c.nFormat);
    CCodecOptions options;
    options.nJpegQuality = 90;
    options.nOption = c.nOption;
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        std::string error;
        const bool ok = f && codec->write(img, options, f, error);
        if (f) std::fclose(f);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

const bool kRegistered = [] {
    for (const CBenchCase& c : kCases) {
        const std::string name = std::string(c.pszFile).substr(6);
        benchmark::RegisterBenchmark(("BM_Load/" + name).c_str(), BM_Load, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Save/" + name).c_str(), BM_Save, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
