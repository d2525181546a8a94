// The steps one command-line stitch of two images is made of, timed one by one on the same files:
// decoding both, the reference-point search, the stitch job and encoding the result as JPEG.
// QM_BENCH_IMAGE1 and QM_BENCH_IMAGE2 name the images; bench/cli_bench.sh sets them and compares
// the sum with the whole command. BM_SearchRefined is the search with "Refine reference points at
// full resolution" (its counter refine_ms the refinement's own share), which bench/job_compare.sh
// sets beside BM_Search for the refinement's cost.
#include "Orvaneer.h"
#include "RasterImage.h"
#include "SearchJob.h"
#include "SearchSettings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Decoded images, found points and the stitched result, made once and shared by the benchmarks.
struct CStitchInputs {
    CRasterImage image1, image2, result;
    C2DPoint points1[2], points2[2];
    bool bReady = false;
};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

COptions DefaultOptions() {
    return COptions(); // the defaults, as with an empty settings file
}

bool Stitch(CStitchInputs& in) {
    COrvaneer job;
    job.SetUp(&in.image1, &in.image2, &in.result, 0, in.points1, in.points2, DefaultOptions());
    return job.Stitch() == STITCH_DONE;
}

CStitchInputs& Inputs(benchmark::State& state) {
    static CStitchInputs in;
    if (in.bReady) return in;
    if (!in.image1.LoadFile(Env("QM_BENCH_IMAGE1")) || !in.image2.LoadFile(Env("QM_BENCH_IMAGE2")) ||
        !in.image1.CreateMask() || !in.image2.CreateMask()) {
        state.SkipWithError("set QM_BENCH_IMAGE1 and QM_BENCH_IMAGE2 to two readable images");
        return in;
    }
    const CSearchJobResult found =
        RunSearchJob(in.image1, in.image2, SearchParamsOf(DefaultOptions()), 0, {});
    if (found.m_nResult != SEARCH_POINTS_FOUND) {
        state.SkipWithError("the search found no reference points");
        return in;
    }
    in.points1[0] = {double(found.p11.x), double(found.p11.y)};
    in.points1[1] = {double(found.p12.x), double(found.p12.y)};
    in.points2[0] = {double(found.p21.x), double(found.p21.y)};
    in.points2[1] = {double(found.p22.x), double(found.p22.y)};
    if (!Stitch(in)) {
        state.SkipWithError("the stitch failed");
        return in;
    }
    in.bReady = true;
    return in;
}

void BM_DecodeBoth(benchmark::State& state) {
    if (!Inputs(state).bReady) return;
    for (auto _ : state) {
        CRasterImage a, b;
        benchmark::DoNotOptimize(a.LoadFile(Env("QM_BENCH_IMAGE1")) && b.LoadFile(Env("QM_BENCH_IMAGE2")));
    }
}

void SearchWith(benchmark::State& state, bool bRefine) {
    CStitchInputs& in = Inputs(state);
    if (!in.bReady) return;
    CSurfSearchParams params = SearchParamsOf(DefaultOptions());
    params.bRefinePoints = bRefine;
    double refine = 0.0;
    for (auto _ : state) {
        const CSearchJobResult found = RunSearchJob(in.image1, in.image2, params, 0, {});
        refine += found.m_dRefineSeconds;
        benchmark::DoNotOptimize(found.p21);
    }
    // In both steps: a CSV report needs the same counters in every step.
    state.counters["refine_ms"] = refine * 1000.0 / double(state.iterations());
}

void BM_Search(benchmark::State& state) {
    SearchWith(state, false);
}

void BM_SearchRefined(benchmark::State& state) {
    SearchWith(state, true);
}

void BM_Composite(benchmark::State& state) {
    CStitchInputs& in = Inputs(state);
    if (!in.bReady) return;
    for (auto _ : state)
        benchmark::DoNotOptimize(Stitch(in));
}

void BM_EncodeResult(benchmark::State& state) {
    CStitchInputs& in = Inputs(state);
    if (!in.bReady) return;
    const std::string path = "/tmp/qm-cli-steps-" + std::to_string(::getpid()) + ".jpg";
    for (auto _ : state)
        benchmark::DoNotOptimize(in.result.SaveFile(path, FORMAT_JPG));
    ::unlink(path.c_str());
}

} // namespace

BENCHMARK(BM_DecodeBoth)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SearchRefined)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Composite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EncodeResult)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_MAIN();
