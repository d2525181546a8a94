// Auto mode on the real main frame: the mode switch from the File menu, the auto menus and the
// thumbnail panel, the Projection commands, adding photographs with their dialog bookkeeping, and
// Stitch! making a panorama into a single-pane window with the thumbnails marked.
#include "Commands.h"
#include "JobProgress.h"
#include "PanelThumb.h"
#include "PanoramaScenes.h"
#include "ProgressDlg.h"
#include "UiFixture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Fixture helpers that read the fixture's main frame; each test calls Start, directly or through
// EnterAutoMode, before touching m_pFrame's menus or panels.
class CAutoModeTest : public CUiTest {
  protected:
    // Collects the menu bar's top-level action texts in bar order, mnemonic ampersands included,
    // so a test can compare the whole bar against one list.
    QStringList MenuTitles() const {
        QStringList titles;
        for (QAction* pAction : m_pFrame->menuBar()->actions())
            titles << pAction->text();
        return titles;
    }
    // Takes the first menu bar action's menu as the File menu and keeps only non-separator texts,
    // so the expected lists carry no separator entries; it relies on the bar having at least one
    // action.
    QStringList FileMenuItems() const {
        QStringList items;
        for (QAction* pAction : m_pFrame->menuBar()->actions().constFirst()->menu()->actions())
            if (!pAction->isSeparator()) items << pAction->text();
        return items;
    }
    // ASSERT_TRUE inside a void helper returns from the helper only, so a failed switch is
    // reported but the calling test still goes on.
    void EnterAutoMode() {
        Start();
        m_pFrame->OnCommand(ID_FILE_MODE_AUTO);
        ASSERT_TRUE(m_pFrame->IsAutoMode());
    }
    // The three views and the unrelated photo, added through "Add Images...".
    void AddTestPhotos() {
        // The list is queued before the command because the Add Images command takes the next
        // queued file list as the dialog's answer; it is deliberately unsorted, so the order
        // States reports shows how the panel orders its entries.
        ASSERT_TRUE(panorama_scenes::WriteTestPhotos(m_dir.string()));
        m_dialogFileLists.push_back(
            {QString::fromStdString(TempPath("view2.jpg")), QString::fromStdString(TempPath("other.jpg")),
             QString::fromStdString(TempPath("view0.jpg")), QString::fromStdString(TempPath("view1.jpg"))});
        m_pFrame->OnCommand(ID_PANEL_THUMB_ADD_IMAGES);
        // Reading the added files does not finish with the command, so Count and States would be
        // checked too early without this wait.
        m_pFrame->Thumbnails()->WaitRead();
    }
    // One m_nState per panel entry in panel order; in these tests 0 is an unmarked photo, and
    // after a stitch {2, 1, 1, 1} sets the left-out photo apart from the three used views.
    std::vector<int> States() const {
        std::vector<int> states;
        for (int i = 0; i < m_pFrame->Thumbnails()->Count(); ++i)
            states.push_back(m_pFrame->Thumbnails()->Entry(i).m_nState);
        return states;
    }
};

TEST_F(CAutoModeTest, TheModeSwitchIsInTheFileMenuAndShowsThePanelOnlyInAutoMode) {
    Start();
    EXPECT_FALSE(m_pFrame->IsAutoMode());
    EXPECT_TRUE(FileMenuItems().contains("Auto Mode"));
    EXPECT_TRUE(FileMenuItems().contains("Manual Mode"));
    EXPECT_TRUE(m_pFrame->IsCommandChecked(ID_FILE_MODE_MANUAL));
    EXPECT_FALSE(m_pFrame->Thumbnails()->isVisible());

    // In auto mode no document window exists, the thumbnail dock sits at the bottom, and the menus
    // shrink to File, Projection, Stitch and Help.
    m_pFrame->OnCommand(ID_FILE_MODE_AUTO);
    EXPECT_TRUE(m_pFrame->IsCommandChecked(ID_FILE_MODE_AUTO));
    EXPECT_TRUE(m_pFrame->Thumbnails()->isVisible());
    EXPECT_EQ(m_pFrame->Thumbnails()->windowTitle(), "Thumbnail viewer");
    EXPECT_EQ(m_pFrame->dockWidgetArea(m_pFrame->Thumbnails()), Qt::BottomDockWidgetArea);
    EXPECT_TRUE(m_pFrame->Children().empty());
    EXPECT_EQ(MenuTitles(), (QStringList{"&File", "&Projection", "&Stitch", "&Help"}));
    EXPECT_EQ(FileMenuItems(), (QStringList{"Auto Mode", "Manual Mode", "Add Images...", "Save Result",
                                            "Save Result As...", "E&xit"}));

    // AddImage returns 0 when the file is added, so the entry exists before the switch back and
    // its survival can be checked.
    const std::string strA = MakeImageFile("a.png", 30, 20);
    EXPECT_EQ(m_pFrame->Thumbnails()->AddImage(QString::fromStdString(strA)), 0);
    // Going back to manual mode hides the panel and opens one document window, while the panel
    // keeps its entries.
    m_pFrame->OnCommand(ID_FILE_MODE_MANUAL);
    EXPECT_FALSE(m_pFrame->Thumbnails()->isVisible());
    EXPECT_EQ(m_pFrame->Children().size(), 1u);
    EXPECT_EQ(m_pFrame->Thumbnails()->Count(), 1); // entries survive hiding
}

TEST_F(CAutoModeTest, ProjectionCommandsSetTheWarpAndCheckTheChosenOne) {
    EnterAutoMode();
    const struct {
        int nCommand;
        const char* pszWarp;
    } cases[] = {{ID_PROJECTION_PLANE, "plane"},
                 {ID_PROJECTION_CYLINDRICAL, "cylindrical"},
                 {ID_PROJECTION_SPHERICAL, "spherical"}};
    // For each command, exactly one of the three is checked afterwards: the inner loop expects
    // true only for the command just run.
    for (const auto& c : cases) {
        m_pFrame->OnCommand(c.nCommand);
        EXPECT_EQ(m_app.m_options.m_strOCVwarp, c.pszWarp);
        for (const auto& other : cases)
            EXPECT_EQ(m_pFrame->IsCommandChecked(other.nCommand), other.nCommand == c.nCommand) << c.pszWarp;
    }
}

TEST_F(CAutoModeTest, AddImagesListsTheFilesAndDoesTheOpenBookkeeping) {
    EnterAutoMode();
    const QString strB = QString::fromStdString(MakeImageFile("b.png", 30, 20));
    const QString strA = QString::fromStdString(MakeImageFile("a.png", 20, 30));
    // With last-folder reuse off, the dialog should start at the fixed folder, which the request
    // records.
    m_app.m_options.m_bIsUseLastFolderWhenOpen = false;
    m_app.m_options.m_strSpecificStartFolderStr = "/start/here";
    // b.png appears twice; a count of 2 shows the duplicate is dropped, and a.png at item 0 shows
    // the panel sorts by name.
    m_dialogFileLists.push_back({strB, strA, strB});
    // Stitch stays disabled until some file has been chosen.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_STITCH_GO));
    m_pFrame->OnCommand(ID_PANEL_THUMB_ADD_IMAGES);
    EXPECT_EQ(m_lastRequest.m_strFolder, "/start/here");
    EXPECT_EQ(m_lastRequest.m_arrFilters.size(), 9);
    EXPECT_EQ(m_lastRequest.m_arrFilters.constFirst(),
              "Image Files (*.bmp *.jpg *.tif *.gif *.pcx *.tga *.png)");
    CPanelThumb* pThumbs = m_pFrame->Thumbnails();
    ASSERT_EQ(pThumbs->Count(), 2);
    EXPECT_EQ(pThumbs->List()->item(0)->text(), "a.png");
    EXPECT_EQ(pThumbs->List()->viewMode(), QListView::IconMode);
    // The folder of the chosen files is stored with a trailing slash, and the second dialog below
    // starts there.
    EXPECT_EQ(m_app.m_options.m_strLastOpenFolderStr, m_dir.string() + "/");
    EXPECT_TRUE(m_pFrame->m_bFileChosen);
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_STITCH_GO));

    // The next dialog starts in the last folder; a selection too long for the buffer adds nothing.
    QStringList many;
    // Each name is 35 + 38 fixed characters plus 1 to 3 digits, so 400 of them come to at least
    // 29,600 characters before the folder part, enough to overflow the buffer the message refers
    // to.
    for (int i = 0; i < 400; ++i)
        many << QString::fromStdString(TempPath("photograph-with-a-long-name-number-" + std::to_string(i) +
                                                "-taken-on-a-sunny-day-in-the-hills.jpg"));
    m_dialogFileLists.push_back(many);
    m_pFrame->OnCommand(ID_PANEL_THUMB_ADD_IMAGES);
    EXPECT_EQ(m_lastRequest.m_strFolder, QString::fromStdString(m_dir.string() + "/"));
    EXPECT_EQ(m_told, QStringList{"File name buffer too small!"});
    EXPECT_EQ(pThumbs->Count(), 2);

    // Delete needs a selection; select-all then delete empties the list.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_PANEL_THUMB_DELETE));
    m_pFrame->OnCommand(ID_PANEL_THUMB_SELECT_ALL);
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_PANEL_THUMB_DELETE));
    m_pFrame->OnCommand(ID_PANEL_THUMB_DELETE);
    EXPECT_EQ(pThumbs->Count(), 0);
    // An empty panel disables Stitch again, matching the check before any file was added.
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_STITCH_GO));
}

TEST_F(CAutoModeTest, StitchMakesThePanoramaIntoASinglePaneAndMarksThePhotos) {
    // The stitch parameters are stored as strings and parsed only when a stitch runs; the
    // unparsable case is covered by the last test.
    m_app.m_options.m_strOCVwork_megapix = "0.5";
    m_app.m_options.m_strOCVcompose_megapix = "1.0";
    m_app.m_options.m_strOCVmatch_conf = "0.3";
    EnterAutoMode();
    AddTestPhotos();
    ASSERT_EQ(m_pFrame->Thumbnails()->Count(), 4);
    m_pFrame->OnCommand(ID_STITCH_GO);
    // Stitch runs as a background job, so the result window exists only after the job queue goes
    // idle; m_told is joined into the failure message to show why no window appeared.
    m_pFrame->Jobs().WaitIdle();
    ASSERT_EQ(m_pFrame->Children().size(), 1u) << m_told.join(" | ").toStdString();
    // other.jpg sorts first and is the one left out.
    EXPECT_EQ(States(), (std::vector<int>{2, 1, 1, 1}));
    CChildFrame* pChild = Child();
    // The result goes into pane 1; pane 2 is hidden and pane 1 takes the splitter's whole content
    // width, which makes the window single-pane.
    CStitchView* pPane = pChild->PaneView(1);
    ASSERT_TRUE(CMainFrame::HasValidImage(pPane));
    EXPECT_FALSE(pChild->PaneView(2)->isVisible());
    EXPECT_EQ(pPane->width(), pChild->m_wndSplitter->contentsRect().width());
    EXPECT_TRUE(pPane->IsModified());
    EXPECT_GT(pPane->Image()->Width(), 500u);
    EXPECT_TRUE(pPane->Image()->HasMask());
    EXPECT_TRUE(pPane->Image()->HasAlpha());
    EXPECT_EQ(m_pFrame->AutoResultSaveName(), "view0_view1");

    // Save Result proposes the name and asks about the transparent corners.
    m_dialogPaths.push_back(QString::fromStdString(TempPath("pano.jpg")));
    m_answers.push_back(QMessageBox::Yes);
    m_pFrame->OnCommand(ID_FILE_SAVE_RESULT);
    EXPECT_EQ(m_lastRequest.m_strFileName, "view0_view1");
    EXPECT_EQ(m_asked.size(), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(TempPath("pano.png")));
    EXPECT_FALSE(pPane->IsModified());
}

TEST_F(CAutoModeTest, CancelLeavesNoResultAndNoMarks) {
    EnterAutoMode();
    AddTestPhotos();
    std::atomic<bool> bRelease{false};
    // The progress function holds the job running until bRelease is set, so the queued action can
    // click Cancel on the progress dialog while work is still under way.
    m_pFrame->Jobs().SetProgressFn(HoldUntilCancel(&bRelease));
    ActOnNextDialog<CProgressDlg>([](CProgressDlg* pDlg) { pDlg->CancelButton()->click(); });
    m_pFrame->OnCommand(ID_STITCH_GO);
    // Still busy after OnCommand returns, which proves the cancel happened during the run and not
    // after it.
    EXPECT_TRUE(m_pFrame->Jobs().IsBusy());
    // Releasing lets the held job see the cancel and finish, so WaitIdle can return.
    bRelease = true;
    m_pFrame->Jobs().WaitIdle();
    EXPECT_TRUE(m_pFrame->Children().empty());
    EXPECT_EQ(States(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(CAutoModeTest, AnUnparsableParameterFallsBackWithAMessage) {
    // "high" cannot be parsed as a number; the stitch must still run on a fallback value and
    // report the option by name in the first message.
    m_app.m_options.m_strOCVmatch_conf = "high";
    EnterAutoMode();
    const std::string strA = MakeImageFile("a.png", 30, 20), strB = MakeImageFile("b.png", 30, 20);
    m_dialogFileLists.push_back({QString::fromStdString(strA), QString::fromStdString(strB)});
    m_pFrame->OnCommand(ID_PANEL_THUMB_ADD_IMAGES);
    m_pFrame->Thumbnails()->WaitRead();
    m_pFrame->OnCommand(ID_STITCH_GO);
    m_pFrame->Jobs().WaitIdle();
    ASSERT_GE(m_told.size(), 1);
    EXPECT_TRUE(m_told[0].contains("OCVmatch_conf")) << m_told[0].toStdString();
    // Two plain gradients share no features: nothing is made and both are marked.
    EXPECT_TRUE(m_pFrame->Children().empty());
    EXPECT_EQ(States(), (std::vector<int>{2, 2}));
}

} // namespace
