/*
 * Runs the application's main window: an MDI area of document windows, each with two image panes,
 * and a thumbnail dock used in automatic mode. It routes commands to the active window and pane.
 * It starts search, stitch and panorama jobs through its job runner and places their results in
 * windows. It also keeps the shared edit history, the recent-file list and the user prompts. The
 * MDI area's activation signal drives the caption, toolbars and command state, and the pointers to
 * panes the frame holds are cleared when a pane is destroyed. Switching between automatic and
 * manual mode closes every window first.
 */
#include "MainFrame.h"

#include "About.h"
#include "AppContext.h"
#include "ChildFrame.h"
#include "CommandPictures.h"
#include "Commands.h"
#include "Demonstration.h"
#include "FileTypes.h"
#include "MicroView.h"
#include "Options.h"
#include "OptionsStore.h"
#include "PanelThumb.h"
#include "Panorama.h"
#include "ProgressDlg.h"
#include "StitchDoc.h"
#include "StitchView.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>

namespace {

constexpr const char* g_pszAppTitle = "Quiltmere x64";
// The size of the file-name buffer of the multi-file open dialog, in characters.
constexpr qsizetype kOpenFilesBuffer = 26101;

// Job boxes that look the prompt up when they show, so that a replaced prompt takes effect.
CJobPrompts ForwardTo(const CJobPrompts& prompts) {
    CJobPrompts forward;
    forward.m_message = [&prompts](QWidget* pParent, const QString& strText, QMessageBox::Icon icon) {
        prompts.m_message(pParent, strText, icon);
    };
    forward.m_question = [&prompts](QWidget* pParent, const QString& strText) {
        return prompts.m_question(pParent, strText);
    };
    forward.m_refPointsNeeded = [&prompts](QWidget* pParent) { prompts.m_refPointsNeeded(pParent); };
    forward.m_settings = [&prompts](QWidget* pParent, COptions& options) {
        prompts.m_settings(pParent, options);
    };
    return forward;
}

} // namespace

CMainFrame::CMainFrame(CAppContext& app, QWidget* pParent)
    : QMainWindow(pParent), m_app(app), m_prompts(CUiPrompts::Interactive()),
      m_jobs(app.m_options, ForwardTo(m_prompts.m_jobs)), m_tools(app.m_options, m_panes, m_prompts, this),
      m_status(*this, m_tools), m_commands(*this, MainFrameCommands(), MainFrameAccelerators()),
      m_layout(*this, m_commands, app.m_options.m_bIsAutoMode),
      m_recentFiles(QString::fromStdString(COptionsStore::DefaultFileName())) {
    // The Settings dialog offered before a stitch is the Settings command with its updates.
    m_prompts.m_jobs.m_settings = [this](QWidget*, COptions&) { RunSettingsCommand(this, Options(), *this); };
    setWindowTitle(QString::fromLatin1(g_pszAppTitle));
    m_pMdiArea = new QMdiArea;
    m_pMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_pMdiArea);
    // Activating any sub-window refreshes the active pane, caption and command state through
    // OnSubWindowActivated.
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
    statusBar()->showMessage(QStringLiteral("Ready"));
    m_pDemo = std::make_unique<CDemonstration>(*this);
    m_pThumbs = new CPanelThumb(app.m_options.m_nThumbSize, this);
    m_pThumbs->setAllowedAreas(Qt::BottomDockWidgetArea);
    m_pThumbs->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    m_pThumbs->AddAction()->setIcon(CommandGlyph(QStringLiteral("add-images")));
    m_pThumbs->DeleteAction()->setIcon(CommandGlyph(QStringLiteral("\u2212")));
    m_pThumbs->StitchAction()->setIcon(CommandGlyph(QStringLiteral("\u2295")));
    addDockWidget(Qt::BottomDockWidgetArea, m_pThumbs);
    // The dock starts visible only in automatic mode; SwitchMode sets this again later.
    m_pThumbs->setVisible(app.m_options.m_bIsAutoMode);
    connect(m_pThumbs, &CPanelThumb::commandRequested, this, &CMainFrame::OnCommand);
    connect(m_pThumbs, &CPanelThumb::listChanged, this, &CMainFrame::UpdateCommandUI);
    UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
    // Windows (and their panes) go while the frame they report to still exists, closed ones
    // waiting for their deferred deletion included, and only once no worker reads their images.
    disconnect(m_pMdiArea, nullptr, this, nullptr);
    m_pDemo.reset();
    // Blocks until no job is running, before the windows whose images the workers read are
    // deleted.
    m_jobs.WaitIdle();
    qDeleteAll(m_pMdiArea->findChildren<CChildFrame*>());
}

void CMainFrame::StartUp() {
    m_pDemo->RestoreLeftBackup();
    NewDocumentWindow(0);
    const COptions& options = Options();
    if (options.m_bIsScreenShotMode) {
        setGeometry(ScreenShotGeometry(screen()->geometry().size(), options.m_nScreenShotModeMainFrameWidth,
                                       options.m_nScreenShotModeMainFrameHeight));
        show();
    } else {
        // Without a window manager maximising does nothing; the screen size is the next best.
        setGeometry(screen()->availableGeometry());
        showMaximized();
    }
    // SwitchMode closes the window opened above and, in manual mode, opens a fresh one; while a
    // tutorial runs it asks no save questions.
    SwitchMode(options.m_bIsAutoMode);
    UpdateCaption();
    if (options.m_nIsShowDemonstrationDlgAtStartup) m_pDemo->OpenBrowser();
}

// Centres the frame on the desktop: a 1920x1080 desktop and a 1280x720 frame give an origin of
// (320, 180). A frame larger than the desktop gets a negative origin.
QRect CMainFrame::ScreenShotGeometry(QSize sizeDesktop, int nWidth, int nHeight) {
    return QRect((sizeDesktop.width() - nWidth) / 2, (sizeDesktop.height() - nHeight) / 2, nWidth, nHeight);
}

COptions& CMainFrame::Options() {
    return m_app.m_options;
}

CChildFrame* CMainFrame::ActiveChild() const {
    // Null when no sub-window is active or the active one is not a document window.
    return qobject_cast<CChildFrame*>(m_pMdiArea->currentSubWindow());
}

std::vector<CChildFrame*> CMainFrame::Children() const {
    std::vector<CChildFrame*> children;
    for (QMdiSubWindow* pWindow : m_pMdiArea->subWindowList())
        if (auto* pChild = qobject_cast<CChildFrame*>(pWindow)) children.push_back(pChild);
    return children;
}

CChildFrame* CMainFrame::NewDocumentWindow(int nLayout) {
    auto* pChild = new CChildFrame(this, nLayout);
    m_pMdiArea->addSubWindow(pChild);
    pChild->show();
    // Only the first window is maximised; later ones appear wherever the MDI area places them.
    if (m_pMdiArea->subWindowList().size() == 1) pChild->showMaximized();
    m_pMdiArea->setActiveSubWindow(pChild);
    // Called directly as well as through the area's signal, in case activation reports no change.
    OnSubWindowActivated(pChild);
    return pChild;
}

CStitchView* CMainFrame::ActivePane() const {
    // During print preview no pane counts as active, so commands that need one are disabled.
    if (m_bPrintPreview) return nullptr;
    CChildFrame* pChild = ActiveChild();
    return pChild ? pChild->ActivePane() : nullptr;
}

bool CMainFrame::HasValidImage(const CStitchView* pView) {
    // Each test guards the next: a null view, a pane without an image, a null image and an invalid
    // image all give false.
    return pView && pView->HasImage() && pView->Image() && pView->Image()->IsValid();
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow*) {
    if (CStitchView* pPane = ActivePane()) OnActivePane(pPane);
    UpdateCaption();
    UpdateCommandUI();
}

void CMainFrame::OnActivePane(CStitchView* pView) {
    CChildFrame* pChild = nullptr;
    // PaneNumberOf gives 0 for a view the window does not hold; a view that no window holds is
    // ignored.
    for (CChildFrame* pCandidate : Children())
        if (pCandidate->PaneNumberOf(pView)) pChild = pCandidate;
    if (!pChild) return;
    pChild->SetActivePane(pView);
    if (m_pMdiArea->currentSubWindow() != pChild) m_pMdiArea->setActiveSubWindow(pChild);
    pChild->Document()->SetTitle(pChild->GetPaneTitle(pView));
    pChild->UpdateImageInfoField(pView);
    pChild->ShowZoomField(pView->Zoom());
    // Toolbars and the swap button are shown only in manual mode.
    if (!Options().m_bIsAutoMode) {
        pChild->ShowToolbars();
        UpdateSwapButton();
    }
    UpdateCaption();
    UpdateCommandUI();
}

void CMainFrame::OnPaneDestroyed(CStitchView* pView) {
    // Both pointers are cleared so neither dangles, and the history drops the pane's kept states.
    if (m_pActiveView == pView) m_pActiveView = nullptr;
    if (m_pCopySource == pView) m_pCopySource = nullptr;
    m_history.Forget(pView);
}

void CMainFrame::SwitchToSecondPointMode() {
    m_tools.SwitchToSecondPoint();
    UpdateCommandUI();
}

bool CMainFrame::RunMicroView(CStitchView* pView, QPoint p, bool isFirstPoint, QPoint& ptPane1,
                              QPoint& ptPane2) {
    // Both points start as (-1, -1), which is what they keep when no window holds the view.
    ptPane1 = ptPane2 = QPoint(-1, -1);
    for (CChildFrame* pChild : Children()) {
        const int nPane = pChild->PaneNumberOf(pView);
        if (!nPane) continue;
        CMicroViewRequest request;
        request.m_pPane1 = pChild->PaneView(1);
        request.m_pPane2 = pChild->PaneView(2);
        request.m_strTitle1 = pChild->PaneTitle(1);
        request.m_strTitle2 = pChild->PaneTitle(2);
        request.m_nClickedPane = nPane;
        request.m_ptClicked = p;
        // 1 asks for the first reference point, 2 for the second.
        request.m_nPoint = isFirstPoint ? 1 : 2;
        request.m_bSideBySide = pChild->IsSideBySide();
        return m_prompts.m_microView(this, request, Options(), ptPane1, ptPane2);
    }
    // Reached only when no window holds the view.
    return false;
}

void CMainFrame::RunPanViewCommand() {
    OnCommand(ID_VIEW_ARM_MODE);
}

void CMainFrame::ShowMessage(const QString& strText) {
    m_prompts.m_tell(this, strText);
}

bool CMainFrame::IsAutoMode() const {
    return m_app.m_options.m_bIsAutoMode;
}

void CMainFrame::RetitleAllWindows() {
    for (CChildFrame* pChild : Children())
        pChild->RetitlePanes();
    UpdateCaption();
}

void CMainFrame::RelayoutAllWindows() {
    for (CChildFrame* pChild : Children())
        pChild->LayoutPanes();
}

void CMainFrame::RecolorAllPanes() {
    const COptions& options = Options();
    for (CChildFrame* pChild : Children()) {
        pChild->m_wndSplitter->SetHighlightColor(options.m_nActiveFrameHighLiteColor);
        for (int nPane = 1; nPane <= 2; ++nPane) {
            CStitchView* pView = pChild->PaneView(nPane);
            pView->SetBackgroundColor(ColorFromRef(options.m_nViewPortBackgroundColor));
            pView->viewport()->update();
        }
    }
}

void CMainFrame::SetShowCropDialogAll(bool bShow) {
    for (CStitchView* pView : m_panes)
        pView->SetShowCropDialog(bShow);
}

void CMainFrame::OnPrintEnded(CStitchView*) {
    UpdateCommandUI();
}

void CMainFrame::UpdateCaption() {
    CChildFrame* pChild = ActiveChild();
    const QString strApp = QString::fromLatin1(g_pszAppTitle);
    // A maximised window adds " - [document]" to the frame's caption itself.
    const bool bShowDocument = pChild && !pChild->isMaximized();
    setWindowTitle(bShowDocument ? pChild->Document()->Title() + QStringLiteral(" - ") + strApp : strApp);
}

void CMainFrame::UpdateSwapButton() {
    CChildFrame* pChild = ActiveChild();
    m_layout.ShowSwapImage(!pChild || pChild->IsSideBySide());
}

void CMainFrame::UpdateCommandUI() {
    // Which menus appear depends on the mode, on whether a window is open and on whether the
    // recent list has entries.
    m_layout.ApplyMenus(Options().m_bIsAutoMode, ActiveChild() != nullptr, !m_recentFiles.Files().isEmpty());
    m_commands.UpdateActions();
    m_layout.ShowRecentFiles(m_recentFiles.Files());
    QStringList titles;
    for (const CChildFrame* pChild : Children())
        titles << pChild->windowTitle();
    m_layout.ShowWindowList(titles);
}

bool CMainFrame::CloseAllChildren(bool bAsk) {
    // Every question is asked before any window closes, so a Cancel on any of them leaves all
    // windows open.
    if (bAsk)
        for (CChildFrame* pChild : Children())
            if (!pChild->Document()->SaveModified()) return false;
    for (CChildFrame* pChild : Children()) {
        // Already asked: mark the panes saved so closing asks nothing more.
        for (int nPane = 1; nPane <= 2; ++nPane)
            pChild->PaneView(nPane)->SetModified(false);
        pChild->close();
        // Deleted at once rather than deferred, so Children() no longer lists it.
        delete pChild;
    }
    return true;
}

bool CMainFrame::SwitchMode(bool bAuto) {
    // A tutorial switches modes without questions.
    if (!CloseAllChildren(!m_bDemonstrationRunning)) return false;
    m_layout.ApplyToolbar(bAuto);
    m_pThumbs->setVisible(bAuto);
    Options().m_bIsAutoMode = bAuto;
    // Manual mode always gets one empty window; automatic mode works from the thumbnail dock.
    if (!bAuto) NewDocumentWindow(0);
    UpdateCommandUI();
    return true;
}

void CMainFrame::SplitWindow(CChildFrame* pChild, int nOrientation) {
    // Nothing happens for a null window or one already in that orientation.
    if (!pChild || pChild->Orientation() == nOrientation) return;
    // The panes are laid out before and after the change of orientation, with minimum pane sizes
    // set in between.
    pChild->LayoutPanes();
    pChild->SetMinPaneSizes(true);
    pChild->SetOrientation(nOrientation);
    pChild->LayoutPanes();
    UpdateSwapButton();
}

void CMainFrame::OpenCommand() {
    // In automatic mode, Open adds images to the thumbnail list instead.
    if (Options().m_bIsAutoMode) {
        AddImagesCommand();
        return;
    }
    CChildFrame* pChild = ActiveChild();
    if (!pChild) pChild = NewDocumentWindow(0);
    // Falls back to pane 1 when the window has no active pane.
    CStitchView* pPane = pChild->ActivePane() ? pChild->ActivePane() : pChild->PaneView(1);
    pChild->OpenImageFile(pPane);
}

void CMainFrame::ClearThumbnailList() {
    m_pThumbs->Clear();
}

void CMainFrame::AddImagesCommand() {
    COptions& options = Options();
    CFileDialogRequest request;
    request.m_strTitle = QStringLiteral("Add Images");
    request.m_arrFilters =
        QStringList{QStringLiteral("Image Files (*.bmp *.jpg *.tif *.gif *.pcx *.tga *.png)"),
                    QStringLiteral("Windows Bitmaps (*.bmp)"),
                    QStringLiteral("GIF images (*.gif)"),
                    QStringLiteral("JPEG images (*.jpg)"),
                    QStringLiteral("TIFF images (*.tif)"),
                    QStringLiteral("PCX images (*.pcx)"),
                    QStringLiteral("TGA images (*.tga)"),
                    QStringLiteral("PNG images (*.png)"),
                    QStringLiteral("All Files (*)")};
    // The folder offered is the last open folder when the option asks for it or a file was already
    // chosen in this session. Otherwise it is the configured start folder when one is set, and
    // otherwise none.
    if (options.m_bIsUseLastFolderWhenOpen || m_bFileChosen)
        request.m_strFolder = QString::fromStdString(options.m_strLastOpenFolderStr);
    else if (!options.m_strSpecificStartFolderStr.empty())
        request.m_strFolder = QString::fromStdString(options.m_strSpecificStartFolderStr);
    const QStringList files = m_prompts.m_openFiles(this, request);
    if (files.isEmpty()) return;
    // The selection as the system's dialog passes it: the folder, then each name, each ended by a NUL.
    qsizetype nChars = QFileInfo(files.constFirst()).absolutePath().size() + 2;
    for (const QString& strFile : files)
        nChars += QFileInfo(strFile).fileName().size() + 1;
    // Over the limit, nothing is added, and neither the folder nor the filter is remembered.
    if (nChars > kOpenFilesBuffer) {
        m_prompts.m_tell(this, QStringLiteral("File name buffer too small!"));
        return;
    }
    m_pThumbs->AddImages(files);
    // The open bookkeeping of every file; the last one's folder stays.
    options.m_nOpenExtensionIndex = FileTypeFormatAt(FILE_LIST_OPEN, request.m_nFilter);
    // Stored with a trailing '/'.
    options.m_strLastOpenFolderStr = (QFileInfo(files.constLast()).absolutePath() + '/').toStdString();
    m_bFileChosen = true;
    UpdateCommandUI();
}

void CMainFrame::AutoStitch() {
    std::vector<std::string> messages;
    // Messages about the parameters are shown before the job starts.
    const CPanoramaParams params = PanoramaParamsFrom(Options(), messages);
    for (const std::string& strMessage : messages)
        m_prompts.m_tell(this, QString::fromStdString(strMessage));
    const std::vector<std::string> paths = m_pThumbs->Paths();
    // Shared with the worker: after Cancel it may still write here.
    const auto pResult = std::make_shared<CPanoramaResult>();
    const JobProgressFn progress = m_jobs.ProgressFn();
    // The lambda copies the paths, parameters and progress function, so the worker holds its own
    // copies. When RunJob returns false, nothing more is done.
    if (!m_jobs.RunJob(this, JOB_STITCH, [paths, params, progress, pResult] {
            try {
                MakePanorama(paths, params, progress, *pResult);
            } catch (const std::bad_alloc&) {
                pResult->m_nCode = PANORAMA_FAILED;
                pResult->m_strError = "Not enough memory for the panorama";
            } catch (const std::exception& e) {
                pResult->m_nCode = PANORAMA_FAILED;
                pResult->m_strError = e.what();
            }
        }))
        return;
    CPanoramaResult& result = *pResult;
    switch (result.m_nCode) {
    case PANORAMA_CANCELLED:
        return;
    case PANORAMA_CANT_READ:
        m_prompts.m_tell(this,
                         QStringLiteral("Cannot read %1").arg(QString::fromStdString(result.m_strError)));
        return;
    case PANORAMA_TOO_FEW:
        // An empty list marks no thumbnail as used.
        m_pThumbs->MarkUsed({});
        m_prompts.m_tell(this, QStringLiteral("Fewer than two of the photographs overlap: no panorama."));
        return;
    case PANORAMA_FAILED:
        m_prompts.m_tell(
            this, QStringLiteral("The panorama failed: %1").arg(QString::fromStdString(result.m_strError)));
        return;
    }
    std::vector<std::string> used;
    // m_used holds indexes into the path snapshot taken before the job.
    for (size_t i : result.m_used)
        used.push_back(paths[i]);
    // Marked only when the thumbnail list still holds the same paths, since the indexes refer to
    // that snapshot.
    if (m_pThumbs->Paths() == paths) m_pThumbs->MarkUsed(used);
    CChildFrame* pChild = NewDocumentWindow(0);
    pChild->TakeResult(result.m_image, AutoResultSaveName());
    UpdateCommandUI();
}

QString CMainFrame::AutoResultSaveName() const {
    QStringList names;
    // Takes at most the first two entries in state 1 and joins them with '_': "/p/a.b.jpg" and
    // "/p/c.png" give "a.b_c", and no such entry gives an empty name.
    for (int i = 0; i < m_pThumbs->Count() && names.size() < 2; ++i)
        if (m_pThumbs->Entry(i).m_nState == 1)
            names << QFileInfo(QString::fromStdString(m_pThumbs->Entry(i).m_strPath)).completeBaseName();
    return names.join('_');
}

void CMainFrame::OpenRecentFile(int nIndex) {
    if (nIndex < 0 || nIndex >= m_recentFiles.Files().size()) return;
    // A copy, so the Remove below gets a path that does not depend on the list it changes.
    const QString strPath = m_recentFiles.Files()[nIndex];
    CChildFrame* pChild = ActiveChild();
    if (!pChild) pChild = NewDocumentWindow(0);
    CStitchView* pPane = pChild->ActivePane() ? pChild->ActivePane() : pChild->PaneView(1);
    // Only a file that could not be read leaves the list; a cancelled question keeps it.
    if (pChild->OpenImageFile(pPane, strPath) == 2) m_recentFiles.Remove(strPath);
    UpdateCommandUI();
}

void CMainFrame::SetRecentFileStore(const QString& strIniFile) {
    m_recentFiles.SetStore(strIniFile);
    UpdateCommandUI();
}

void CMainFrame::Search(CChildFrame* pChild) {
    if (!pChild) return;
    // The search gets both panes and the window's orientation.
    m_jobs.RunSearch(this, {pChild->PaneView(1), pChild->PaneView(2), pChild->Orientation()});
}

void CMainFrame::Stitch(CChildFrame* pChild, bool bSideBySide) {
    const CJobPanes panes{pChild->PaneView(1), pChild->PaneView(2), pChild->Orientation()};
    // The window is watched: nothing may be placed into one that went away meanwhile.
    const QPointer<CChildFrame> pSource(pChild);
    const std::unique_ptr<CRasterImage> pResult =
        bSideBySide ? m_jobs.RunSideBySide(this, panes) : m_jobs.RunStitch(this, panes);
    if (pResult && pSource) {
        // Pane 1 shows the result now: its edits are no longer what it shows.
        m_history.Forget(pSource->PaneView(1));
        PlaceStitchResult(*this, *pSource, *pResult, Options());
    }
}

void CMainFrame::Print(bool bPreview) {
    CStitchView* pPane = ActivePane();
    if (!pPane) return;
    QPrinter printer;
    if (bPreview) {
        // The flag makes ActivePane return null while the preview runs.
        m_bPrintPreview = true;
        UpdateCommandUI();
        QPrintPreviewDialog dialog(&printer, this);
        connect(&dialog, &QPrintPreviewDialog::paintRequested, pPane,
                [pPane](QPrinter* pPrinter) { pPane->Print(pPrinter); });
        dialog.exec();
        m_bPrintPreview = false;
    } else {
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) pPane->Print(&printer);
    }
}

void CMainFrame::ShowAbout() {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Quiltmere Panorama"),
                    AboutText(QString::fromLatin1(g_pszAppTitle), ManualPath()), QMessageBox::Ok, this);
    box.setIconPixmap(AppIcon().pixmap(QSize(64, 64)));
    // Rich text with browser interaction lets the links in the about text be followed.
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    box.exec();
}

QString CMainFrame::ManualPath() const {
    // The resource folder is joined without a separator, so it has to end with one.
    return QString::fromStdString(m_app.m_strResourceFolder) + QStringLiteral("help/index.html");
}

void CMainFrame::ShowManual() {
    const QString strIndex = ManualPath();
    // Checked first, so a missing manual gets its own message rather than a browser failure.
    if (!QFileInfo::exists(strIndex)) {
        ShowMessage(QStringLiteral("The user's manual is missing: %1 does not exist. Reinstalling the "
                                   "program brings it back.")
                        .arg(strIndex));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(strIndex)))
        ShowMessage(QStringLiteral("No web browser could be started for the user's manual. Open %1 in a "
                                   "web browser.")
                        .arg(strIndex));
}

void CMainFrame::OpenWebPage() {
    const QString strUrl = QString::fromUtf8(ProjectUrl());
    // An empty project address sends the user to the manual instead.
    if (strUrl.isEmpty()) {
        ShowMessage(QStringLiteral("This build names no project web page. The user's manual is at %1.")
                        .arg(ManualPath()));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(strUrl)))
        ShowMessage(QStringLiteral("No web browser could be started for %1.").arg(strUrl));
}

void CMainFrame::ShowWindowsDialog() {
    const std::vector<CChildFrame*> children = Children();
    QStringList titles;
    for (CChildFrame* pChild : children)
        titles << pChild->windowTitle();
    bool bOk = false;
    const QString strChosen = QInputDialog::getItem(
        this, QStringLiteral("Windows"), QStringLiteral("Select &window:"), titles, 0, false, &bOk);
    if (!bOk) return;
    // Titles and windows are in the same order; indexOf finds the first equal title, so of several
    // windows with one title the first is activated.
    const qsizetype nIndex = titles.indexOf(strChosen);
    if (nIndex >= 0) m_pMdiArea->setActiveSubWindow(children[size_t(nIndex)]);
}

void CMainFrame::ActivateOtherPane() {
    CChildFrame* pChild = ActiveChild();
    if (!pChild) return;
    // Nothing happens when the window gives no other pane.
    if (CStitchView* pOther = pChild->GetOtherView(pChild->ActivePane())) FocusPane(pOther);
}

void CMainFrame::FocusPane(CStitchView* pView) {
    // The focus, the remembered view and the window's active pane change together.
    pView->setFocus();
    SetActiveView(pView);
    OnActivePane(pView);
}

void CMainFrame::keyPressEvent(QKeyEvent* pEvent) {
    // While a scanner source's interface is open the accelerators rest (the others are held back
    // by the source's shortcut block).
    if (!m_acquire.IsSourceInterfaceOpen() && m_commands.RunKeypadKey(*pEvent))
        pEvent->accept();
    else
        QMainWindow::keyPressEvent(pEvent);
}

void CMainFrame::resizeEvent(QResizeEvent* pEvent) {
    QMainWindow::resizeEvent(pEvent);
    // The base handler runs first, then the toolbar is fitted to the new width.
    m_layout.FitToolbar(width());
}

bool CMainFrame::PlaceAcquiredImage(CRasterImage& image) {
    CStitchView* pView = ActivePane();
    // Without an active pane, a new window takes the image in its pane 1.
    CChildFrame* pChild = pView ? ActiveChild() : NewDocumentWindow(0);
    if (!pChild) return false;
    if (!pView) pView = pChild->PaneView(1);
    // AcquireImage gives 0 for success.
    return pChild->AcquireImage(pView, image) == 0;
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    for (CChildFrame* pChild : Children()) {
        // Any Cancel keeps the application and every window open.
        if (!pChild->Document()->SaveModified()) {
            pEvent->ignore();
            return;
        }
    }
    // Every window was already asked above, so closing asks nothing more.
    CloseAllChildren(false);
    // The settings saved at exit are the user's, not those of a tutorial still running.
    m_pDemo->Abort();
    pEvent->accept();
}
