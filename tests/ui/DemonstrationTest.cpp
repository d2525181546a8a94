// The demonstration browser and its tutorial tasks on the real main frame: settings kept aside and
// restored, the tutorial's arguments, the requests it may send, and one whole tutorial run by the
// real quiltmere-tutorial on the generated example images.
#include "UiFixture.h"

#include "Commands.h"
#include "Demonstration.h"
#include "DemonstrationRecord.h"
#include "OptionsStore.h"
#include "TutorialExamples.h"
#include "TutorialLauncher.h"

#include <QFile>
#include <QLocalSocket>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace {

// Background colour values compared against m_nStitchBackgroundColor; kBlack stands for the user's
// own setting and kWhite for the value the drawing task applies.
constexpr int kBlack = 0x000000;
constexpr int kWhite = 0xFFFFFF;

// The resource folder and the startup-browser flag are set before NewFrame so the new frame starts
// with them; TearDown kills any tutorial process while the frame still exists, so none outlives
// the test.
class DemonstrationTest : public CUiTest {
  protected:
    void SetUp() override {
        CUiTest::SetUp();
        m_app.m_strResourceFolder = QM_PROGRAM_FOLDER;
        m_app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0;
        NewFrame();
        Start();
    }
    void TearDown() override {
        if (m_pFrame) Demo().Launcher().Kill();
        CUiTest::TearDown();
    }
    CDemonstration& Demo() { return m_pFrame->Demonstration(); }

    // A tutorial stand-in that runs until it is killed.
    QString WaitingTutorial() {
        // A shell script that replaces itself with a long sleep; owner_all makes it executable, so
        // a task started with it counts as running until Launcher().Kill ends it.
        const std::string path = TempPath("waiting-tutorial");
        std::ofstream(path) << "#!/bin/sh\nexec sleep 600\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return QString::fromStdString(path);
    }
    void StartWaitingTask(int nTask) {
        Demo().m_strTutorialProgram = WaitingTutorial();
        Demo().StartTask(nTask);
        ASSERT_TRUE(Demo().IsRunning());
    }
    // The tutorial ends the way a real one does: its process goes.
    void EndTask() {
        // The end of the process is noticed through the event loop, so the check polls for up to
        // 10 seconds rather than testing once.
        Demo().Launcher().Kill();
        QTRY_VERIFY_WITH_TIMEOUT(!Demo().IsRunning(), 10000);
    }
};

// Each case gives the seven tutorial arguments: the number passed to Reset, the task name, the
// fresh-window flag, the layout, the speed, a fixed FALSE and the auto-mode flag; task 9 has no
// name of its own and gets "Unknown Task".
TEST(DemonstrationRecordTest, TutorialArgumentsPerTask) {
    struct CCase {
        int m_nTask;
        bool m_bFresh;
        int m_nSpeed;
        bool m_bAuto;
        QStringList m_expected;
    };
    const CCase cases[] = {
        {0, false, 0, false, {"77", "Stitch Drawing", "FALSE", "SPLITTER_VERT", "0", "FALSE", "FALSE"}},
        {1, true, 2, false, {"77", "Stitch Photo", "TRUE", "SPLITTER_VERT", "2", "FALSE", "FALSE"}},
        {2, false, 1, true, {"77", "Stitch Photo Auto Mode", "FALSE", "SPLITTER_VERT", "1", "FALSE", "TRUE"}},
        {3, true, 1, false, {"77", "Stitch Map", "TRUE", "SPLITTER_VERT", "1", "FALSE", "FALSE"}},
        {4, false, 1, false, {"77", "Stitch Manual", "FALSE", "SPLITTER_VERT", "1", "FALSE", "FALSE"}},
        {9, false, 1, false, {"77", "Unknown Task", "FALSE", "SPLITTER_VERT", "1", "FALSE", "FALSE"}},
    };
    for (const CCase& c : cases) {
        CDemonstrationRecord record;
        record.Reset(77, c.m_nSpeed);
        record.m_nTask = c.m_nTask;
        record.m_bNeedsFreshWindow = c.m_bFresh;
        record.m_bAutoModeAtStart = c.m_bAuto;
        EXPECT_EQ(TutorialArguments(record), c.m_expected) << c.m_nTask;
    }
    // The program path is the folder with the program name appended, so the folder is passed with
    // its trailing slash.
    EXPECT_EQ(TutorialProgram("/opt/q/"), QString("/opt/q/quiltmere-tutorial"));
    // Buttons 1 to 4 lead to tasks 0, 1, 3 and 4; task 2 has no button, and button 5 yields -1.
    EXPECT_EQ(TaskOfButton(1), 0);
    EXPECT_EQ(TaskOfButton(2), 1);
    EXPECT_EQ(TaskOfButton(3), 3);
    EXPECT_EQ(TaskOfButton(4), 4);
    EXPECT_EQ(TaskOfButton(5), -1);
}

TEST(DemonstrationRecordTest, TaskSettings) {
    struct CCase {
        int m_nTask;
        bool m_bSmooth, m_bCombo;
        int m_nColor;
        bool m_bCropInfo, m_bFit, m_bMethodInfo;
        int m_nNewWindow;
    };
    // Each default is the opposite of what at least one task sets, so every expected value in the
    // table shows whether that task changed the field.
    COptions defaults;
    defaults.m_bIsSmoothStitchRaster = false;
    defaults.m_bIsComboStitching = false;
    defaults.m_nIsUseColorCorrection = 0;
    defaults.m_nIsShowOptionsBeforeStitching = 1;
    defaults.m_bIsShowSelectRefPointNeedInfo = true;
    defaults.m_bIsShowSelectRefPointMethodInfo = true;
    defaults.m_bIsShowCropInfo = true;
    defaults.m_bIsFitImageWhenOpen = true;
    defaults.m_nIsPutResultInNewWindow = 0;
    const CCase cases[] = {
        {0, true, true, 1, true, true, true, 0},
        {1, true, true, 1, false, true, true, 0},
        {3, true, true, 1, false, true, true, 1},
        {4, false, false, 0, true, false, false, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_nTask);
        COptions options = defaults;
        ApplyTaskSettings(c.m_nTask, options);
        EXPECT_EQ(options.m_bIsSmoothStitchRaster, c.m_bSmooth);
        EXPECT_EQ(options.m_bIsComboStitching, c.m_bCombo);
        EXPECT_EQ(options.m_nIsUseColorCorrection, c.m_nColor);
        // For every task, options-before-stitching ends at 0 and the need-info flag at false,
        // whatever the defaults were.
        EXPECT_EQ(options.m_nIsShowOptionsBeforeStitching, 0);
        EXPECT_FALSE(options.m_bIsShowSelectRefPointNeedInfo);
        EXPECT_EQ(options.m_bIsShowCropInfo, c.m_bCropInfo);
        EXPECT_EQ(options.m_bIsFitImageWhenOpen, c.m_bFit);
        EXPECT_EQ(options.m_bIsShowSelectRefPointMethodInfo, c.m_bMethodInfo);
        EXPECT_EQ(options.m_nIsPutResultInNewWindow, c.m_nNewWindow);
    }
}

TEST(DemonstrationRecordTest, EveryExampleIdHasItsFileAndPane) {
    // All twelve ids 1126 to 1137 must resolve, and every file each one names must exist under the
    // example folder; the ids just outside, 1125 and 1138, must not resolve.
    for (int nId = 1126; nId <= 1137; ++nId) {
        CExampleFile example;
        ASSERT_TRUE(ExampleFile(nId, example)) << nId;
        for (const QString& strFile : example.m_files)
            EXPECT_TRUE(QFile::exists(QStringLiteral(QM_PROGRAM_FOLDER "Example_images/") + strFile))
                << strFile.toStdString();
    }
    CExampleFile example;
    EXPECT_FALSE(ExampleFile(1125, example));
    EXPECT_FALSE(ExampleFile(1138, example));
    // Example 1136 loads into pane 2 with two named points, and its second point is the one
    // RequestsOfARunningTask expects setpoint to place.
    ASSERT_TRUE(ExampleFile(1136, example));
    EXPECT_EQ(example.m_nPane, 2);
    ASSERT_EQ(example.m_points.size(), 2u);
    EXPECT_EQ(example.m_points[1], std::make_pair(QString("stitchP2"), QPoint(47, 292)));
}

TEST_F(DemonstrationTest, DrawingTaskUsesTheDefaultBackgroundAndRestoresBlackAfterwards) {
    m_app.m_options.m_nStitchBackgroundColor = kBlack;
    StartWaitingTask(0);
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kWhite);
    EXPECT_TRUE(m_app.m_options.m_bIsSmoothStitchRaster);
    // The user's value is kept in m_backupOptions while the task's value is live.
    EXPECT_EQ(m_app.m_backupOptions.m_nStitchBackgroundColor, kBlack);
    // The user's settings are on disk too while the task runs.
    COptions onDisk;
    // The backup is also written to m_strBackupFile, so a program killed mid-task can restore it
    // at the next start, as SettingsLeftAsideByAKilledProgramReturnAtTheNextStart checks.
    COptionsStore(Demo().m_strBackupFile.toStdString()).Load(onDisk);
    EXPECT_EQ(onDisk.m_nStitchBackgroundColor, kBlack);
    // Open buttons have no tooltips while a tutorial runs, in windows opened meanwhile too.
    EXPECT_TRUE(Pane(1)->OpenButton()->toolTip().isEmpty());
    // A window opened during the task must also come up without tooltips, not only the windows
    // open when the task began.
    m_pFrame->OnCommand(ID_FILE_NEW);
    EXPECT_TRUE(Pane(2)->OpenButton()->toolTip().isEmpty());
    EndTask();
    // Ending the task restores the tooltip text, restores the user's colour and deletes the backup
    // file.
    EXPECT_EQ(Pane(2)->OpenButton()->toolTip(), QString("Open 2'nd image"));
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
    EXPECT_FALSE(QFile::exists(Demo().m_strBackupFile));
    // And the browser shows again.
    QTRY_COMPARE(m_nBrowserShown, 1);
}

TEST_F(DemonstrationTest, OpenButtonsStayHiddenDuringATaskInWindowsOpenedMeanwhile) {
    CChildFrame* pFirst = Child();
    // Gathers both panes' open buttons from every document window open at the time of the call, so
    // windows added later are included.
    const auto buttons = [this] {
        std::vector<QPushButton*> all;
        for (CChildFrame* pChild : m_pFrame->Children())
            for (int nPane = 1; nPane <= 2; ++nPane)
                all.push_back(pChild->PaneView(nPane)->OpenButton());
        return all;
    };
    StartWaitingTask(3);
    // A window opened by the tutorial, and one a stitch opens for its result.
    m_pFrame->OnCommand(ID_FILE_NEW);
    ASSERT_NE(Child(), pFirst);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(MakeImageFile("a.png", 40, 30))), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(MakeImageFile("b.png", 40, 30))), 0);
    // The copy then NewDocumentWindow(0) plays the part of a stitch putting its result in a new
    // window, giving three windows whose buttons must all be hidden.
    m_pFrame->OnCommand(ID_EDIT_COPY);
    m_pFrame->NewDocumentWindow(0);
    ASSERT_EQ(m_pFrame->Children().size(), 3u);
    for (QPushButton* pButton : buttons()) {
        EXPECT_TRUE(pButton->isHidden());
        EXPECT_TRUE(pButton->toolTip().isEmpty());
    }
    // An image that goes does not bring the button back while the task runs.
    m_pFrame->OnCommand(ID_EDIT_PASTE);
    ASSERT_TRUE(Pane(1)->HasImage());
    Pane(1)->SetModified(false);
    m_pFrame->OnCommand(ID_EDIT_UNDO);
    ASSERT_FALSE(Pane(1)->HasImage());
    EXPECT_TRUE(Pane(1)->OpenButton()->isHidden());

    EndTask();
    // After the task, a button is hidden exactly when its pane holds an image, and each pane gets
    // back its own tooltip.
    for (CChildFrame* pChild : m_pFrame->Children())
        for (int nPane = 1; nPane <= 2; ++nPane) {
            const QPushButton* pButton = pChild->PaneView(nPane)->OpenButton();
            EXPECT_EQ(pButton->isHidden(), pChild->PaneView(nPane)->HasImage());
            EXPECT_EQ(pButton->toolTip(),
                      nPane == 1 ? QString("Open 1'st image") : QString("Open 2'nd image"));
        }
}

// The mode switch made during the task is kept when the settings are restored, while the
// background colour still returns to the user's value.
TEST_F(DemonstrationTest, AutoModeChosenDuringATaskStaysAfterIt) {
    m_app.m_options.m_nStitchBackgroundColor = kBlack;
    StartWaitingTask(0);
    m_pFrame->OnCommand(ID_FILE_MODE_AUTO);
    ASSERT_TRUE(m_app.m_options.m_bIsAutoMode);
    EndTask();
    EXPECT_TRUE(m_app.m_options.m_bIsAutoMode);
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
}

TEST_F(DemonstrationTest, ManualTaskArgumentsWithAnEmptySideBySideWindowAndWithout) {
    StartWaitingTask(4);
    const QStringList arguments = Demo().Launcher().Arguments();
    // The first argument is this process's id, and the launcher runs the configured program path
    // unchanged.
    EXPECT_EQ(arguments, QStringList({QString::number(QCoreApplication::applicationPid()), "Stitch Manual",
                                      "FALSE", "SPLITTER_VERT", "1", "FALSE", "FALSE"}));
    EXPECT_EQ(Demo().Launcher().Program(), Demo().m_strTutorialProgram);
    EndTask();

    // A window holding an image needs a fresh one.
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(MakeImageFile("a.png", 20, 10))), 0);
    m_app.m_options.m_nDemonstrationSpeed = 2;
    // m_browserChoices gives the button the browser returns; button 4 leads to task 4.
    m_browserChoices = {4};
    m_pFrame->OnCommand(ID_DEMONSTRATION_BROWSER);
    ASSERT_TRUE(Demo().IsRunning());
    EXPECT_EQ(Demo().Launcher().Arguments().value(2), QString("TRUE"));
    EXPECT_EQ(Demo().Launcher().Arguments().value(4), QString("2"));
}

TEST_F(DemonstrationTest, ATutorialThatCannotStartIsReportedAndTheSettingsReturnAtOnce) {
    m_app.m_options.m_nStitchBackgroundColor = kBlack;
    // A path with no file makes the process fail to start, so the task never runs and the settings
    // come back at once.
    Demo().m_strTutorialProgram = QString::fromStdString(TempPath("no-such-tutorial"));
    m_browserChoices = {1};
    m_pFrame->OnCommand(ID_DEMONSTRATION_BROWSER);
    EXPECT_FALSE(Demo().IsRunning());
    EXPECT_TRUE(m_told.contains("Can't create process!"));
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
    EXPECT_FALSE(QFile::exists(Demo().m_strBackupFile));
    // The browser is shown once for the command and once more after the failure, so the count
    // reaches 2.
    QTRY_COMPARE(m_nBrowserShown, 2);
}

TEST_F(DemonstrationTest, RequestsAreRefusedWhileNoTaskRuns) {
    const QString strCaption = m_pFrame->windowTitle();
    // With no task running, every request kind, whether numeric, command or points, gets "refused"
    // and changes neither the caption nor the pane.
    for (const char* pszRequest : {"1186 0", "1125 1135", "1184 0", "command 32854", "points 1"})
        EXPECT_EQ(Demo().HandleRequest(pszRequest), QByteArray("refused")) << pszRequest;
    EXPECT_EQ(m_pFrame->windowTitle(), strCaption);
    EXPECT_FALSE(Child()->PaneView(1)->HasImage());
}

TEST_F(DemonstrationTest, ConnectionsFromAProcessThatIsNotTheTutorialAreClosed) {
    // The test process connects on the launcher's server name but is not the tutorial process, so
    // the connection is closed without a reply and the layout request is not acted on.
    StartWaitingTask(0);
    QLocalSocket socket;
    socket.connectToServer(Demo().Launcher().ServerName());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("1186 0\n");
    socket.flush();
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
    EXPECT_FALSE(socket.canReadLine());
    EXPECT_FALSE(m_pFrame->windowTitle().contains("ID_FILE_NEW="));
}

TEST_F(DemonstrationTest, RequestsOfARunningTask) {
    StartWaitingTask(4);
    // Each of these two requests puts an example image into a pane, as the pane titles checked
    // next show.
    EXPECT_EQ(Demo().HandleRequest("1125 1135"), QByteArray("ok"));
    EXPECT_EQ(Demo().HandleRequest("1125 1136"), QByteArray("ok"));
    EXPECT_EQ(Child()->PaneTitle(1), QString("bomber_left.tif"));
    EXPECT_EQ(Child()->PaneTitle(2), QString("bomber_right.tif"));
    // Polled because the reply only starts with the named point once the loaded example is ready.
    QTRY_VERIFY(Demo().HandleRequest("points 1").startsWith("points stitchP1="));
    // setpoint takes a pane, a point slot and a point name; here pane 1's first point goes to
    // stitchP1 and pane 2's second point to stitchP2 at (47, 292), the position ExampleFile(1136)
    // lists.
    EXPECT_EQ(Demo().HandleRequest("setpoint 1 1 stitchP1"), QByteArray("ok"));
    EXPECT_EQ(Pane(1)->FirstPoint(), QPoint(324, 56));
    EXPECT_EQ(Demo().HandleRequest("setpoint 2 2 stitchP2"), QByteArray("ok"));
    EXPECT_EQ(Pane(2)->SecondPoint(), QPoint(47, 292));
    // A name the loaded example does not define fails instead of setting a point.
    EXPECT_EQ(Demo().HandleRequest("setpoint 2 2 noSuchPoint"), QByteArray("failed"));

    // Copy and Paste act on the pane the tutorial names, and say when they cannot.
    EXPECT_EQ(Demo().HandleRequest("1185 0"), QByteArray("disabled")); // nothing copied yet
    // pane accepts only 1 and 2; pane 3 fails and leaves the active pane as it was.
    EXPECT_EQ(Demo().HandleRequest("pane 2"), QByteArray("ok"));
    EXPECT_EQ(Child()->ActivePane(), Pane(2));
    EXPECT_EQ(Demo().HandleRequest("1184 0"), QByteArray("ok"));
    EXPECT_EQ(Demo().HandleRequest("pane 1"), QByteArray("ok"));
    EXPECT_EQ(Child()->ActivePane(), Pane(1));
    EXPECT_EQ(Demo().HandleRequest("pane 3"), QByteArray("failed"));

    // The reply starts with "layout " (7 characters), so mid(7) is the layout text, which must
    // also lead the main window caption.
    const QByteArray layout = Demo().HandleRequest("1186 0");
    EXPECT_TRUE(layout.startsWith("layout ID_FILE_NEW=")) << layout.constData();
    EXPECT_TRUE(layout.contains(";ID_STITCH_SET_PIXEL_1=")) << layout.constData();
    EXPECT_TRUE(layout.contains(";ID_SPLIT_FILE_SAVE_1=")) << layout.constData(); // the window's toolbar
    // A maximised window adds its own title to the caption.
    EXPECT_TRUE(m_pFrame->windowTitle().startsWith(QString::fromUtf8(layout.mid(7))));

    EXPECT_EQ(Demo().HandleRequest("available 32853"), QByteArray("yes")); // AutoSearch
    EXPECT_EQ(Demo().HandleRequest("available 57635"), QByteArray("no"));  // Cut does nothing
    EXPECT_EQ(Demo().HandleRequest("command 32906"), QByteArray("ok"));    // Fit All
    EXPECT_EQ(Demo().HandleRequest("command 57635"), QByteArray("disabled"));
    // An id outside the examples fails, and unrecognised requests get "unknown" without ending the
    // task.
    EXPECT_EQ(Demo().HandleRequest("1125 1200"), QByteArray("failed"));
    EXPECT_EQ(Demo().HandleRequest("1124 0"), QByteArray("unknown"));
    EXPECT_EQ(Demo().HandleRequest("hello"), QByteArray("unknown"));
    EXPECT_TRUE(Demo().IsRunning());

    EndTask();
    // Ending the task clears pane 1's named points and its window title.
    EXPECT_TRUE(Pane(1)->NamedPoints().empty());
    EXPECT_EQ(Pane(1)->windowTitle(), QString());
}

TEST_F(DemonstrationTest, ActivationFindsTheNewestMatchingWindow) {
    // Through the browser, which shows the main window as a task does.
    Demo().m_strTutorialProgram = WaitingTutorial();
    m_browserChoices = {3};
    // Browser button 3 starts task 3 with the sleeping script, so the windows below can be set up
    // while it runs.
    m_pFrame->OnCommand(ID_DEMONSTRATION_BROWSER);
    ASSERT_TRUE(Demo().IsRunning());
    // The top half's result window of an earlier run, then this run's, then another one.
    CChildFrame* pEarlier = Child();
    pEarlier->SetPaneTitle(1, "topLeft.jpg+topRight.jpg");
    m_pFrame->OnCommand(ID_FILE_NEW);
    CChildFrame* pNewest = Child();
    pNewest->SetPaneTitle(1, "topLeft.jpg+topRight.jpg");
    m_pFrame->OnCommand(ID_FILE_NEW);
    ASSERT_EQ(m_pFrame->Children().size(), 3u);
    // Two windows carry the matching title and the third has none; the request must pick the
    // later-opened match, pNewest, not pEarlier and not the last window.
    EXPECT_EQ(Demo().HandleRequest("1175 0"), QByteArray("ok"));
    EXPECT_EQ(Child(), pNewest);
}

TEST_F(DemonstrationTest, SettingsLeftAsideByAKilledProgramReturnAtTheNextStart) {
    COptions user;
    user.m_nStitchBackgroundColor = kBlack;
    user.m_bIsFitImageWhenOpen = false;
    // The saved file plays the part of a backup left behind by a program killed during a task.
    ASSERT_TRUE(COptionsStore(Demo().m_strBackupFile.toStdString()).Save(user));
    m_app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0;
    // StartUp finds the backup, loads it into the options, deletes it and writes those values to
    // the settings file; auto mode stays off.
    m_pFrame->StartUp();
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
    EXPECT_FALSE(m_app.m_options.m_bIsFitImageWhenOpen);
    EXPECT_FALSE(m_app.m_options.m_bIsAutoMode);
    EXPECT_FALSE(QFile::exists(Demo().m_strBackupFile));
    COptions saved;
    COptionsStore(Demo().m_strSettingsFile.toStdString()).Load(saved);
    EXPECT_EQ(saved.m_nStitchBackgroundColor, kBlack);
}

TEST_F(DemonstrationTest, ClosingTheProgramDuringATaskKeepsTheUsersSettings) {
    m_app.m_options.m_nStitchBackgroundColor = kBlack;
    StartWaitingTask(0);
    // Closing stops the tutorial and restores the user's settings, but must not show the browser
    // again.
    m_pFrame->close();
    EXPECT_FALSE(Demo().IsRunning());
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
    EXPECT_EQ(m_nBrowserShown, 0);
}

TEST_F(DemonstrationTest, BrowserShowsAtStartUpWhenTheSettingsAskForIt) {
    // Each pass builds a fresh frame, so the browser count reflects only that frame's start-up.
    for (const int nShow : {0, 1}) {
        m_app.m_options.m_nIsShowDemonstrationDlgAtStartup = nShow;
        NewFrame();
        Start();
        EXPECT_EQ(m_nBrowserShown, nShow);
    }
}

// The real tutorial program plays a task at the fastest speed on this main window and ends with
// the task's result in a window of its own; the user's settings return afterwards.
struct CTutorialRun {
    int m_nButton;
    const char* m_pszResultTitle;
};

// Google Test prints a test parameter through PrintTo, so a failing run is named by its button
// number.
void PrintTo(const CTutorialRun& run, std::ostream* pOut) {
    *pOut << "button " << run.m_nButton;
}

// Grey levels of the map scene, the same weights as CRasterImage::PixelGray.
std::vector<uint8_t> MapSheetGrey(int& nWidth, int& nHeight) {
    // Converts the rendered map scene to grey with the same integer weights; they sum to 1024, so
    // >> 10 divides by 1024 and a white pixel (255, 255, 255) stays 255.
    CSceneCanvas scene;
    EXPECT_TRUE(RenderMapSheet(scene));
    nWidth = scene.m_nWidth;
    nHeight = scene.m_nHeight;
    std::vector<uint8_t> grey(size_t(nWidth) * size_t(nHeight));
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x) {
            const uint8_t* rgb = scene.Row(y) + 3 * x;
            grey[size_t(y) * size_t(nWidth) + size_t(x)] =
                uint8_t((306 * rgb[0] + 601 * rgb[1] + 117 * rgb[2]) >> 10);
        }
    return grey;
}

// The stitched map must be the whole sheet: about its size, and each quarter's own corner of the
// sheet (seen by that view alone) where the top left view's placement puts it. A quarter pasted
// in the wrong place, or missing, finds no match near there.
void ExpectWholeMapSheet(const CRasterImage& image) {
    // The sheet is one view plus one step in each direction; the result may differ by up to 16
    // pixels either way.
    constexpr int nSheetWidth = kMapViewWidth + kMapStepX, nSheetHeight = kMapViewHeight + kMapStepY;
    EXPECT_NEAR(int(image.Width()), nSheetWidth, 16);
    EXPECT_NEAR(int(image.Height()), nSheetHeight, 16);
    int nSceneWidth = 0, nSceneHeight = 0;
    const std::vector<uint8_t> scene = MapSheetGrey(nSceneWidth, nSceneHeight);
    // Mean absolute grey difference of a 64 x 64 patch centred on sheet point (nX, nY), found at
    // that point plus `offset` in the image.
    constexpr int nHalf = 32, nSearch = 40;
    auto difference = [&](int nX, int nY, QPoint offset) {
        long nSum = 0, nCount = 0;
        for (int dy = -nHalf; dy < nHalf; dy += 2)
            for (int dx = -nHalf; dx < nHalf; dx += 2) {
                const int x = nX + dx, y = nY + dy;
                // The scene has kMapMargin pixels around the sheet, so sheet coordinates are
                // shifted by the margin to index the scene's grey array.
                const int sx = x + kMapMargin, sy = y + kMapMargin;
                nSum += std::abs(int(image.PixelGray(x + offset.x(), y + offset.y())) -
                                 int(scene[size_t(sy) * size_t(nSceneWidth) + size_t(sx)]));
                ++nCount;
            }
        return double(nSum) / double(nCount);
    };
    QPoint first;
    for (int nQuarter = 0; nQuarter < 4; ++nQuarter) {
        SCOPED_TRACE(nQuarter);
        // Quarter 0 probes (150, 110), quarter 1 the top right, 2 the bottom left and 3 the bottom
        // right, each 150 and 110 pixels in from the edges.
        const int nX = nQuarter % 2 ? nSheetWidth - 150 : 150;
        const int nY = nQuarter / 2 ? nSheetHeight - 110 : 110;
        QPoint best;
        double dBest = 1e9;
        for (int oy = -nSearch; oy <= nSearch; ++oy)
            for (int ox = -nSearch; ox <= nSearch; ++ox)
                if (const double d = difference(nX, nY, QPoint(ox, oy)); d < dBest) {
                    dBest = d;
                    best = QPoint(ox, oy);
                }
        // A best mean grey difference under 12 counts as a match; each quarter's best offset must
        // then lie within Manhattan distance 4 of quarter 0's.
        EXPECT_LT(dBest, 12.0);
        if (nQuarter == 0) first = best;
        EXPECT_LE((best - first).manhattanLength(), 4) << best.x() << "," << best.y();
    }
}

class TutorialRunTest : public DemonstrationTest, public testing::WithParamInterface<CTutorialRun> {};

TEST_P(TutorialRunTest, TheTutorialProgramPlaysTheTaskToItsResult) {
    // The real tutorial binary plays the task at speed 2; up to 240 seconds are allowed for it to
    // finish.
    Demo().m_strTutorialProgram = QM_TUTORIAL_BINARY;
    m_app.m_options.m_nDemonstrationSpeed = 2;
    m_app.m_options.m_nStitchBackgroundColor = kBlack;
    m_browserChoices = {GetParam().m_nButton};
    m_pFrame->OnCommand(ID_DEMONSTRATION_BROWSER);
    ASSERT_TRUE(Demo().IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!Demo().IsRunning(), 240000);
    // Shown once for the command and once again when the task ends.
    QTRY_COMPARE(m_nBrowserShown, 2);
    EXPECT_TRUE(m_jobMessages.isEmpty()) << m_jobMessages.join('\n').toStdString();
    EXPECT_EQ(m_app.m_options.m_nStitchBackgroundColor, kBlack);
    EXPECT_TRUE(m_app.m_options.m_bIsFitImageWhenOpen);

    CChildFrame* pResult = nullptr;
    for (CChildFrame* pChild : m_pFrame->Children())
        if (pChild->PaneTitle(1) == GetParam().m_pszResultTitle) pResult = pChild;
    ASSERT_NE(pResult, nullptr);
    const CRasterImage* pImage = pResult->PaneView(1)->Image();
    ASSERT_TRUE(pImage && pImage->IsValid());
    // Width 280 + 393 = 673 and height 360, each within 3 pixels.
    if (GetParam().m_nButton == 4) {
        // The right half is scaled by 231/235 and joins at x = 280 of the left half.
        EXPECT_NEAR(int(pImage->Width()), 280 + 393, 3);
        EXPECT_NEAR(int(pImage->Height()), 360, 3);
    }
    if (GetParam().m_nButton == 3) ExpectWholeMapSheet(*pImage);
}

// One run per browser button; button 2's result window is titled "1_2" instead of a list of file
// names.
INSTANTIATE_TEST_SUITE_P(
    Tasks, TutorialRunTest,
    testing::Values(CTutorialRun{4, "bomber_left.tif+bomber_right.tif"},
                    CTutorialRun{1, "town_plan_1.gif+town_plan_2.gif"}, CTutorialRun{2, "1_2"},
                    CTutorialRun{3, "topLeft.jpg+topRight.jpg+bottomLeft.jpg+bottomRight.jpg"}));

} // namespace
