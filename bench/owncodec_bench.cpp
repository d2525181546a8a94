// Load and save speed of our own BMP, TGA, PCX, PNM and Sun raster codecs on a 12-megapixel
// 24-bit image. With QM_OWNCODEC_BENCH_DIR set, the files photo.* there are loaded (the script
// bench/owncodec_bench.sh makes them with netpbm and times netpbm on the same files); without it,
// a generated image is written once by our own encoders.
#include "RasterImage.h"
#include "codecs/Codec.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct COwnBenchCase {
    uint32_t nFormat;
    const char* pszExt;
};

const COwnBenchCase kCases[] = {
    {FORMAT_BMP, "bmp"}, {FORMAT_TGA, "tga"}, {FORMAT_PCX, "pcx"}, {FORMAT_PNM, "ppm"}, {FORMAT_RAS, "ras"},
};

// Smooth bands with a little noise: runs for the RLE formats, but not only runs.
void MakePicture(CRasterImage& img) {
    img.Create(4000, 3000, 24);
    uint32_t seed = 99;
    for (uint32_t row = 0; row < img.Height(); ++row) {
        uint8_t* p = img.RowBits(row);
        for (uint32_t x = 0; x < img.Width(); ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const uint8_t noise = (seed >> 29) == 0 ? uint8_t(seed >> 24 & 7) : 0;
            p[0] = uint8_t(x / 16 + noise);
            p[1] = uint8_t(row / 12 + noise);
            p[2] = uint8_t((x + row) / 32);
        }
    }
}

const std::string& BenchDir() {
    static const std::string dir = [] {
        if (const char* env = std::getenv("QM_OWNCODEC_BENCH_DIR")) return std::string(env);
        const std::string made =
            (std::filesystem::temp_directory_path() / "quiltmere-owncodec-bench").string();
        std::filesystem::create_directories(made);
        CRasterImage picture;
        MakePicture(picture);
        for (const COwnBenchCase& c : kCases)
            picture.SaveFile(made + "/photo." + c.pszExt, c.nFormat);
        return made;
    }();
    return dir;
}

void BM_Load(benchmark::State& state, COwnBenchCase c) {
    const std::string path = BenchDir() + "/photo." + c.pszExt;
    for (auto _ : state) {
        CRasterImage img;
        if (!img.LoadFile(path, c.nFormat)) {
            state.SkipWithError(img.LastError().c_str());
            break;
        }
        benchmark::DoNotOptimize(img.Bits());
    }
}

// Through the codec into a plain file, as the reference encoders write (SaveFile's temporary file,
// fsync and rename are disk time, not codec time).
void BM_Save(benchmark::State& state, COwnBenchCase c) {
    CRasterImage img;
    if (!img.LoadFile(BenchDir() + "/photo.ppm", FORMAT_PNM)) {
        state.SkipWithError(img.LastError().c_str());
        return;
    }
    const std::string out = BenchDir() + "/ours." + c.pszExt;
    const CCodecEntry* codec = FindCodec(c.nFormat);
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        std::string error;
        const bool ok = f && codec->write(img, CCodecOptions{}, f, error);
        if (f) std::fclose(f);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

const bool kRegistered = [] {
    for (const COwnBenchCase& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_Load/") + c.pszExt).c_str(), BM_Load, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_Save/") + c.pszExt).c_str(), BM_Save, c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
