// The main frame: start-up state, command enable rules, tool modes, zoom coupling and closing.
#include "UiFixture.h"

#include "Commands.h"
#include "Options.h"
#include "OptionsStore.h"
#include "StitchDoc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>
#include <fstream>

// Start-up overrides three of the stored flags. Options saved with auto mode on, crop on and arm
// off still start in manual mode, with arm (pan) on and crop off. Start-up also opens one
// side-by-side window whose two panes hold no image and are titled "No File".
TEST_F(CUiTest, StartsInManualModeWithOneEmptyWindowEvenWhenStoredAuto) {
    // Stored settings ask for auto mode, crop tool on and pan tool off.
    const std::string ini = TempPath("settings.ini");
    {
        COptions stored;
        stored.m_bIsAutoMode = true;
        stored.m_bIsCropMode = true;
        stored.m_bIsArmMode = false;
        // The stored COptions goes out of scope before loading, so only the file can carry its
        // values. The assert stops the test if the file cannot be written, because the checks
        // below would then not show that start-up overrides stored values.
        ASSERT_TRUE(COptionsStore(ini).Save(stored));
    }
    InitAppContext(m_app, COptionsStore(ini));
    Start();
    EXPECT_FALSE(m_app.m_options.m_bIsAutoMode);
    EXPECT_TRUE(m_app.m_options.m_bIsArmMode);
    EXPECT_FALSE(m_app.m_options.m_bIsCropMode);
    ASSERT_EQ(m_pFrame->Children().size(), 1u);
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(2)));
    EXPECT_TRUE(Pane(1)->IsPanMode());
    EXPECT_TRUE(Child()->IsSideBySide());
    EXPECT_EQ(Child()->GetPaneTitle(Pane(1)), "No File");
    EXPECT_EQ(m_pFrame->windowTitle(), "Quiltmere x64 - [No File]");
    EXPECT_TRUE(m_pFrame->IsCommandChecked(ID_FILE_MODE_MANUAL));
    EXPECT_TRUE(m_pFrame->IsCommandChecked(ID_VIEW_ARM_MODE));
    EXPECT_FALSE(m_pFrame->IsCommandChecked(ID_EDIT_CROP));
    // Manual toolbar: New window, Settings, spacer, Side-by-side, spacer, the point buttons, Stitch!.
    const std::vector<int> expected = {ID_FILE_NEW,
                                       0,
                                       ID_VIEW_SETTINGS,
                                       0,
                                       ID_MAINFRAME_TOOLBAR_SEPARATOR2,
                                       0,
                                       ID_STITCH_SIDE_BY_SIDE,
                                       0,
                                       ID_MAINFRAME_TOOLBAR_SEPARATOR3,
                                       0,
                                       ID_STITCH_SET_PIXEL_1,
                                       ID_STITCH_SET_PIXEL_2,
                                       ID_STITCH_SET_PIXEL_AUTO,
                                       0,
                                       ID_STITCH_GO};
    // The whole vector is compared in order, zero entries included, so adding, removing or moving
    // any toolbar entry changes the expected list.
    EXPECT_EQ(m_pFrame->MainToolbarCommands(), expected);
}

TEST(MainFrameGeometry, ScreenShotPlacementIsCentred) {
    // The placement is centred by halving the spare room. On a 1920 x 1080 screen, a 1000 x 700
    // shot starts at (1920-1000)/2 = 460 and (1080-700)/2 = 190.
    EXPECT_EQ(CMainFrame::ScreenShotGeometry(QSize(1920, 1080), 1000, 700), QRect(460, 190, 1000, 700));
    // With one spare pixel each way, 1/2 rounds down to 0, so the shot sits at the origin.
    EXPECT_EQ(CMainFrame::ScreenShotGeometry(QSize(1001, 701), 1000, 700), QRect(0, 0, 1000, 700));
}

// Each row of the table gives one command's expected enabled state in five states, numbered 0 to
// 4. They are: no window, an empty window, pane 1 loaded, both panes loaded, and print preview.
TEST_F(CUiTest, EnableTableFollowsWindowsAndImages) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    const std::string b = MakeImageFile("b.png", 20, 30);
    struct CRow {
        int m_nCommand;
        bool m_bNoWindow, m_bEmpty, m_bPane1, m_bBoth, m_bPreview;
    };
    const CRow rows[] = {
        {ID_FILE_OPEN, true, false, false, false, false},
        {ID_VIEW_SPLIT_VERTICAL, false, true, true, true, true},
        {ID_VIEW_SWAP, false, true, true, true, true},
        {ID_VIEW_ARM_MODE, false, true, true, true, false},
        {ID_VIEW_ZOOM_IN, false, false, true, true, false},
        {ID_EDIT_CROP, false, false, true, true, false},
        {ID_STITCH_SET_PIXEL_1, false, false, true, true, false},
        {ID_FILE_SAVE_1, false, false, true, true, true},
        {ID_FILE_SAVE_2, false, false, false, true, true},
        {ID_VIEW_ZOOM_FIT_ALL, false, false, false, true, true},
        {ID_STITCH_SET_PIXEL_AUTO, false, false, false, true, true},
        {ID_STITCH_GO, false, false, false, true, false},
        {ID_FILE_PRINT, false, false, true, true, false},
        {ID_EDIT_PASTE, false, false, false, false, false},
        {ID_FILE_BATCH, true, true, true, true, true},
        {ID_VIEW_SETTINGS, true, true, true, true, true},
        {ID_APP_ABOUT, true, true, true, true, true},
    };
    auto check = [&](int nState, const char* pszState) {
        for (const CRow& row : rows) {
            // Reads the nState-th of the five bool fields by offset from the first. The field
            // order in CRow must therefore match the state numbers passed to check.
            const bool bExpected = (&row.m_bNoWindow)[nState];
            // The enable rule is checked twice: through IsCommandEnabled, and through the
            // QAction's own flag after UpdateCommandUI. The rule and its application to menus and
            // toolbars must agree in every state.
            EXPECT_EQ(m_pFrame->IsCommandEnabled(row.m_nCommand), bExpected)
                << "command " << row.m_nCommand << " in state " << pszState;
            m_pFrame->UpdateCommandUI();
            EXPECT_EQ(m_pFrame->Action(row.m_nCommand)->isEnabled(), bExpected) << row.m_nCommand;
        }
    };
    check(1, "empty window");
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    check(2, "pane 1");
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(b)), 0);
    // Pane 1 is made active, so state 3 is checked from the same pane as state 2.
    Child()->SetActivePane(Pane(1));
    check(3, "both");
    // Print preview is set on the frame directly. Per the table it disables commands such as Zoom
    // In, Crop and Stitch, while Save 1, Save 2 and Zoom Fit All stay enabled.
    m_pFrame->m_bPrintPreview = true;
    check(4, "preview");
    m_pFrame->m_bPrintPreview = false;
    Child()->close();
    // Pending events are processed before the check that no children remain. State 0 is then
    // tested with no window, where only Open, Batch, Settings and About are enabled.
    QApplication::processEvents();
    ASSERT_TRUE(m_pFrame->Children().empty());
    check(0, "no window");
}

// Two windows each hold an image in pane 1. The point tools, crop and arm exclude one another, and
// the pan mode of every pane in both windows follows the arm flag.
TEST_F(CUiTest, ToolModesStayExclusiveInEveryPane) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    CChildFrame* pSecond = m_pFrame->NewDocumentWindow(0);
    ASSERT_EQ(pSecond->OpenImageFile(pSecond->PaneView(1), QString::fromStdString(a)), 0);
    const COptions& options = m_app.m_options;
    // An empty pane list yields false, so a frame without panes cannot pass the check vacuously.
    auto panModeEverywhere = [this](bool bOn) {
        for (CStitchView* pView : m_pFrame->Panes())
            if (pView->IsPanMode() != bOn) return false;
        return !m_pFrame->Panes().empty();
    };
    // With m_bHintTicked set, hint dialogs are answered with their box ticked. This clears the
    // matching show-info option, and the hint then appears only once in m_hints.
    m_bHintTicked = true;
    m_pFrame->OnCommand(ID_STITCH_SET_PIXEL_1);
    EXPECT_TRUE(m_pFrame->IsFirstPointMode());
    EXPECT_FALSE(options.m_bIsArmMode);
    EXPECT_TRUE(panModeEverywhere(false));
    EXPECT_FALSE(options.m_bIsShowSelectRefPointMethodInfo); // the ticked hint box
    m_pFrame->OnCommand(ID_EDIT_CROP);
    EXPECT_TRUE(options.m_bIsCropMode);
    EXPECT_FALSE(m_pFrame->IsFirstPointMode());
    EXPECT_FALSE(m_pFrame->IsSecondPointMode());
    EXPECT_FALSE(options.m_bIsArmMode);
    // Toggling crop a second time turns it off without bringing back arm mode or a point tool, so
    // no tool is active.
    m_pFrame->OnCommand(ID_EDIT_CROP);
    EXPECT_FALSE(options.m_bIsCropMode);
    EXPECT_FALSE(options.m_bIsArmMode);
    EXPECT_FALSE(m_pFrame->IsFirstPointMode());
    // Choosing the second point tool adds no second reference-point hint, because the first hint
    // was ticked.
    m_pFrame->OnCommand(ID_STITCH_SET_PIXEL_2);
    m_pFrame->OnCommand(ID_VIEW_ARM_MODE);
    EXPECT_TRUE(options.m_bIsArmMode);
    EXPECT_FALSE(m_pFrame->IsSecondPointMode());
    EXPECT_TRUE(panModeEverywhere(true));
    // Ticked boxes: each hint shows once.
    EXPECT_EQ(m_hints, QStringList({"Quiltmere Panorama - Reference Point Info",
                                    "Quiltmere Panorama - Crop Tool Info"}));
}

// While a point tool is active, pane 2 follows pane 1's zoom and keeps its own first point at the
// same client position. A change of only 0.0005 is not passed on.
TEST_F(CUiTest, ZoomCouplingAroundTheFirstPoint) {
    Start();
    const std::string a = MakeImageFile("a.png", 600, 500);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(a)), 0);
    Child()->SetActivePane(Pane(1));
    Pane(1)->SetZoom(1.0);
    Pane(2)->SetZoom(1.0);
    Pane(1)->SetFirstPoint(QPoint(250, 200));
    Pane(2)->SetFirstPoint(QPoint(300, 250));
    m_pFrame->OnCommand(ID_STITCH_SET_PIXEL_1);
    ASSERT_TRUE(m_pFrame->IsFirstPointMode());

    // 1.0 to 1.0005 is a change of 0.0005, and pane 2 stays at exactly 1.0.
    Pane(1)->SetZoom(1.0005); // within the threshold
    EXPECT_DOUBLE_EQ(Pane(2)->Zoom(), 1.0);

    // Pane 2's first point (300, 250) is mapped to client coordinates before and after the zoom.
    // At most 2 pixels of Manhattan drift are allowed, for rounding.
    const QPoint ptBefore = Pane(2)->ZoomedToClient(Pane(2)->ImageToZoomed(QPoint(300, 250)));
    Pane(1)->SetZoom(2.0);
    EXPECT_DOUBLE_EQ(Pane(2)->Zoom(), 2.0);
    const QPoint ptAfter = Pane(2)->ZoomedToClient(Pane(2)->ImageToZoomed(QPoint(300, 250)));
    EXPECT_LE((ptAfter - ptBefore).manhattanLength(), 2);

    // Without a point tool the partner is left alone.
    m_pFrame->OnCommand(ID_VIEW_ARM_MODE);
    // Arm mode ends the point tool, so pane 1's zoom of 3.0 no longer reaches pane 2, which stays
    // at 2.0.
    Pane(1)->SetZoom(3.0);
    EXPECT_DOUBLE_EQ(Pane(2)->Zoom(), 2.0);
    // The status field shows the new zoom of 3.0 as 300%.
    EXPECT_EQ(Child()->StatusField(342), "300%");
}

// Both panes are modified, so closing can ask up to two questions. Cancel at the first question
// stops after one question. No then Cancel stops after two. No, No closes. Yes saves pane 1 and
// then No closes.
TEST_F(CUiTest, ClosingAsksForEveryModifiedPane) {
    const std::string a = MakeImageFile("a.png", 30, 20);
    struct CCase {
        std::vector<QMessageBox::StandardButton> m_answers;
        bool m_bClosed;
        int m_nQuestions;
    };
    const CCase cases[] = {
        {{QMessageBox::Cancel}, false, 1},
        {{QMessageBox::No, QMessageBox::Cancel}, false, 2},
        {{QMessageBox::No, QMessageBox::No}, true, 2},
        {{QMessageBox::Yes, QMessageBox::No}, true, 2},
    };
    for (const CCase& c : cases) {
        // Each case gets a fresh frame and window, because a successful close leaves no children
        // behind.
        NewFrame();
        Start();
        ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
        ASSERT_EQ(Child()->OpenImageFile(Pane(2), QString::fromStdString(a)), 0);
        Pane(1)->SetModified(true);
        Pane(2)->SetModified(true);
        // "Yes" saves pane 1 to its own path.
        std::filesystem::remove(a);
        m_answers.assign(c.m_answers.begin(), c.m_answers.end());
        const bool bClosed = m_pFrame->close();
        EXPECT_EQ(bClosed, c.m_bClosed) << c.m_answers.size();
        EXPECT_EQ(m_asked.size(), c.m_nQuestions);
        ASSERT_FALSE(m_asked.isEmpty());
        // Both panes show a.png, and the first question names the file in quotes.
        EXPECT_EQ(m_asked[0], "Save changes to the \"a.png\" before closing?");
        EXPECT_EQ(m_pFrame->Children().empty(), c.m_bClosed);
        EXPECT_EQ(std::filesystem::exists(a), c.m_answers[0] == QMessageBox::Yes);
        if (!std::filesystem::exists(a)) MakeImageFile("a.png", 30, 20);
    }
}

// Cancel keeps manual mode, the window and its image. No discards the change, switches to auto
// mode and closes every window. The menu bar then lists four menus and the toolbar holds the
// projection command.
TEST_F(CUiTest, ModeSwitchAsksFirstAndChangesMenusAndToolbar) {
    Start();
    const std::string a = MakeImageFile("a.png", 30, 20);
    ASSERT_EQ(Child()->OpenImageFile(Pane(1), QString::fromStdString(a)), 0);
    Pane(1)->SetModified(true);
    m_answers = {QMessageBox::Cancel};
    EXPECT_FALSE(m_pFrame->SwitchMode(true));
    EXPECT_FALSE(m_app.m_options.m_bIsAutoMode);
    EXPECT_EQ(m_pFrame->Children().size(), 1u);
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));

    m_answers = {QMessageBox::No};
    EXPECT_TRUE(m_pFrame->SwitchMode(true));
    EXPECT_TRUE(m_app.m_options.m_bIsAutoMode);
    EXPECT_TRUE(m_pFrame->Children().empty());
    QStringList menus;
    for (QAction* pAction : m_pFrame->menuBar()->actions())
        menus << pAction->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Projection", "&Stitch", "&Help"}));
    const std::vector<int> toolbar = m_pFrame->MainToolbarCommands();
    EXPECT_EQ(toolbar.front(), ID_FILE_NEW);
    EXPECT_NE(std::find(toolbar.begin(), toolbar.end(), ID_PROJECTION_PLANE), toolbar.end());
    // In auto mode with no window open, Stitch is disabled.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_STITCH_GO));

    EXPECT_TRUE(m_pFrame->SwitchMode(false));
    EXPECT_EQ(m_pFrame->Children().size(), 1u);
    // Manual mode shows seven top-level menus, compared with the four listed in auto mode.
    EXPECT_EQ(m_pFrame->menuBar()->actions().size(), 7);
}

TEST_F(CUiTest, RecentFilesKeepTwelveNewestFirstAcrossRuns) {
    // Adding 1 to 13 keeps the twelve newest, 13 down to 2. Re-adding 5 moves it to the front,
    // giving 5, 13, 12 ... 6, 4, 3, 2, so the count stays 12 and 2.png is last.
    for (int i = 1; i <= 13; ++i)
        m_pFrame->AddRecentFile(QString::fromStdString(TempPath(std::to_string(i) + ".png")));
    m_pFrame->AddRecentFile(QString::fromStdString(TempPath("5.png"))); // again: moves to the top
    ASSERT_EQ(m_pFrame->RecentFiles().size(), 12);
    EXPECT_EQ(m_pFrame->RecentFiles().front(), QString::fromStdString(TempPath("5.png")));
    EXPECT_EQ(m_pFrame->RecentFiles().back(), QString::fromStdString(TempPath("2.png"))); // 1.png fell off
    m_pFrame->SaveRecentFiles();
    const QStringList saved = m_pFrame->RecentFiles();
    // A new frame loads the list saved by SaveRecentFiles, so the order survives.
    NewFrame();
    EXPECT_EQ(m_pFrame->RecentFiles(), saved);
}

TEST_F(CUiTest, EveryMenuAndToolbarItemIsATableCommand) {
    Start();
    // An item of the frame's menus or main toolbar that no table entry runs would do nothing.
    auto unknownItems = [this] {
        QList<QAction*> items = m_pFrame->menuBar()->actions() + m_pFrame->MainToolBar()->actions();
        QStringList unknown;
        // Submenu actions are appended to items during the loop, so menus nested at any depth are
        // visited. The loop indexes and re-reads the size on each pass, because appending inside a
        // range-for would invalidate it.
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (QMenu* pMenu = items[i]->menu())
                items += pMenu->actions();
            else if (!items[i]->isSeparator() && m_pFrame->Commands().IdOf(items[i]) == 0)
                unknown << items[i]->text();
        }
        return unknown;
    };
    for (bool bAuto : {false, true}) {
        ASSERT_TRUE(m_pFrame->SwitchMode(bAuto));
        // Switching to auto mode closes every window, so one is opened to check the menus that
        // need a window. In manual mode, Start already gave one.
        if (bAuto) m_pFrame->NewDocumentWindow(0);
        m_pFrame->UpdateCommandUI();
        EXPECT_EQ(unknownItems(), QStringList()) << "auto " << bAuto << ", with a window";
        for (CChildFrame* pChild : m_pFrame->Children())
            pChild->close();
        // Closed windows go away only after pending events are processed, so the no-window menus
        // are checked after this.
        QApplication::processEvents();
        m_pFrame->UpdateCommandUI();
        EXPECT_EQ(unknownItems(), QStringList()) << "auto " << bAuto << ", no window";
    }
}
