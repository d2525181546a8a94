/*
 * Drives CJobRunner on two real panes showing an overlapping pair cut from one texture. It covers
 * the point checks before stitching, the stitch and side-by-side results, the reference point
 * search, cancelling through the progress dialog, and the CProgressDlg captions and Esc. CRecorder
 * takes the runner's message, question, reference-point and settings prompts and records or counts
 * them instead of showing boxes, so each test checks which messages came and in what order. For a
 * cancel, HoldUntilCancel holds the worker while ActOnNextDialog clicks Cancel on the progress
 * dialog.
 */
#include "JobRunner.h"
#include "GuiTest.h"
#include "PaneHost.h"
#include "ProgressDlg.h"
#include "SearchFixtures.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Records every box instead of showing it.
struct CRecorder {
    // Text and icon of each message, in order of arrival.
    std::vector<std::pair<QString, QMessageBox::Icon>> m_messages;
    int m_nRefPointsNeeded = 0;
    int m_nSettings = 0;

    CJobPrompts Prompts() {
        CJobPrompts prompts;
        prompts.m_message = [this](QWidget*, const QString& strText, QMessageBox::Icon icon) {
            m_messages.emplace_back(strText, icon);
        };
        // Every question the runner asks is answered no.
        prompts.m_question = [](QWidget*, const QString&) { return false; };
        prompts.m_refPointsNeeded = [this](QWidget*) { ++m_nRefPointsNeeded; };
        prompts.m_settings = [this](QWidget*, COptions&) { ++m_nSettings; };
        return prompts;
    }
};

// A 320 x 160 texture; image 1 is its columns 0..199, image 2 its columns 120..319.
constexpr int kShift = 120;
// Image 1 pixel (x, y) is texture (x, y) and image 2 pixel (x, y) is texture (x + 120, y), so
// texture columns 120..199 appear in both.
void MakeOverlappingPair(CTwoPanes& panes) {
    const CTestPicture scene = MakeTexture(320, 160, 7);
    MakeGrayImage(panes.image1, 200, 160, [&](int x, int y) { return scene.At(x, y); });
    MakeGrayImage(panes.image2, 200, 160, [&](int x, int y) { return scene.At(x + kShift, y); });
    panes.ShowImages();
}

// Pane 1 gets column 150 at rows 20 and 140; pane 2 gets column 30, the same texture points.
// Either pair can be left unset.
void SetPoints(CTwoPanes& panes, bool bPane1, bool bPane2) {
    if (bPane1) {
        panes.Pane(1)->SetFirstPoint({150, 20});
        panes.Pane(1)->SetSecondPoint({150, 140});
    }
    if (bPane2) {
        panes.Pane(2)->SetFirstPoint({150 - kShift, 20});
        panes.Pane(2)->SetSecondPoint({150 - kShift, 140});
    }
}

CJobPanes PanesOf(CTwoPanes& panes) {
    // The third field is 0 here; SideBySideNeedsNoPoints passes 1 instead.
    return CJobPanes{panes.Pane(1), panes.Pane(2), 0};
}

// Must be armed before the run starts, because the progress dialog is modal inside the run and the
// timer fires within its loop.
void ClickCancelOnProgress() {
    ActOnNextDialog<CProgressDlg>([](CProgressDlg* pDlg) { pDlg->CancelButton()->click(); });
}

} // namespace

TEST(JobRunner, StitchPointChecksBeforeAnyJob) {
    struct {
        bool bPane1, bPane2;
        int nRefPointsNeeded;
        const char* pszMessage;
    } cases[] = {
        {false, false, 1, nullptr},
        {true, false, 0, "You must set two pairs of reference points before stitching."},
        {false, true, 0, "You must set two pairs of reference points before stitching."},
    };
    // No points at all gives only the reference-points prompt; points in just one pane give the
    // information message. Neither case reaches the Settings dialog.
    for (const auto& c : cases) {
        CTwoPanes panes;
        MakeOverlappingPair(panes);
        SetPoints(panes, c.bPane1, c.bPane2);
        CRecorder recorder;
        // Settings are turned on, so reaching them would show in m_nSettings.
        panes.host.m_options.m_nIsShowOptionsBeforeStitching = 1;
        CJobRunner runner(panes.host.m_options, recorder.Prompts());
        EXPECT_EQ(runner.RunStitch(nullptr, PanesOf(panes)), nullptr);
        EXPECT_EQ(recorder.m_nRefPointsNeeded, c.nRefPointsNeeded);
        EXPECT_EQ(recorder.m_nSettings, 0); // checks come before the Settings dialog
        if (c.pszMessage) {
            ASSERT_EQ(recorder.m_messages.size(), 1u);
            EXPECT_EQ(recorder.m_messages[0].first, c.pszMessage);
            EXPECT_EQ(recorder.m_messages[0].second, QMessageBox::Information);
        } else {
            EXPECT_TRUE(recorder.m_messages.empty());
        }
    }
}

TEST(JobRunner, StitchGivesTheJoinedImageAndTimerMessageOnlyWhenAsked) {
    // With the timer off no message may appear at all; with it on, exactly the timing message.
    for (int nShowTimer : {0, 1}) {
        CTwoPanes panes;
        MakeOverlappingPair(panes);
        SetPoints(panes, true, true);
        CRecorder recorder;
        panes.host.m_options.m_nIsShowTimer = nShowTimer;
        panes.host.m_options.m_nIsShowOptionsBeforeStitching = 1;
        CJobRunner runner(panes.host.m_options, recorder.Prompts());
        const std::unique_ptr<CRasterImage> pResult = runner.RunStitch(nullptr, PanesOf(panes));
        ASSERT_NE(pResult, nullptr);
        // A pure shift by 120 columns: 200 + 120 wide, as high as both images.
        EXPECT_EQ(pResult->Width(), 320u);
        EXPECT_EQ(pResult->Height(), 160u);
        EXPECT_TRUE(pResult->HasMask());
        EXPECT_EQ(runner.LastStitchResult(), 0);
        EXPECT_EQ(recorder.m_nSettings, 1);
        ASSERT_EQ(recorder.m_messages.size(), size_t(nShowTimer));
        if (nShowTimer) {
            // The time fills two characters before the point and two after, for example " 0.42
            // sec" or "12.05 sec".
            EXPECT_TRUE(QRegularExpression("^Stitching time = [ \\d]\\d\\.\\d\\d sec$")
                            .match(recorder.m_messages[0].first)
                            .hasMatch())
                << recorder.m_messages[0].first.toStdString();
            EXPECT_EQ(recorder.m_messages[0].second, QMessageBox::Information);
        }
    }
}

TEST(JobRunner, SideBySideNeedsNoPoints) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    CRecorder recorder;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    const std::unique_ptr<CRasterImage> pResult =
        runner.RunSideBySide(nullptr, {panes.Pane(1), panes.Pane(2), 1});
    ASSERT_NE(pResult, nullptr);
    EXPECT_EQ(pResult->Width(), 200u);
    // Two 200 by 160 images give 200 by 320, one above the other.
    EXPECT_EQ(pResult->Height(), 320u);
    EXPECT_TRUE(recorder.m_messages.empty());
}

TEST(JobRunner, SearchSetsFourPointsThatStitchTheScene) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    CRecorder recorder;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    ASSERT_TRUE(runner.RunSearch(nullptr, PanesOf(panes)));
    EXPECT_EQ(runner.LastSearchResult(), 0);
    EXPECT_TRUE(recorder.m_messages.empty());
    CStitchView* pPane1 = panes.Pane(1);
    CStitchView* pPane2 = panes.Pane(2);
    ASSERT_TRUE(pPane1->IsFirstPointSet() && pPane1->IsSecondPointSet());
    ASSERT_TRUE(pPane2->IsFirstPointSet() && pPane2->IsSecondPointSet());
    // The points found must differ by exactly the shift the pair was built with.
    EXPECT_EQ(pPane1->FirstPoint() - pPane2->FirstPoint(), QPoint(kShift, 0));
    EXPECT_EQ(pPane1->SecondPoint() - pPane2->SecondPoint(), QPoint(kShift, 0));

    // The searched points alone are enough for the stitch to give the full 320 by 160 scene.
    const std::unique_ptr<CRasterImage> pResult = runner.RunStitch(nullptr, PanesOf(panes));
    ASSERT_NE(pResult, nullptr);
    EXPECT_EQ(pResult->Width(), 320u);
    EXPECT_EQ(pResult->Height(), 160u);
}

TEST(JobRunner, CancelledSearchKeepsTheOtherTwoPoints) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    SetPoints(panes, true, true);
    CRecorder recorder;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    // Without a release flag the worker holds until g_bJobCancel is set, so the click lands while
    // the job runs.
    runner.SetProgressFn(HoldUntilCancel());
    ClickCancelOnProgress();
    EXPECT_FALSE(runner.RunSearch(nullptr, PanesOf(panes)));
    // The worker is waited for before its result and the points are read.
    runner.WaitIdle();
    EXPECT_EQ(runner.LastSearchResult(), 1);
    // After the cancel, pane 1 has lost its first point and pane 2 its second, while the other two
    // keep the values SetPoints gave.
    EXPECT_FALSE(panes.Pane(1)->IsFirstPointSet());
    EXPECT_EQ(panes.Pane(1)->SecondPoint(), QPoint(150, 140));
    EXPECT_EQ(panes.Pane(2)->FirstPoint(), QPoint(150 - kShift, 20));
    EXPECT_FALSE(panes.Pane(2)->IsSecondPointSet());
    ASSERT_EQ(recorder.m_messages.size(), 1u);
    EXPECT_EQ(recorder.m_messages[0].first, "Search of reference points was canceled by user!");
    // The cancel flag is cleared again once the job ends.
    EXPECT_FALSE(g_bJobCancel);
}

TEST(JobRunner, CancelledStitchGivesNoResultAndALaterJobWaitsForTheWorker) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    SetPoints(panes, true, true);
    CRecorder recorder;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    std::atomic<bool> bRelease{false};
    // With a release flag the worker keeps holding after the dialog closes, so the runner stays
    // busy.
    runner.SetProgressFn(HoldUntilCancel(&bRelease));
    ClickCancelOnProgress();
    EXPECT_EQ(runner.RunStitch(nullptr, PanesOf(panes)), nullptr);
    // The dialog has closed; the worker is held in its progress report.
    EXPECT_TRUE(runner.IsBusy());
    EXPECT_TRUE(recorder.m_messages.empty());

    // Released at the first turn of the event loop, which only a wait for the worker gives.
    QTimer::singleShot(0, [&bRelease] { bRelease = true; });
    // This second call returns only after the first job ended and gave its cancel message.
    const std::unique_ptr<CRasterImage> pResult = runner.RunStitch(nullptr, PanesOf(panes));
    // The first job ended (with its message) before the second began, which then ran to the end.
    ASSERT_EQ(recorder.m_messages.size(), 1u);
    EXPECT_EQ(recorder.m_messages[0].first, "Stitching was canceled by user");
    EXPECT_EQ(recorder.m_messages[0].second, QMessageBox::NoIcon);
    ASSERT_NE(pResult, nullptr);
    EXPECT_EQ(pResult->Width(), 320u);
}

TEST(JobRunner, WrongPointsGiveTheirMessage) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    // Both points of image 2 on one pixel: no transform.
    SetPoints(panes, true, false);
    // Both points on one pixel.
    panes.Pane(2)->SetFirstPoint({30, 30});
    panes.Pane(2)->SetSecondPoint({30, 30});
    CRecorder recorder;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    EXPECT_EQ(runner.RunStitch(nullptr, PanesOf(panes)), nullptr);
    // Wrong points give stitch result 1.
    EXPECT_EQ(runner.LastStitchResult(), 1);
    ASSERT_EQ(recorder.m_messages.size(), 1u);
    EXPECT_EQ(recorder.m_messages[0].first, "Wrong reference point position");
}

TEST(ProgressDlg, CaptionsAndBarFollowTheSharedValues) {
    std::atomic<bool> bRunning{true};
    // All three dialogs watch the same bRunning flag.
    CProgressDlg search(JOB_SEARCH, bRunning);
    CProgressDlg stitch(JOB_STITCH, bRunning);
    CProgressDlg sideBySide(JOB_SIDE_BY_SIDE, bRunning);
    EXPECT_EQ(search.windowTitle(), "Progress - reference points search");
    EXPECT_EQ(stitch.windowTitle(), "Progress - stitching");
    EXPECT_EQ(sideBySide.windowTitle(), "Progress - stitching");

    g_bJobCancel = false;
    g_nJobProgress = 40;
    // Clearing bRunning at the first turn of the dialog's loop lets it close itself as Accepted.
    QTimer::singleShot(0, [&] { bRunning = false; });
    EXPECT_EQ(stitch.exec(), QDialog::Accepted);
    EXPECT_EQ(stitch.ProgressBar()->value(), 40); // the closing tick read the shared value first
    EXPECT_FALSE(g_bJobCancel);

    bRunning = true;
    // Esc is sent while exec runs the dialog.
    QTimer::singleShot(0, [&] { QTest::keyClick(&search, Qt::Key_Escape); });
    EXPECT_EQ(search.exec(), QDialog::Rejected);
    EXPECT_TRUE(g_bJobCancel); // Esc cancels like the button
    // The shared globals are reset so later tests start clean.
    g_bJobCancel = false;
    g_nJobProgress = 0;
}

TEST(JobRunner, SearchWithAnEmptyPaneFindsNothing) {
    CTwoPanes panes;
    MakeOverlappingPair(panes);
    // Pane 2 shows no image; the search still returns true, but with result 2.
    panes.Pane(2)->SetImage(nullptr, false);
    CRecorder recorder;
    panes.host.m_options.m_nIsShowTimer = 1;
    CJobRunner runner(panes.host.m_options, recorder.Prompts());
    EXPECT_TRUE(runner.RunSearch(nullptr, PanesOf(panes)));
    EXPECT_EQ(runner.LastSearchResult(), 2);
    ASSERT_EQ(recorder.m_messages.size(), 2u); // the time first, then the result
    EXPECT_TRUE(recorder.m_messages[0].first.startsWith("Find ref. points time = "));
    EXPECT_EQ(recorder.m_messages[1].first,
              "Can't found reference points! You may try to set reference points manually.");
    // A failed search sets no points.
    EXPECT_FALSE(panes.Pane(1)->IsFirstPointSet());
}
