#include "BusyRun.h"

#include "JobProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

// Serves paint and timer events, not input, until `bDone` or `nMs` have passed.
void WaitQuietly(const std::atomic<bool>& bDone, int nMs) {
    QElapsedTimer clock;
    clock.start();
    while (!bDone && (nMs < 0 || clock.elapsed() < nMs)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        if (!bDone) QThread::msleep(5);
    }
}

} // namespace

bool RunBusy(QWidget* pParent, const QString& strText, const std::function<void()>& work,
             int nDialogAfterMs) {
    std::atomic<bool> bDone{false};
    g_bJobCancel = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            bDone = true;
        });
    } catch (const std::system_error&) {
        // No thread to be had: do the work here, as before there were workers.
        work();
        bDone = true;
    }
    WaitQuietly(bDone, nDialogAfterMs);
    bool bCancelled = false;
    if (!bDone) {
        QProgressDialog dlg(strText, QStringLiteral("Cancel"), 0, 0, pParent);
        dlg.setWindowModality(Qt::ApplicationModal);
        dlg.setAutoClose(false);
        dlg.setAutoReset(false);
        dlg.setMinimumDuration(0);
        QObject::connect(&dlg, &QProgressDialog::canceled, &dlg, [&] {
            bCancelled = true;
            g_bJobCancel = true;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
            if (bDone) dlg.accept();
        });
        poll.start(50);
        dlg.exec();
        // After a Cancel the work may still be finishing.
        WaitQuietly(bDone, -1);
    }
    if (worker.joinable()) worker.join();
    g_bJobCancel = false;
    QApplication::restoreOverrideCursor();
    return !bCancelled;
}
