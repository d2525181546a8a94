// Stitch of a 2000 x 1400 pair shifted by 700 columns: the engine called directly, and the same
// job through CJobRunner with its worker thread and progress dialog (offscreen).
#include "JobRunner.h"
#include "Orvaneer.h"
#include "PaneHost.h"
#include "XDoc.h"

#include <QApplication>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace {

// Image 1's column x holds the pattern of image 0's column x + 700, so the two images share 1300
// columns.
constexpr int kWidth = 2000, kHeight = 1400, kShift = 700;

// Shared fixture: two generated images, a stitch pane for each on one document and window, and
// reference points on the same scene column in both panes.
struct CBenchPanes {
    CTestHost host;
    CxDoc doc;
    CRasterImage images[2];
    QWidget window;
    CStitchView* panes[2] = {};

    CBenchPanes() {
        for (int k = 0; k < 2; ++k) {
            images[k].Create(kWidth, kHeight, 24);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    // The pattern is a function of the scene column sx, and the uint8_t casts wrap
                    // the values, so equal sx gives equal pixels in both images.
                    const int sx = x + k * kShift;
                    images[k].SetPixelColor(x, y,
                                            RGBQUAD{uint8_t(sx * 7 + y), uint8_t(sx ^ y), uint8_t(y * 3), 0});
                }
            panes[k] = new CStitchView(&host, &window);
            panes[k]->SetDocument(&doc);
            panes[k]->SetImage(&images[k], false);
        }
        // Column 1000 of image 0 and column 300 of image 1 are the same scene column; the two
        // points sit on it at rows 100 and 1300.
        panes[0]->SetFirstPoint({1000, 100});
        panes[0]->SetSecondPoint({1000, 1300});
        panes[1]->SetFirstPoint({1000 - kShift, 100});
        panes[1]->SetSecondPoint({1000 - kShift, 1300});
    }
};

// Built on first use, and each benchmark calls this before its timing loop, so the image
// generation is never timed.
CBenchPanes& Panes() {
    static CBenchPanes panes;
    return panes;
}

void BM_EngineDirect(benchmark::State& state) {
    CBenchPanes& p = Panes();
    // The same points the panes hold, so the direct run and the runner stitch the same job.
    const C2DPoint points1[2] = {{1000, 100}, {1000, 1300}};
    const C2DPoint points2[2] = {{1000 - kShift, 100}, {1000 - kShift, 1300}};
    for (auto _ : state) {
        CRasterImage result;
        // A fresh job and result every iteration, so each iteration pays for a complete stitch.
        COrvaneer job;
        job.SetUp(&p.images[0], &p.images[1], &result, 0, points1, points2, p.host.m_options,
                  ReportJobProgress, 1);
        benchmark::DoNotOptimize(job.Stitch());
    }
}

void BM_JobRunner(benchmark::State& state) {
    CBenchPanes& p = Panes();
    CJobPrompts prompts = CJobPrompts::Interactive();
    // Both prompts are replaced by lambdas that do nothing, so no message box or settings dialog
    // is shown during the runs.
    prompts.m_message = [](QWidget*, const QString&, QMessageBox::Icon) {};
    prompts.m_settings = [](QWidget*, COptions&) {};
    CJobRunner runner(p.host.m_options, prompts);
    for (auto _ : state)
        benchmark::DoNotOptimize(runner.RunStitch(nullptr, {p.panes[0], p.panes[1], 0}));
}

// Real time is measured because the runner's work happens on its worker thread, which the main
// thread's CPU time would miss.
BENCHMARK(BM_EngineDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_JobRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, so Qt starts on the offscreen platform and needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
