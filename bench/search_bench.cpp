// Stages of the reference-point search on a pair of generated 12-megapixel pictures with the default
// parameters, each on 1 and 2 threads (the benchmark argument), and the floor of the matching: every
// one of 5000 x 5000 descriptor distances computed plainly with four partial sums.
//
//   build/<dir>/bench/search_bench --benchmark_filter=. --benchmark_min_time=1
#include "AffineFit.h"
#include "CornerDetector.h"
#include "FindRefPoints.h"
#include "GrayRaster.h"
#include "SurfMatch.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <omp.h>

namespace {

// 4000 x 3000 gives the 12 megapixels the benchmarks are named for.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Linear congruential step; the low 8 bits are dropped and the top 24 are returned.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Overlapping rectangles of random grey with a little noise: plenty of corners everywhere.
std::vector<float> MakeTexture(int width, int height) {
    std::vector<float> t(size_t(width) * size_t(height), 128.0f);
    uint32_t state = 12345;
    // One rectangle per 300 pixels. For the 4200 x 3200 texture that is 44800 rectangles, each
    // with sides from 4 to 33.
    for (int k = 0; k < width * height / 300; ++k) {
        const int w = 4 + int(NextRandom(state) % 30), h = 4 + int(NextRandom(state) % 30);
        const int x0 = int(NextRandom(state) % uint32_t(width)),
                  y0 = int(NextRandom(state) % uint32_t(height));
        const float value = float(NextRandom(state) % 256);
        // Rectangles are clipped at the right and bottom edges; x0 and y0 are always inside the
        // texture.
        for (int y = y0; y < std::min(y0 + h, height); ++y)
            for (int x = x0; x < std::min(x0 + w, width); ++x)
                t[size_t(y) * size_t(width) + size_t(x)] = value;
    }
    // Noise from -4 to +4 is added to every pixel, and the result is clamped to 0..255.
    for (float& v : t)
        v = std::fmin(255.0f, std::fmax(0.0f, v + float(NextRandom(state) % 9) - 4.0f));
    return t;
}

struct CPair {
    CGrayRaster raster1, raster2;
};

// Raster 1 is the texture; raster 2 the texture shifted, turned by 1 degree and sampled bilinearly.
const CPair& Pair() {
    static const CPair pair = [] {
        // A 100-pixel margin on each side: raster 1 is read at offset (100, 100), and the turned
        // sampling of raster 2 stays near the interior.
        const int tw = kWidth + 200, th = kHeight + 200;
        const std::vector<float> t = MakeTexture(tw, th);
        auto at = [&](int x, int y) { return t[size_t(y) * size_t(tw) + size_t(x)]; };
        CPair p;
        p.raster1.SetSize(kHeight, kWidth);
        p.raster2.SetSize(kHeight, kWidth);
        const double c = std::cos(0.017), s = std::sin(0.017);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                p.raster1.Row(y)[x] = uint8_t(at(x + 100, y + 100));
                // Besides the 0.017 radian turn, y is scaled by 0.98, and the origin (120, 60)
                // shifts raster 2 from raster 1's (100, 100) by about 20 columns and -40 rows.
                const double sx = 120 + c * x - s * y * 0.98, sy = 60 + s * x + c * y * 0.98;
                // The clamps keep x0 + 1 and y0 + 1 inside the texture, and they keep the
                // fractions in [0, 1] where a sample point falls outside.
                const int x0 = std::clamp(int(sx), 0, tw - 2), y0 = std::clamp(int(sy), 0, th - 2);
                const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                // Adding 0.5 rounds the bilinear value to the nearest integer.
                p.raster2.Row(y)[x] = uint8_t(v + 0.5);
            }
        }
        return p;
    }();
    return pair;
}

// Copies Height x Width bytes in one block, so the rasters' rows must be packed end to end.
// FindRefPoints is only ever handed such copies, never the shared pair.
CGrayRaster Copy(const CGrayRaster& r) {
    CGrayRaster c;
    c.SetSize(r.Height(), r.Width());
    std::memcpy(c.Data(), r.Data(), size_t(r.Height()) * size_t(r.Width()));
    return c;
}

// Smoothed full-size rasters, their corners and features at level 1, and the vectors of a full run.
struct CLevelOne {
    CGrayRaster smooth1, smooth2;
    CFloatRaster map1;
    std::vector<CIntPoint> corners1, corners2;
    CSurfFeatureArrays arrays;
    std::vector<CMatchVector> allVectors;
};

const CLevelOne& LevelOne() {
    static const CLevelOne level = [] {
        CLevelOne l;
        // These stage arguments match the ones the timed benchmarks pass, so each timed stage
        // works on the same input this fixture holds.
        l.smooth1 = GaussianSmooth(Pair().raster1, 5, 1.0);
        l.smooth2 = GaussianSmooth(Pair().raster2, 5, 1.0);
        l.map1 = MeasureCornerness(l.smooth1, 3);
        DetectCorners(l.smooth1, 3, 10.0, 31, 5000, l.corners1);
        DetectCorners(l.smooth2, 3, 10.0, 31, 5000, l.corners2);
        BuildFeatures(l.smooth1, l.corners1, l.arrays.features1);
        BuildFeatures(l.smooth2, l.corners2, l.arrays.features2);
        CGrayRaster r1 = Copy(Pair().raster1), r2 = Copy(Pair().raster2);
        std::string report;
        CSurfSearchParams params;
        params.rmseThreshold = 1e300; // keep every vector for the filtration benchmark
        FindRefPoints(r1, r2, params, l.allVectors, report, nullptr);
        return l;
    }();
    return level;
}

// The benchmark argument, 1 or 2, sets the OpenMP thread count.
void SetThreads(benchmark::State& state) {
    omp_set_num_threads(int(state.range(0)));
    LevelOne(); // built outside the timing
}

void BM_Smoothing(benchmark::State& state) {
    SetThreads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(GaussianSmooth(Pair().raster1, 5, 1.0).Data());
}

void BM_Cornerness(benchmark::State& state) {
    SetThreads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(MeasureCornerness(LevelOne().smooth1, 3).Data());
}

void BM_SuppressionAndSelection(benchmark::State& state) {
    SetThreads(state);
    const CFloatRaster& measured = LevelOne().map1;
    CFloatRaster map;
    std::vector<CIntPoint> corners;
    for (auto _ : state) {
        // With timing paused, map is restored from the measured map each iteration, so every
        // iteration suppresses and selects from the same input.
        state.PauseTiming();
        map.SetSize(measured.Height(), measured.Width());
        std::memcpy(map.Data(), measured.Data(), size_t(map.Height()) * size_t(map.Width()) * sizeof(float));
        state.ResumeTiming();
        SuppressNonMaxima(map, 31, 10.0);
        SelectCorners(map, 5000, corners);
    }
    // The counter is set from the last iteration's corners.
    state.counters["corners"] = double(corners.size());
}

void BM_Descriptors(benchmark::State& state) {
    SetThreads(state);
    std::vector<CSurfFeature> features;
    // Reserved once outside the loop, so the timed builds can reuse the storage.
    features.reserve(5000);
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildFeatures(LevelOne().smooth1, LevelOne().corners1, features));
}

void BM_Matching(benchmark::State& state) {
    SetThreads(state);
    std::vector<CMatchVector> vectors;
    for (auto _ : state)
        MatchFeatureArrays(LevelOne().arrays, 1e9, 0.3, vectors);
    state.counters["features1"] = double(LevelOne().arrays.features1.size());
    state.counters["features2"] = double(LevelOne().arrays.features2.size());
    state.counters["vectors"] = double(vectors.size());
}

// The floor: all distances, one after the other, with four partial sums and nothing else.
void BM_MatchingFloor(benchmark::State& state) {
    SetThreads(state);
    const std::vector<CSurfFeature>& f1 = LevelOne().arrays.features1;
    const std::vector<CSurfFeature>& f2 = LevelOne().arrays.features2;
    // The 5000 x 5000 of the header assumes both sides reached the 5000 corners the detector was
    // asked for.
    const int n1 = int(f1.size()), n2 = int(f2.size());
    for (auto _ : state) {
        float total = 0.0f;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int i = 0; i < n1; ++i) {
            for (int j = 0; j < n2; ++j) {
                const float* a = f1[size_t(i)].descriptor;
                const float* b = f2[size_t(j)].descriptor;
                // Four independent sums over the 64 descriptor values, so the additions do not all
                // wait on a single accumulator.
                float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int k = 0; k < 64; k += 4) {
                    s0 += (a[k] - b[k]) * (a[k] - b[k]);
                    s1 += (a[k + 1] - b[k + 1]) * (a[k + 1] - b[k + 1]);
                    s2 += (a[k + 2] - b[k + 2]) * (a[k + 2] - b[k + 2]);
                    s3 += (a[k + 3] - b[k + 3]) * (a[k + 3] - b[k + 3]);
                }
                // The distances are summed into total and passed to DoNotOptimize, so the compiler
                // cannot drop the loop.
                total += float(std::sqrt(double(s0 + s1 + s2 + s3)));
            }
        }
        benchmark::DoNotOptimize(total);
    }
}

void BM_Filtration(benchmark::State& state) {
    SetThreads(state);
    for (auto _ : state) {
        // Each iteration filters a fresh copy of the full vector set, because FilterVectors takes
        // the vectors by non-const reference.
        std::vector<CMatchVector> vectors = LevelOne().allVectors;
        CAffineFit fit;
        FilterVectors(vectors, 3.0, fit);
        benchmark::DoNotOptimize(vectors.data());
    }
    state.counters["vectors"] = double(LevelOne().allVectors.size());
}

// FNV-1a of the vectors and the report, so that runs of two builds can be compared at a glance.
std::string Digest(const std::vector<CMatchVector>& vectors, const std::string& report) {
    // 32-bit FNV-1a offset basis; 16777619 is the matching prime.
    uint32_t hash = 2166136261u;
    const auto add = [&](const void* data, size_t size) {
        for (size_t k = 0; k < size; ++k)
            hash = (hash ^ static_cast<const uint8_t*>(data)[k]) * 16777619u;
    };
    add(vectors.data(), vectors.size() * sizeof(CMatchVector));
    add(report.data(), report.size());
    // "digest " is 7 characters; with 8 hex digits and the terminator that makes exactly 16.
    char text[16];
    std::snprintf(text, sizeof text, "digest %08x", hash);
    return text;
}

void BM_WholeSearch(benchmark::State& state) {
    SetThreads(state);
    for (auto _ : state) {
        state.PauseTiming();
        // Fresh copies each iteration, made while timing is paused.
        CGrayRaster r1 = Copy(Pair().raster1), r2 = Copy(Pair().raster2);
        state.ResumeTiming();
        std::vector<CMatchVector> vectors;
        std::string report;
        FindRefPoints(r1, r2, CSurfSearchParams(), vectors, report, nullptr);
        // Counter and label come from the last iteration's run.
        state.counters["vectors"] = double(vectors.size());
        state.SetLabel(Digest(vectors, report));
    }
}

} // namespace

// Each stage is registered twice, with argument 1 and argument 2 for the thread count. Real time
// is measured because the work runs on OpenMP threads.
#define SEARCH_STAGE(fn) BENCHMARK(fn)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
SEARCH_STAGE(BM_Smoothing);
SEARCH_STAGE(BM_Cornerness);
SEARCH_STAGE(BM_SuppressionAndSelection);
SEARCH_STAGE(BM_Descriptors);
SEARCH_STAGE(BM_Matching);
SEARCH_STAGE(BM_MatchingFloor);
SEARCH_STAGE(BM_Filtration);
SEARCH_STAGE(BM_WholeSearch);

BENCHMARK_MAIN();
