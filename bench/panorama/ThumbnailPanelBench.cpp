// thumbnail_panel_bench <photo>...: the photos added to the real thumbnail panel of a main frame in
// auto mode through "Add Images..." (offscreen), the event loop run until every entry has its
// picture. Prints the GUI thread's CPU time and its longest stall (the call itself or one event),
// the wall time until the entries are listed and painted and until all pictures are in, and
// thumbnails per second against full decodes of the same files on all cores.
#include "AppContext.h"
#include "Commands.h"
#include "MainFrame.h"
#include "PanelThumb.h"
#include "RasterImage.h"

#include <QApplication>
#include <QDir>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times every event the GUI thread delivers from its loop (nested deliveries count in their outer
// one) and notes the first paint of a watched widget.
class CTimedApp : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* pReceiver, QEvent* pEvent) override {
        const Clock::time_point start = Clock::now();
        if (pReceiver == m_pWatched && pEvent->type() == QEvent::Paint && !m_bPainted) {
            m_bPainted = true;
            m_painted = start;
        }
        if (m_nDepth++ > 0) {
            const bool bResult = QApplication::notify(pReceiver, pEvent);
            --m_nDepth;
            return bResult;
        }
        const QEvent::Type type = pEvent->type();
        const bool bResult = QApplication::notify(pReceiver, pEvent);
        const double dTook = Seconds(start, Clock::now());
        if (dTook > m_dLongestEvent) {
            m_dLongestEvent = dTook;
            m_nLongestType = type;
        }
        --m_nDepth;
        return bResult;
    }

    QObject* m_pWatched = nullptr;
    bool m_bPainted = false;
    Clock::time_point m_painted;
    double m_dLongestEvent = 0;
    QEvent::Type m_nLongestType = QEvent::None;

  private:
    int m_nDepth = 0;
};

double FullDecodesPerSecond(const QStringList& paths) {
    const Clock::time_point start = Clock::now();
    std::atomic<int> nFailed{0};
    QThreadPool pool;
    for (const QString& strPath : paths)
        pool.start([&nFailed, strPath] {
            CRasterImage image;
            if (!image.LoadFile(strPath.toStdString())) ++nFailed;
        });
    pool.waitForDone();
    if (nFailed) std::fprintf(stderr, "%d files not decoded\n", int(nFailed));
    return double(paths.size()) / Seconds(start, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    CTimedApp app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumbnail_panel_bench photo...\n");
        return 2;
    }
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QDir(QDir::currentPath()).absoluteFilePath(QString::fromLocal8Bit(argv[i]));

    CAppContext context;
    context.m_options.m_nIsShowDemonstrationDlgAtStartup = 0;
    context.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
    CMainFrame frame(context);
    const QTemporaryDir store;
    frame.SetRecentFileStore(store.filePath(QStringLiteral("recent.ini")));
    frame.StartUp();
    frame.OnCommand(ID_FILE_MODE_AUTO);
    QApplication::processEvents();
    frame.Prompts().m_openFiles = [&paths](QWidget*, CFileDialogRequest&) { return paths; };
    CPanelThumb* pThumbs = frame.Thumbnails();
    if (!pThumbs->List()->isVisible()) std::fprintf(stderr, "the thumbnail list is not shown\n");
    // Only what the call and the loop after it do counts.
    app.m_pWatched = pThumbs->List()->viewport();
    app.m_bPainted = false;
    app.m_dLongestEvent = 0;

    const double dCpuStart = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    frame.OnCommand(ID_PANEL_THUMB_ADD_IMAGES);
    const Clock::time_point listed = Clock::now();
    const double dCallCpu = ThreadCpuSeconds() - dCpuStart;
    while (!pThumbs->IsAllRead())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const Clock::time_point filled = Clock::now();
    const double dCpuFilled = ThreadCpuSeconds() - dCpuStart;
    // What the last pictures still cost: the pending layout and paint.
    QApplication::processEvents();
    const double dCpuSettled = ThreadCpuSeconds() - dCpuStart;

    if (pThumbs->Count() != int(paths.size()))
        std::fprintf(stderr, "%d of %d listed\n", pThumbs->Count(), int(paths.size()));
    const double dThumbsPerSecond = double(pThumbs->Count()) / Seconds(start, filled);
    const double dFullPerSecond = FullDecodesPerSecond(paths);
    std::printf("photos: %d, thumb size: %d, threads: %d\n", int(paths.size()),
                context.m_options.m_nThumbSize, QThread::idealThreadCount());
    std::printf("GUI thread CPU: %.3f s until all pictures are in (Add Images call %.3f s), %.3f s with "
                "the last layout and paint\n",
                dCpuFilled, dCallCpu, dCpuSettled);
    std::printf("longest GUI stall: %.3f s (Add Images call %.3f s, longest event %.3f s, %s)\n",
                std::max(Seconds(start, listed), app.m_dLongestEvent), Seconds(start, listed),
                app.m_dLongestEvent, QMetaEnum::fromType<QEvent::Type>().valueToKey(app.m_nLongestType));
    std::printf("wall: listed %.3f s, placeholders painted %.3f s, all pictures in %.3f s\n",
                Seconds(start, listed), app.m_bPainted ? Seconds(start, app.m_painted) : -1.0,
                Seconds(start, filled));
    std::printf("thumbnails/s: %.1f, full decodes/s: %.1f, ratio: %.2f\n", dThumbsPerSecond, dFullPerSecond,
                dThumbsPerSecond / dFullPerSecond);
    return 0;
}
