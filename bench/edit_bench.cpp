// The pane edits on a 100-megapixel 24-bit image: Rotate 90 left and right, Mirror and Flip against
// a plain memcpy of the same bytes on the same number of threads (1 and 2), the crop of a quarter,
// and the 50 % bicubic resize. With QM_EDIT_BENCH_FILE set (bench/edit_resize_compare.sh), the
// resize runs on that file instead, so that its time compares with another tool's on the same pixels.
#include "ParallelRows.h"
#include "RasterImage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr uint32_t kWidth = 10000, kHeight = 10000;

const CRasterImage& Picture() {
    static CRasterImage img;
    if (!img.IsValid()) {
        if (const char* pszFile = std::getenv("QM_EDIT_BENCH_FILE")) {
            img.SetPixelLimit(UINT64_MAX);
            img.LoadFile(pszFile);
        } else {
            img.Create(kWidth, kHeight, 24);
            ParallelRows(0, kHeight, [](int64_t row, int) {
                uint8_t* p = img.RowBits(uint32_t(row));
                for (uint32_t i = 0; i < kWidth * 3; ++i)
                    p[i] = uint8_t((i * 7 + row * 13 + (i * row >> 5)) & 255);
            });
        }
    }
    return img;
}

// The operation on a fresh copy of the picture each round; only the operation is timed. bMask adds
// the coverage mask every pane's image carries, so that it is transformed too.
void Run(benchmark::State& state, const std::function<bool(CRasterImage&)>& op, bool bMask = false) {
    omp_set_num_threads(int(state.range(0)));
    const CRasterImage& picture = Picture();
    if (!picture.IsValid()) {
        state.SkipWithError("no picture");
        return;
    }
    CRasterImage img;
    for (auto _ : state) {
        state.PauseTiming();
        img.CopyFrom(picture);
        if (bMask) img.CreateMask();
        state.ResumeTiming();
        if (!op(img)) state.SkipWithError(img.LastError().c_str());
        benchmark::DoNotOptimize(img.Bits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(picture.ImageBytes()));
}

// The baseline: the picture's bytes copied into a new buffer, split over the threads like the kernels.
void BM_Memcpy(benchmark::State& state) {
    Run(state, [](CRasterImage& img) {
        CRasterImage copy;
        if (!copy.Create(img.Width(), img.Height(), 24)) return false;
        const int64_t nRows = img.Height();
        const size_t nRowBytes = img.RowBytes();
        ParallelRowBlocks(0, nRows, [&](int64_t first, int64_t last, int) {
            std::memcpy(copy.RowBits(uint32_t(first)), img.RowBits(uint32_t(first)),
                        size_t(last - first) * nRowBytes);
        });
        img.TakeFrom(copy);
        return true;
    });
}
void BM_RotateLeft(benchmark::State& state) {
    Run(state, [](CRasterImage& img) { return img.RotateLeft(); });
}
void BM_RotateLeftMasked(benchmark::State& state) {
    Run(
        state, [](CRasterImage& img) { return img.RotateLeft(); }, true);
}
void BM_RotateRight(benchmark::State& state) {
    Run(state, [](CRasterImage& img) { return img.RotateRight(); });
}
void BM_Mirror(benchmark::State& state) {
    Run(state, [](CRasterImage& img) { return img.MirrorHorizontal(); });
}
void BM_MirrorMasked(benchmark::State& state) {
    Run(
        state, [](CRasterImage& img) { return img.MirrorHorizontal(); }, true);
}
void BM_Flip(benchmark::State& state) {
    Run(state, [](CRasterImage& img) { return img.FlipVertical(); });
}
void BM_CropQuarter(benchmark::State& state) {
    Run(state, [](CRasterImage& img) {
        return img.Crop(img.Width() / 4, img.Height() / 4, img.Width() * 3 / 4 - 1, img.Height() * 3 / 4 - 1);
    });
}
void BM_ResizeHalfBicubic(benchmark::State& state) {
    Run(state, [](CRasterImage& img) {
        return img.Resample((img.Width() + 1) / 2, (img.Height() + 1) / 2, RESAMPLE_BICUBIC);
    });
}

} // namespace

BENCHMARK(BM_Memcpy)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateLeft)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateLeftMasked)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateRight)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mirror)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MirrorMasked)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flip)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CropQuarter)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResizeHalfBicubic)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
