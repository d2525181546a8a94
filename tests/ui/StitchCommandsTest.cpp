// The stitch commands on the real main frame: search, stitch, placement of the result, cancel,
// the point checks, and the Settings command's retitling.
#include "Commands.h"
#include "GuiTest.h"
#include "JobProgress.h"
#include "MicroView.h"
#include "Options.h"
#include "PaneHost.h"
#include "ProgressDlg.h"
#include "SearchFixtures.h"
#include "SettingsDlg.h"
#include "UiFixture.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

QString Q(const std::string& str) {
    return QString::fromStdString(str);
}

// Standard error of a shell command (ImageMagick's compare reports there).
std::string RunForStderr(const std::string& strCommand) {
    // Appending 2>&1 merges stderr into the piped output, so compare's result is captured along
    // with identify's stdout. A failed popen returns an empty string.
    std::string strOut;
    if (FILE* pPipe = ::popen((strCommand + " 2>&1").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pPipe))
            strOut += buffer;
        ::pclose(pPipe);
    }
    return strOut;
}

// A 320 x 160 texture; a.png holds its columns 0..199, b.png its columns 120..319.
constexpr int kShift = 120;

class CStitchCommandsTest : public CUiTest {
  protected:
    // All three files sample the same texture, so a and b hold equal pixels across their shared
    // columns.
    void SetUp() override {
        CUiTest::SetUp();
        const CTestPicture scene = MakeTexture(320, 160, 7);
        Save(m_strScene = TempPath("scene.png"), 320, [&](int x, int y) { return scene.At(x, y); });
        Save(m_strA = TempPath("a.png"), 200, [&](int x, int y) { return scene.At(x, y); });
        // b is sampled at x + kShift, so its column 0 is scene column 120.
        Save(m_strB = TempPath("b.png"), 200, [&](int x, int y) { return scene.At(x + kShift, y); });
    }
    // Every image is 160 pixels high. sample gives the gray value at (x, y).
    template <class F> void Save(const std::string& strPath, int nWidth, F sample) {
        CRasterImage image;
        ASSERT_TRUE(MakeGrayImage(image, nWidth, 160, sample));
        ASSERT_TRUE(image.SaveFile(strPath, FORMAT_PNG)) << image.LastError();
    }
    void OpenBoth() {
        Start();
        ASSERT_EQ(Child()->OpenImageFile(Pane(1), Q(m_strA)), 0);
        ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(m_strB)), 0);
    }
    // Two pairs on the same scene pixels: pane 2's points lie kShift columns further left.
    void SetFourPoints() {
        // Column 150 lies in the shared range 120 to 199, so in pane 2 the same scene pixels sit
        // at x = 30.
        Pane(1)->SetFirstPoint({150, 20});
        Pane(1)->SetSecondPoint({150, 140});
        Pane(2)->SetFirstPoint({150 - kShift, 20});
        Pane(2)->SetSecondPoint({150 - kShift, 140});
    }

    std::string m_strScene, m_strA, m_strB;
};

} // namespace

TEST_F(CStitchCommandsTest, SearchStitchPlaceAndSave) {
    OpenBoth();
    CChildFrame* pSource = Child();
    // The search must set both pairs with no message, offset by exactly (120, 0).
    m_pFrame->OnCommand(ID_STITCH_SET_PIXEL_AUTO);
    EXPECT_TRUE(m_jobMessages.isEmpty()) << m_jobMessages.join('|').toStdString();
    ASSERT_TRUE(Pane(1)->IsFirstPointSet() && Pane(1)->IsSecondPointSet());
    ASSERT_TRUE(Pane(2)->IsFirstPointSet() && Pane(2)->IsSecondPointSet());
    EXPECT_EQ(Pane(1)->FirstPoint() - Pane(2)->FirstPoint(), QPoint(kShift, 0));
    EXPECT_EQ(Pane(1)->SecondPoint() - Pane(2)->SecondPoint(), QPoint(kShift, 0));

    // The Settings sheet is offered before the stitch (IsShowOptionsBeforeStitching); OK goes on.
    ASSERT_EQ(m_app.m_options.m_nIsShowOptionsBeforeStitching, 1);
    m_app.m_options.m_bIsSmoothStitchRaster = false;
    m_app.m_options.m_nIsUseColorCorrection = 0;
    bool bSheetShown = false;
    // The lambda runs when the next CSettingsSheet opens. Comparing it with OpenSettingsSheet
    // checks that the frame tracks the sheet while it shows.
    ActOnNextDialog<CSettingsSheet>([&](CSettingsSheet* pSheet) {
        bSheetShown = m_pFrame->OpenSettingsSheet() == pSheet;
        pSheet->accept();
    });
    m_pFrame->OnCommand(ID_STITCH_GO);
    EXPECT_TRUE(bSheetShown);
    EXPECT_TRUE(m_jobMessages.isEmpty()) << m_jobMessages.join('|').toStdString();

    ASSERT_EQ(m_pFrame->Children().size(), 2u);
    // The result goes to a new window that becomes Child(), and pSource still points at the source
    // window.
    ASSERT_NE(Child(), pSource);
    EXPECT_EQ(Child()->windowTitle(), "a.png+b.png");
    EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "a.png+b.png");
    EXPECT_EQ(m_pFrame->ActivePane(), Pane(1));
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    // The result width 320 equals 200 + 200 less the 80 shared columns.
    EXPECT_EQ(Pane(1)->Image()->Width(), 320u);
    EXPECT_EQ(Pane(1)->Image()->Height(), 160u);
    EXPECT_TRUE(Pane(1)->IsModified());
    EXPECT_FALSE(Pane(2)->HasImage());
    EXPECT_TRUE(m_app.m_options.m_bIsArmMode);
    // The source window keeps its images and points.
    EXPECT_EQ(pSource->PaneImage(1)->Width(), 200u);
    EXPECT_TRUE(pSource->PaneView(2)->IsSecondPointSet());

    const std::string strResult = TempPath("result.png");
    // The save returns 0 on success and clears the modified flag.
    ASSERT_EQ(Child()->SaveImageFile(Pane(1), Q(strResult)), 0);
    EXPECT_FALSE(Pane(1)->IsModified());
    // ImageMagick reads the saved file and finds the scene: without the seam's blur and the
    // colour correction the two images' equal pixels join to it exactly.
    EXPECT_EQ(RunForStderr("identify -format '%w %h' '" + strResult + "'"), "320 160");
    // compare -metric AE reports how many pixels differ beyond the 1% fuzz. "0" means the saved
    // result matches the scene.
    EXPECT_EQ(RunForStderr("compare -metric AE -fuzz 1% '" + strResult + "' '" + m_strScene + "' null:"),
              "0");
}

// Search and stitch are each cancelled while their worker is held. Only the search clears pane 1's
// first point and pane 2's second, the other two points survive both, and no result window
// appears.
TEST_F(CStitchCommandsTest, CancelLeavesNoResultAndTheKeptPoints) {
    struct {
        int nCommand;
        const char* pszMessage;
        bool bPane1First, bPane2Second; // these two are cleared by the search only
    } cases[] = {
        {ID_STITCH_SET_PIXEL_AUTO, "Search of reference points was canceled by user!", false, false},
        {ID_STITCH_GO, "Stitching was canceled by user", true, true},
    };
    OpenBoth();
    m_app.m_options.m_nIsShowOptionsBeforeStitching = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nCommand);
        m_jobMessages.clear();
        SetFourPoints();
        std::atomic<bool> bRelease{false};
        // The worker is held in its progress report until bRelease is set. The flag is atomic
        // because the worker thread reads it while this thread writes it.
        m_pFrame->Jobs().SetProgressFn(HoldUntilCancel(&bRelease));
        ActOnNextDialog<CProgressDlg>([](CProgressDlg* pDlg) { pDlg->CancelButton()->click(); });
        m_pFrame->OnCommand(c.nCommand);
        // The dialog is gone while the worker still waits in its progress report.
        EXPECT_TRUE(m_pFrame->Jobs().IsBusy());
        bRelease = true;
        m_pFrame->Jobs().WaitIdle();
        // The cancel message arrives only once the released worker has ended.
        EXPECT_EQ(m_jobMessages, QStringList{c.pszMessage});
        EXPECT_EQ(m_pFrame->Children().size(), 1u);
        EXPECT_EQ(Pane(1)->IsFirstPointSet(), c.bPane1First);
        EXPECT_EQ(Pane(2)->IsSecondPointSet(), c.bPane2Second);
        EXPECT_EQ(Pane(1)->SecondPoint(), QPoint(150, 140));
        EXPECT_EQ(Pane(2)->FirstPoint(), QPoint(150 - kShift, 20));
        EXPECT_EQ(Pane(1)->Image()->Width(), 200u);
    }
}

// Each action frees or replaces the pane images: closing the window, opening another file into
// pane 1, or saving through the window's Save 1 button. Done after a cancelled stitch, each must
// wait for the worker, so the job is idle and the cancel message is in.
TEST_F(CStitchCommandsTest, WhatFreesPaneImagesWaitsForACancelledWorker) {
    // The worker still reads the panes' images after Cancel: they may go only after it ended.
    const std::function<void()> actions[] = {
        [this] { m_pFrame->OnCommand(ID_FILE_CLOSE); },
        [this] { EXPECT_EQ(Child()->OpenImageFile(Pane(1), Q(m_strB)), 0); },
        // The window's own Save 1 button: saving may change the image (transparency filled).
        [this] {
            Pane(1)->SetModified(true);
            Child()->ChildToolBar()->Button(1)->trigger();
            EXPECT_FALSE(Pane(1)->IsModified()); // saved
        },
    };
    for (const auto& act : actions) {
        OpenBoth();
        m_jobMessages.clear();
        m_app.m_options.m_nIsShowOptionsBeforeStitching = 0;
        SetFourPoints();
        std::atomic<bool> bRelease{false};
        m_pFrame->Jobs().SetProgressFn(HoldUntilCancel(&bRelease));
        ActOnNextDialog<CProgressDlg>([](CProgressDlg* pDlg) { pDlg->CancelButton()->click(); });
        m_pFrame->OnCommand(ID_STITCH_GO);
        ASSERT_TRUE(m_pFrame->Jobs().IsBusy());
        // Released at the first turn of the event loop, which only a wait for the worker gives;
        // should act() not wait, the frame's end below releases it, within this case.
        const QObject releaser;
        QTimer::singleShot(0, &releaser, [&bRelease] { bRelease = true; });
        act();
        EXPECT_FALSE(m_pFrame->Jobs().IsBusy());
        EXPECT_EQ(m_jobMessages, QStringList{"Stitching was canceled by user"});
        // The first action closes the window, so each action starts again on a fresh frame.
        NewFrame();
    }
}

// With no points set, Stitch asks for reference points once, through m_nRefPointsNeeded, and shows
// no message. With pane 1's pair alone it shows the two-pairs message instead. Neither case opens
// a result window.
TEST_F(CStitchCommandsTest, StitchChecksThePointsFirst) {
    struct {
        bool bPane1Points;
        int nRefPointsNeeded;
        QStringList messages;
    } cases[] = {
        {false, 1, {}},
        {true, 0, {"You must set two pairs of reference points before stitching."}},
    };
    OpenBoth();
    for (const auto& c : cases) {
        m_jobMessages.clear();
        m_nRefPointsNeeded = 0;
        Pane(1)->ResetPoints();
        Pane(2)->ResetPoints();
        if (c.bPane1Points) {
            Pane(1)->SetFirstPoint({150, 20});
            Pane(1)->SetSecondPoint({150, 140});
        }
        m_pFrame->OnCommand(ID_STITCH_GO);
        EXPECT_EQ(m_nRefPointsNeeded, c.nRefPointsNeeded);
        EXPECT_EQ(m_jobMessages, c.messages);
        EXPECT_EQ(m_pFrame->Children().size(), 1u);
    }
}

TEST_F(CStitchCommandsTest, FullFilePathSettingRetitlesEveryWindowOnOkOnly) {
    OpenBoth();
    CChildFrame* pFirst = Child();
    // The second window holds only b.png, in pane 2, so its title is b's and its pane 1 reads "No
    // File".
    m_pFrame->NewDocumentWindow(1);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), Q(m_strB)), 0);
    CChildFrame* pSecond = Child();
    for (bool bOk : {false, true}) {
        SCOPED_TRACE(bOk);
        // The Full path box is ticked each time. Only accept stores it and retitles every pane of
        // both windows with full paths. Reject leaves the option and the short names as they were.
        ActOnNextDialog<CSettingsSheet>([bOk](CSettingsSheet* pSheet) {
            pSheet->ViewSettings()->m_pFullPath->setChecked(true);
            bOk ? pSheet->accept() : pSheet->reject();
        });
        m_pFrame->OnCommand(ID_VIEW_SETTINGS);
        EXPECT_EQ(m_app.m_options.m_bIsShowFullFilePath, bOk);
        const QString strA = bOk ? Q(m_strA) : "a.png";
        const QString strB = bOk ? Q(m_strB) : "b.png";
        EXPECT_EQ(pFirst->PaneTitle(1), strA);
        EXPECT_EQ(pFirst->PaneTitle(2), strB);
        EXPECT_EQ(pSecond->PaneTitle(1), "No File");
        EXPECT_EQ(pSecond->PaneTitle(2), strB);
        EXPECT_EQ(pSecond->windowTitle(), strB);
        // A window title always follows the title of its active pane.
        EXPECT_EQ(pFirst->windowTitle(), pFirst->GetPaneTitle(pFirst->ActivePane()));
    }
}

// After a horizontal split, a point-tool click in pane 2 passes the micro-view hook both panes,
// their titles, the clicked pane and point, and which point is set. m_bSideBySide is false.
TEST_F(CStitchCommandsTest, PointToolAsksTheMicroViewOfTheClickedWindow) {
    OpenBoth();
    m_pFrame->OnCommand(ID_VIEW_SPLIT_HORIZONTAL);
    CMicroViewRequest asked;
    m_pFrame->Prompts().m_microView = [&asked](QWidget*, const CMicroViewRequest& request, COptions&,
                                               QPoint& ptPane1, QPoint& ptPane2) {
        asked = request;
        ptPane1 = QPoint(-1, -1);
        // The hook's pane 2 answer is taken as the new point, so the click at (10, 12) becomes
        // (11, 13) for both the first and the second point.
        ptPane2 = request.m_ptClicked + QPoint(1, 1); // the user moved one pixel
        return true;
    };
    for (int nPoint : {1, 2}) {
        SCOPED_TRACE(nPoint);
        m_pFrame->OnCommand(nPoint == 1 ? ID_STITCH_SET_PIXEL_1 : ID_STITCH_SET_PIXEL_2);
        Pane(2)->PlaceReferencePoint({10, 12});
        EXPECT_EQ(asked.m_pPane1, Pane(1));
        EXPECT_EQ(asked.m_pPane2, Pane(2));
        EXPECT_EQ(asked.m_strTitle1, "a.png");
        EXPECT_EQ(asked.m_strTitle2, "b.png");
        EXPECT_EQ(asked.m_nClickedPane, 2);
        EXPECT_EQ(asked.m_ptClicked, QPoint(10, 12));
        EXPECT_EQ(asked.m_nPoint, nPoint);
        EXPECT_FALSE(asked.m_bSideBySide);
        EXPECT_EQ(nPoint == 1 ? Pane(2)->FirstPoint() : Pane(2)->SecondPoint(), QPoint(11, 13));
    }
}
