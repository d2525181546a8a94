// Cost of one wheel-zoom step in the real document window: a main frame with a 100-megapixel
// image in pane 1 (and a small one in pane 2) on a 1920 x 1080 screen, driven by wheel events sent
// to the pane's viewport with the cursor over it. For each step it prints the time from the wheel
// event until the event queue is empty again (all paints done), and beside it the time of a plain
// repaint of the same viewport at the same zoom and scroll: the difference is what the step costs
// beyond painting.
// Run: QT_QPA_PLATFORM=offscreen <build>/bench/docview/zoom_bench [rounds [width height]]
//      (or under xvfb-run -a with QT_QPA_PLATFORM=xcb to include the X server's share)
#include "AppContext.h"
#include "ChildFrame.h"
#include "MainFrame.h"
#include "OptionsStore.h"
#include "RasterImage.h"
#include "StitchView.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <vector>

namespace {

// A 24-bit image whose pixels all differ from their neighbours, so no page stays untouched.
bool MakeImage(CRasterImage& image, uint32_t nWidth, uint32_t nHeight) {
    if (!image.Create(nWidth, nHeight, 24)) return false;
#pragma omp parallel for schedule(static)
    for (long row = 0; row < long(nHeight); ++row) {
        uint8_t* p = image.RowBits(uint32_t(row));
        for (uint32_t x = 0; x < nWidth; ++x) {
            p[3 * x] = uint8_t(x * 7 + row);
            p[3 * x + 1] = uint8_t(row * 3 + x / 64);
            p[3 * x + 2] = uint8_t(x ^ row);
        }
    }
    return true;
}

void Settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// Processor time of the whole process (all threads): on a shared machine waiting for a core does
// not count, so the figures hold under load; wall time is printed beside them.
class CCpuTimer {
  public:
    CCpuTimer() { restart(); }
    void restart() {
        m_dStart = Now();
        m_wall.start();
    }
    double Milliseconds() const { return Now() - m_dStart; }
    double WallMilliseconds() const { return double(m_wall.nsecsElapsed()) / 1e6; }

  private:
    static double Now() {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    double m_dStart = 0;
    QElapsedTimer m_wall;
};

// A wheel event of nDelta eighths of a degree (120 is one notch, positive zooms in) at the
// viewport's centre, handled at once or queued as the window system queues its input.
void Wheel(QWidget* pViewport, int nDelta, bool bQueued = false) {
    const QPointF ptLocal = QRectF(pViewport->rect()).center();
    auto* pEvent = new QWheelEvent(ptLocal, pViewport->mapToGlobal(ptLocal), QPoint(), QPoint(0, nDelta),
                                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    if (bQueued) {
        QApplication::postEvent(pViewport, pEvent);
    } else {
        QApplication::sendEvent(pViewport, pEvent);
        delete pEvent;
    }
}

struct CSamples {
    std::vector<double> m_step, m_paint, m_wall;
    std::vector<int> m_pixels, m_others; // viewport pixels painted, paints of other widgets
};

// Counts what a step paints: the viewport's painted pixels and the paint events of everything else.
class CPaintCounter : public QObject {
  public:
    explicit CPaintCounter(QWidget* pViewport) : m_pViewport(pViewport) {}
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint) {
            if (pWatched == m_pViewport) {
                for (const QRect& rc : static_cast<QPaintEvent*>(pEvent)->region())
                    m_nPixels += rc.width() * rc.height();
            } else {
                ++m_nOthers;
            }
        }
        return false;
    }
    QWidget* m_pViewport;
    int m_nPixels = 0;
    int m_nOthers = 0;
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit()); // never the user's settings
    QApplication application(argc, argv);
    const int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const uint32_t nWidth = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[2]))) : 12000;
    const uint32_t nHeight = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 8400;

    CAppContext app;
    InitAppContext(app, COptionsStore());
    app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0;
    CMainFrame frame(app);
    frame.Prompts().m_tell = [](QWidget*, const QString&) {};
    frame.Prompts().m_hint = [](QWidget*, int, const QString&, bool&) {};
    frame.Prompts().m_whyRefPoints = [](QWidget*, bool&) {};
    frame.StartUp();
    frame.showNormal();
    frame.setGeometry(0, 0, 1920, 1080);
    CChildFrame* pChild = frame.ActiveChild();
    if (!pChild) return 1;
    pChild->showMaximized();

    CRasterImage large, small;
    if (!MakeImage(large, nWidth, nHeight) || !MakeImage(small, 4000, 3000)) {
        std::fprintf(stderr, "zoom_bench: images not created\n");
        return 1;
    }
    if (pChild->AcquireImage(pChild->PaneView(2), small) != 0 ||
        pChild->AcquireImage(pChild->PaneView(1), large) != 0)
        return 1;
    CStitchView* pView = pChild->PaneView(1);
    QWidget* pViewport = pView->viewport();
    Settle();
    QCursor::setPos(pViewport->mapToGlobal(pViewport->rect().center()));
    Settle();
    std::printf("platform %s, viewport %dx%d, image %ux%u, cursor over the viewport: %s\n",
                qPrintable(QApplication::platformName()), pViewport->width(), pViewport->height(),
                pView->Image()->Width(), pView->Image()->Height(), pViewport->underMouse() ? "yes" : "no");

    // From the smallest zoom to 4 and back, each step timed; per zoom the median over the rounds.
    std::map<double, CSamples> samples;
    CPaintCounter counter(pViewport);
    application.installEventFilter(&counter);
    for (int i = 0; i < 20 && pView->Zoom() > CxView::m_dMinZoom; ++i)
        Wheel(pViewport, -120);
    Settle();
    for (int nRound = 0; nRound < nRounds; ++nRound) {
        for (int nDirection : {120, -120}) {
            for (;;) {
                const double dBefore = pView->Zoom();
                if ((nDirection > 0 && dBefore >= 4) || (nDirection < 0 && dBefore <= CxView::m_dMinZoom))
                    break;
                counter.m_nPixels = counter.m_nOthers = 0;
                CCpuTimer timer;
                Wheel(pViewport, nDirection);
                Settle();
                const double dStep = timer.Milliseconds(), dWall = timer.WallMilliseconds();
                const int nPixels = counter.m_nPixels, nOthers = counter.m_nOthers;
                CSamples& s = samples[pView->Zoom()];
                s.m_wall.push_back(dWall);
                timer.restart();
                pViewport->repaint();
                const double dPaint = timer.Milliseconds();
                s.m_step.push_back(dStep);
                s.m_paint.push_back(dPaint);
                s.m_pixels.push_back(nPixels);
                s.m_others.push_back(nOthers);
            }
        }
    }
    const double dViewport = double(pViewport->width()) * pViewport->height();
    std::printf("processor time per step (median of %d), the step's wall time beside it\n", nRounds);
    std::printf("%8s %10s %10s %10s %10s %10s %8s\n", "zoom", "step ms", "paint ms", "beyond ms", "wall ms",
                "viewports", "others");
    std::vector<double> beyond;
    for (const auto& [dZoom, s] : samples) {
        const double dStep = Median(s.m_step), dPaint = Median(s.m_paint);
        beyond.push_back(dStep - dPaint);
        std::printf("%8.3f %10.2f %10.2f %10.2f %10.2f %10.2f %8d\n", dZoom, dStep, dPaint, dStep - dPaint,
                    Median(s.m_wall), s.m_pixels.back() / dViewport, s.m_others.back());
    }
    std::printf("worst step beyond paint: %.2f ms, median %.2f ms\n",
                *std::max_element(beyond.begin(), beyond.end()), Median(beyond));

    // One notch of a fine-stepped wheel (eight events of 15), and four quick notches of a normal
    // wheel arriving together: the zoom levels moved, the viewport paints and the time they cost.
    struct CBurst {
        const char* m_pszName;
        int m_nEvents, m_nDelta;
    };
    const CBurst bursts[] = {{"fine wheel, one notch (8 x 15)", 8, 15},
                             {"four quick notches (4 x 120)", 4, 120}};
    std::printf("%-32s %8s %8s %8s %10s\n", "input", "from", "to", "paints", "cpu ms");
    for (const CBurst& burst : bursts) {
        for (int nSign : {1, -1}) {
            pView->SetZoom(0.25);
            Settle();
            const double dFrom = pView->Zoom();
            counter.m_nPixels = counter.m_nOthers = 0;
            CCpuTimer timer;
            for (int i = 0; i < burst.m_nEvents; ++i)
                Wheel(pViewport, nSign * burst.m_nDelta, true);
            Settle();
            const double dMs = timer.Milliseconds();
            std::printf("%-32s %8.3f %8.3f %8.2f %10.2f\n", burst.m_pszName, dFrom, pView->Zoom(),
                        counter.m_nPixels / dViewport, dMs);
        }
    }
    for (CChildFrame* p : frame.Children())
        for (int nPane = 1; nPane <= 2; ++nPane)
            p->PaneView(nPane)->SetModified(false);
    return 0;
}
