// Stitching kernels on two 12-megapixel images joined with a small rotation into a canvas of about
// 20 megapixels, against the memory floor (a memcpy of the result buffer). Each benchmark takes the
// thread count as its argument. Counters: MP/s of canvas pixels; for the smoothing kernel also the
// sub-samples per second (pixels that are not plain copies of image 1, times n^2).
#include "Compositor.h"
#include "Orvaneer.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int WIDTH = 4000;
constexpr int HEIGHT = 3000;

std::unique_ptr<CRasterImage> MakeImage(int seed) {
    auto image = std::make_unique<CRasterImage>();
    image->Create(WIDTH, HEIGHT, 24);
    image->CreateMask();
    for (uint32_t row = 0; row < HEIGHT; ++row) {
        uint8_t* p = image->RowBits(row);
        for (int x = 0; x < WIDTH; ++x, p += 3) {
            p[0] = uint8_t(x * 3 + seed);
            p[1] = uint8_t(row ^ uint32_t(x));
            p[2] = uint8_t((x + int(row)) / 7 + seed);
        }
    }
    return image;
}

struct CBenchStitch {
    std::unique_ptr<CRasterImage> m_image1 = MakeImage(0);
    std::unique_ptr<CRasterImage> m_image2 = MakeImage(40);
    CRasterImage m_result;
    COrvaneer m_job;

    // Seam near x = 3000 of image 1; image 2 turned by about 0.9 degrees, the canvas about 6700 x 3060.
    // turnDegrees other than 0: image 2 turned by that angle and scaled by `scale` instead, so that
    // the sub-samples of neighbouring pixels seldom fall alike (3 degrees and 0.95 is the real pair of
    // bench/job_compare.sh).
    explicit CBenchStitch(bool bSmoothing, bool bBlending = false, bool bMaskHole = false,
                          double turnDegrees = 0.0, double scale = 1.0) {
        // One uncovered pixel makes the kernels consult image 2's coverage mask for every pixel.
        if (bMaskHole) m_image2->Mask()->SetPixelIndex(0, 0, 0);
        COptions o;
        o.m_bIsSmoothStitchRaster = bSmoothing;
        o.m_nSmoothValue = 4;
        o.m_nIsUseColorCorrection = bBlending;
        const C2DPoint p1[2] = {{3000, 500}, {3000, 2500}};
        const double turn = turnDegrees * 3.14159265358979 / 180, length = 2000 * scale;
        const C2DPoint p2[2] = {{300, 480},
                                turnDegrees != 0.0
                                    ? C2DPoint{300 - length * std::sin(turn), 480 + length * std::cos(turn)}
                                    : C2DPoint{330, 2480}};
        m_job.SetUp(m_image1.get(), m_image2.get(), &m_result, 0, p1, p2, o);
        m_job.Stitch();
    }
    double CanvasPixels() const { return double(m_result.Width()) * m_result.Height(); }
    // Pixels the smoothing kernel samples n x n times instead of copying from image 1.
    double SampledPixels() const {
        const CCompositeJob job = m_job.CompositeJob();
        const double fastLimit = job.m_bColorCorrection ? job.m_nCorrectionDistance : 1.0;
        double count = 0;
        for (int y = job.m_nTop; y < job.m_nBottom; ++y)
            for (int x = job.m_nLeft; x < job.m_nRight; ++x)
                if (!(job.m_seam.ValueAt(x + 0.5, y + 0.5) > fastLimit && x >= 0 && x < WIDTH && y >= 0 &&
                      y < HEIGHT))
                    ++count;
        return count;
    }
};

void RunKernel(benchmark::State& state, bool bSmoothing, bool bBlending) {
    static CBenchStitch* stitches[2][2] = {};
    CBenchStitch*& stitch = stitches[bSmoothing][bBlending];
    if (!stitch) stitch = new CBenchStitch(bSmoothing, bBlending); // shared by the thread-count variants
    omp_set_num_threads(int(state.range(0)));
    const CCompositeJob job = stitch->m_job.CompositeJob();
    for (auto _ : state)
        CompositeAllRows(job, bSmoothing, {}, false);
    state.counters["MP/s"] = benchmark::Counter(stitch->CanvasPixels() * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
    if (bSmoothing)
        state.counters["Msamples/s"] = benchmark::Counter(
            stitch->SampledPixels() * 16e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The smoothing kernel with blending where image 2 is turned and scaled.
void RunTurned(benchmark::State& state, CBenchStitch* stitch) {
    omp_set_num_threads(int(state.range(0)));
    const CCompositeJob job = stitch->m_job.CompositeJob();
    for (auto _ : state)
        CompositeAllRows(job, true, {}, false);
    state.counters["MP/s"] = benchmark::Counter(stitch->CanvasPixels() * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// 20 degrees and 0.9.
void BM_Smoothing4xBlendingTurned(benchmark::State& state) {
    static CBenchStitch* stitch = new CBenchStitch(true, true, false, 20.0, 0.9);
    RunTurned(state, stitch);
}
// 3 degrees and 0.95, as the real pair.
void BM_Smoothing4xBlendingTurned3(benchmark::State& state) {
    static CBenchStitch* stitch = new CBenchStitch(true, true, false, 3.0, 0.95);
    RunTurned(state, stitch);
}

void BM_PlainKernel(benchmark::State& state) {
    RunKernel(state, false, false);
}
void BM_Smoothing4x(benchmark::State& state) {
    RunKernel(state, true, false);
}
void BM_Smoothing4xBlending(benchmark::State& state) {
    RunKernel(state, true, true);
}

// The plain kernel where image 2's mask has a hole, so that each pixel is looked up on its own.
void BM_PlainKernelMaskedImage2(benchmark::State& state) {
    static CBenchStitch* stitch = new CBenchStitch(false, false, true);
    omp_set_num_threads(int(state.range(0)));
    const CCompositeJob job = stitch->m_job.CompositeJob();
    for (auto _ : state)
        CompositeAllRows(job, false, {}, false);
    state.counters["MP/s"] = benchmark::Counter(stitch->CanvasPixels() * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_SideBySide(benchmark::State& state) {
    static CBenchStitch* stitch = new CBenchStitch(false);
    omp_set_num_threads(int(state.range(0)));
    double pixels = 0;
    for (auto _ : state) {
        CRasterImage result;
        COrvaneer job;
        job.SetUpSideBySide(stitch->m_image1.get(), stitch->m_image2.get(), &result, 0, COptions());
        job.StitchSideBySide();
        pixels = double(result.Width()) * result.Height();
    }
    state.counters["MP/s"] =
        benchmark::Counter(pixels * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The memory floor: copying a buffer the size of the plain kernel's result (plus its mask).
void BM_MemcpyResult(benchmark::State& state) {
    static CBenchStitch* stitch = new CBenchStitch(false);
    const size_t bytes = stitch->m_result.ImageBytes() + stitch->m_result.Mask()->ImageBytes();
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(stitch->CanvasPixels() * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_MemcpyResult)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainKernel)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainKernelMaskedImage2)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smoothing4x)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smoothing4xBlending)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smoothing4xBlendingTurned)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smoothing4xBlendingTurned3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SideBySide)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
