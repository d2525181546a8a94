// Transforms of a 24-bit photo-sized image. CopyFrom is the baseline: a transform that costs a few
// copies is memory bound; one far above that has a kernel worth looking at.
#include "RasterImage.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

// Size of the synthetic photo; Run counts its 4000 x 3000 = 12,000,000 pixels as the items of one
// iteration.
constexpr uint32_t kWidth = 4000, kHeight = 3000;

// Builds the source image on the first call only, since IsValid is false just then, and returns
// the same static instance after that.
const CRasterImage& Photo() {
    static CRasterImage img;
    if (!img.IsValid()) {
        img.Create(kWidth, kHeight, 24);
        img.CreateMask();
        for (uint32_t row = 0; row < kHeight; ++row) {
            uint8_t* p = img.RowBits(row);
            // A 24-bit row holds kWidth * 3 bytes; the pattern mixes the byte index and the row,
            // so rows and columns differ.
            for (uint32_t i = 0; i < kWidth * 3; ++i)
                p[i] = uint8_t((i * 7 + row * 13 + (i * row >> 5)) & 255);
        }
    }
    return img;
}

// The fresh copy of the photo is made with the timer paused, so only op is measured and each op
// starts from the untransformed image, even though transforms change img in place.
void Run(benchmark::State& state, const std::function<bool(CRasterImage&)>& op) {
    CRasterImage img;
    for (auto _ : state) {
        state.PauseTiming();
        img.CopyFrom(Photo());
        state.ResumeTiming();
        // A failed transform stops this benchmark with the image's own error text.
        if (!op(img)) state.SkipWithError(img.LastError().c_str());
        benchmark::DoNotOptimize(img.Bits());
    }
    // Items are source pixels even when the output is smaller or larger, so the items-per-second
    // figures compare across all transforms.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void BM_CopyFrom(benchmark::State& state) {
    Run(state, [](CRasterImage& i) {
        CRasterImage copy;
        return copy.CopyFrom(i);
    });
}
void BM_FlipVertical(benchmark::State& state) {
    Run(state, [](CRasterImage& i) { return i.FlipVertical(); });
}
void BM_RotateLeft(benchmark::State& state) {
    Run(state, [](CRasterImage& i) { return i.RotateLeft(); });
}
void BM_ToGrayScale(benchmark::State& state) {
    Run(state, [](CRasterImage& i) { return i.ToGrayScale(); });
}
void BM_ReduceBpp8(benchmark::State& state) {
    Run(state, [](CRasterImage& i) { return i.ReduceBpp(8); });
}
void BM_ShrinkFastHalf(benchmark::State& state) {
    Run(state, [](CRasterImage& i) { return i.ShrinkFast(kWidth / 2, kHeight / 2); });
}
void BM_ResampleHalf(benchmark::State& state) {
    // state.range(0) is the resampling method given by the Arg calls in the registration below.
    Run(state, [&](CRasterImage& i) { return i.Resample(kWidth / 2, kHeight / 2, int(state.range(0))); });
}
void BM_ResampleUp15(benchmark::State& state) {
    Run(state,
        [&](CRasterImage& i) { return i.Resample(kWidth * 3 / 2, kHeight * 3 / 2, int(state.range(0))); });
}

} // namespace

BENCHMARK(BM_CopyFrom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipVertical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateLeft)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToGrayScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceBpp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkFastHalf)->Unit(benchmark::kMillisecond);
// Each Arg registers a separate run, one for bilinear and one for Lanczos.
BENCHMARK(BM_ResampleHalf)->Arg(RESAMPLE_BILINEAR)->Arg(RESAMPLE_LANCZOS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleUp15)->Arg(RESAMPLE_BILINEAR)->Arg(RESAMPLE_LANCZOS)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
