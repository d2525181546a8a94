#include "BusyRun.h"

#include "GuiTest.h"
#include "JobProgress.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

TEST(BusyRun, QuickWorkRunsToItsEndWithoutADialog) {
    bool bRan = false;
    EXPECT_TRUE(RunBusy(nullptr, "Loading", [&] { bRan = true; }));
    EXPECT_TRUE(bRan);
    EXPECT_EQ(VisibleTopLevel<QProgressDialog>(), nullptr);
}

// The work stops on the cancel flag, as a metafile render does.
TEST(BusyRun, CancelStopsWorkThatWatchesTheFlag) {
    std::atomic<bool> bStopped{false};
    ActOnNextDialog<QProgressDialog>([](QProgressDialog* pDlg) {
        EXPECT_EQ(pDlg->labelText(), "Loading a.emf ...");
        pDlg->findChild<QPushButton*>()->click();
    });
    const bool bFinished = RunBusy(
        nullptr, "Loading a.emf ...",
        [&] {
            while (!g_bJobCancel)
                QThread::msleep(1);
            bStopped = true;
        },
        0);
    EXPECT_FALSE(bFinished);
    EXPECT_TRUE(bStopped);
    EXPECT_FALSE(g_bJobCancel); // the next job starts clean
}

// Work that cannot stop early is still waited for: nothing it touches is freed under it.
TEST(BusyRun, CancelWaitsForWorkThatIgnoresTheFlag) {
    std::atomic<bool> bRelease{false}, bEnded{false};
    ActOnNextDialog<QProgressDialog>([&](QProgressDialog* pDlg) {
        pDlg->findChild<QPushButton*>()->click();
        bRelease = true;
    });
    EXPECT_FALSE(RunBusy(
        nullptr, "Loading",
        [&] {
            while (!bRelease)
                QThread::msleep(1);
            QThread::msleep(50);
            bEnded = true;
        },
        0));
    EXPECT_TRUE(bEnded);
}
