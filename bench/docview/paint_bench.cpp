// Paint cost of an image pane: one full paint of a 1920 x 1080 view, and one pan step (a scroll by
// a few pixels with its strip repainted), for a 300-megapixel and a 1-megapixel 24-bit image at
// the zooms 0.03, 0.25, 1 and 8, plus a pane with both points, the line and the veil.
// Run: QT_QPA_PLATFORM=offscreen <build>/bench/docview/paint_bench
#include "Options.h"
#include "RasterImage.h"
#include "StitchView.h"
#include "ViewHost.h"
#include "XDoc.h"
#include "XView.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

class CBenchHost : public IViewHost {
  public:
    COptions& Options() override { return m_options; }
    std::vector<CStitchView*>& Panes() override { return m_panes; }
    CxView* ActiveView() const override { return nullptr; }
    void SetActiveView(CxView*) override {}
    void OnActivePane(CStitchView*) override {}
    void OnPaneDestroyed(CStitchView*) override {}
    bool IsFirstPointMode() const override { return false; }
    bool IsSecondPointMode() const override { return false; }
    void SwitchToSecondPointMode() override {}
    bool RunMicroView(CStitchView*, QPoint, bool, QPoint&, QPoint&) override { return false; }
    void OnPrintEnded(CStitchView*) override {}
    void ClearThumbnailList() override {}

    COptions m_options;
    std::vector<CStitchView*> m_panes;
};

// A 24-bit image with a pattern that changes from pixel to pixel, so no page stays untouched.
CRasterImage& TestImage(uint32_t nWidth, uint32_t nHeight) {
    static CRasterImage large;
    static CRasterImage small;
    CRasterImage& image = nWidth > 1000 ? large : small;
    if (image.IsValid()) return image;
    if (!image.Create(nWidth, nHeight, 24)) return image;
#pragma omp parallel for schedule(static)
    for (long row = 0; row < long(nHeight); ++row) {
        uint8_t* p = image.RowBits(uint32_t(row));
        for (uint32_t x = 0; x < nWidth; ++x) {
            p[3 * x] = uint8_t(x * 7 + row);
            p[3 * x + 1] = uint8_t(row * 3);
            p[3 * x + 2] = uint8_t(x ^ row);
        }
    }
    return image;
}

struct CPane {
    CBenchHost host;
    CxDoc doc;
    std::unique_ptr<CxView> pView;

    CPane(CRasterImage& image, double dZoom, bool bStitchView) {
        host.m_options.m_bIsSBMode = false;
        host.m_options.m_bIsArmMode = false;
        if (bStitchView) {
            auto pStitch = std::make_unique<CStitchView>(&host);
            pStitch->SetFirstPoint(QPoint(int(image.Width() / 3), int(image.Height() / 4)));
            pStitch->SetSecondPoint(QPoint(int(image.Width() / 2), int(image.Height() * 3 / 4)));
            pView = std::move(pStitch);
        } else {
            pView = std::make_unique<CxView>(&host);
        }
        pView->SetDocument(&doc);
        pView->resize(1920, 1080);
        pView->SetImage(&image, false);
        pView->show();
        QApplication::processEvents();
        pView->SetZoom(dZoom);
        pView->CenterOn(QPoint(pView->ZoomedSize().width() / 2, pView->ZoomedSize().height() / 2));
        QApplication::processEvents();
    }
};

void BM_Paint(benchmark::State& state) {
    const bool bLarge = state.range(0) != 0;
    const double dZoom = double(state.range(1)) / 100.0;
    const bool bPan = state.range(2) != 0;
    const bool bStitchView = state.range(3) != 0;
    CRasterImage& image = bLarge ? TestImage(20000, 15000) : TestImage(1000, 1000);
    if (!image.IsValid()) {
        state.SkipWithError("image not created");
        return;
    }
    CPane pane(image, dZoom, bStitchView);
    const QSize zoomed = pane.pView->ZoomedSize();
    if (bPan && zoomed.width() <= 1920 && zoomed.height() <= 1080) {
        state.SkipWithError("the image fits the view: nothing to pan");
        return;
    }
    int nStep = 0;
    for (auto _ : state) {
        if (bPan) {
            // A hand drag: a few pixels per mouse move, back and forth.
            const QPoint ptDelta = (nStep++ & 1) ? QPoint(-23, -11) : QPoint(23, 11);
            pane.pView->ScrollTo(pane.pView->ScrollPosition() + ptDelta);
            QApplication::processEvents(); // paints the uncovered strips only
        } else {
            pane.pView->viewport()->repaint();
        }
    }
    // Image pixels on screen per second, so views the image fills only in part compare fairly.
    const double dShown =
        bPan ? 0.0 : double(std::min(zoomed.width(), 1920)) * std::min(zoomed.height(), 1080);
    if (!bPan)
        state.counters["shown_px"] =
            benchmark::Counter(dShown, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(std::string(bLarge ? "300 MP" : "1 MP") + (bPan ? " pan" : " full") +
                   (bStitchView ? " with line and veil" : ""));
}

void PaintArguments(benchmark::internal::Benchmark* pBench) {
    for (int nLarge : {1, 0})
        for (int nZoom : {3, 25, 100, 800})
            for (int nPan : {0, 1})
                pBench->Args({nLarge, nZoom, nPan, 0});
    for (int nLarge : {1, 0})
        pBench->Args({nLarge, 100, 0, 1});
}

} // namespace

BENCHMARK(BM_Paint)
    ->Apply(PaintArguments)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3)
    ->MeasureProcessCPUTime() // both painting threads
    ->UseRealTime();

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
