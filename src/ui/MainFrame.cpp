#include "MainFrame.h"

#include "AppContext.h"
#include "ChildFrame.h"
#include "Commands.h"
#include "MicroView.h"
#include "Options.h"
#include "OptionsStore.h"
#include "StitchDoc.h"
#include "StitchView.h"
#include "Strings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QMdiArea>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* g_pszAppTitle = "Quiltmere x64";
constexpr int g_nRecentFiles = 12;

struct CCommandDef {
    int m_nId;
    const char* m_pszText;
    const char* m_pszGlyph; // drawn as the toolbar image; nullptr: none
    bool m_bCheckable;
};

// Every command the frame knows, with its menu text.
constexpr CCommandDef g_commands[] = {
    {ID_WINDOW_DIALOG, "&Windows...", nullptr, false},
    {ID_VIEW_SETTINGS, "Settings...", "\u2699", false},
    {ID_DEMONSTRATION_BROWSER, "Demonstration Browser...", nullptr, false},
    {ID_HELP_WEB_PAGE, "Web Page", nullptr, false},
    {ID_EDIT_ROTATE_180, "Rotate 180\u00b0", nullptr, false},
    {ID_EDIT_FLIP, "Flip", nullptr, false},
    {ID_EDIT_MIRROR, "Mirror", nullptr, false},
    {ID_EDIT_RESIZE, "Resize...", nullptr, false},
    {ID_VIEW_SWAP, "Swap\tAlt+U", "\u21c4", false},
    {ID_VIEW_SCROLL_BARS, "Scroll Bars", nullptr, true},
    {ID_DEMO_TASK_0, "", nullptr, false},
    {ID_DEMO_TASK_1, "", nullptr, false},
    {ID_DEMO_TASK_3, "", nullptr, false},
    {ID_DEMO_TASK_4, "", nullptr, false},
    {ID_VIEW_SPLIT_VERTICAL, "Split Vertical\tAlt+V", "\u25eb", true},
    {ID_VIEW_SPLIT_HORIZONTAL, "Split Horizontal\tAlt+H", "\u2b12", true},
    {ID_EDIT_ROTATE_LEFT, "Rotate Left 90\u00b0", "\u21ba", false},
    {ID_EDIT_ROTATE_RIGHT, "Rotate Right 90\u00b0", "\u21bb", false},
    {ID_EDIT_CROP, "Crop Tool", "\u22a1", true},
    {ID_VIEW_ZOOM_IN, "Zoom In\tNumPad +", "+", false},
    {ID_VIEW_ZOOM_OUT, "Zoom Out\tNumPad -", "\u2212", false},
    {ID_VIEW_ZOOM_FIT, "Fit\tNumPad *", "\u2922", false},
    {ID_VIEW_ZOOM_ORIGINAL, "100%\tNumPad /", "1:1", false},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR1, "", " ", false},
    {ID_VIEW_ARM_MODE, "Pan View", "\u2725", true},
    {ID_STITCH_SET_PIXEL_1, "1-st ref. point", "1", true},
    {ID_STITCH_SET_PIXEL_2, "2-nd ref. point", "2", true},
    {ID_STITCH_SET_PIXEL_AUTO, "AutoSearch ref. points", "A", false},
    {ID_STITCH_GO, "Stitch!", "\u2295", false},
    {ID_FILE_OPEN_1, "Open 1...", "\u2197", false},
    {ID_FILE_OPEN_2, "Open 2...", nullptr, false},
    {ID_FILE_SAVE_1, "Save 1", nullptr, false},
    {ID_FILE_SAVE_2, "Save 2", nullptr, false},
    {ID_FILE_SAVE_AS_1, "Save As 1...", nullptr, false},
    {ID_FILE_SAVE_AS_2, "Save As 2...", nullptr, false},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR2, "", " ", false},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR3, "", " ", false},
    {ID_TWAIN_SELECT_SOURCE, "Select TWAIN Source...", nullptr, false},
    {ID_TWAIN_ACQUIRE, "TWAIN Acquire...", "T", false},
    {ID_PANEL_THUMB_ADD_IMAGES, "Add Images...", "++", false},
    {ID_PANEL_THUMB_DELETE, "Delete From List", nullptr, false},
    {ID_FILE_MODE_AUTO, "Auto Mode", "A", true},
    {ID_FILE_MODE_MANUAL, "Manual Mode", "M", true},
    {ID_HIDDEN_PARAMETERS, "", nullptr, false},
    {ID_PROJECTION_SPHERICAL, "Spherical", "S", true},
    {ID_PROJECTION_CYLINDRICAL, "Cylindrical", "C", true},
    {ID_PROJECTION_PLANE, "Plane", "P", true},
    {ID_PANEL_THUMB_SELECT_ALL, "", nullptr, false},
    {ID_FILE_SAVE_RESULT, "Save Result", "\u2193", false},
    {ID_FILE_SAVE_RESULT_AS, "Save Result As...", nullptr, false},
    {ID_VIEW_ZOOM_FIT_ALL, "Fit All", "\u2922\u2922", false},
    {ID_STITCH_SIDE_BY_SIDE, "Stitch side-by-side", "\u25a5", false},
    {ID_FILE_BATCH, "Batch Processing...", nullptr, false},
    {ID_FILE_NEW, "&New Window", "\u25a1", false},
    {ID_FILE_OPEN, "&Open...", nullptr, false},
    {ID_FILE_CLOSE, "&Close", nullptr, false},
    {ID_FILE_PRINT_SETUP, "P&rint Setup...", nullptr, false},
    {ID_FILE_PRINT, "&Print...\tCtrl+P", "\u25a4", false},
    {ID_FILE_PRINT_DIRECT, "", nullptr, false},
    {ID_FILE_PRINT_PREVIEW, "Print Pre&view", "\u25a3", true},
    {ID_EDIT_COPY, "&Copy", nullptr, false},
    {ID_EDIT_CUT, "", nullptr, false},
    {ID_EDIT_PASTE, "&Paste", nullptr, false},
    {ID_EDIT_UNDO, "", nullptr, false},
    {ID_WINDOW_CASCADE, "&Cascade", nullptr, false},
    {ID_WINDOW_TILE, "&Tile", nullptr, false},
    {ID_APP_ABOUT, "&About...", nullptr, false},
    {ID_APP_EXIT, "E&xit", nullptr, false},
    {ID_HELP, "&Help", nullptr, false},
    {ID_NEXT_PANE, "", nullptr, false},
    {ID_PREV_PANE, "", nullptr, false},
    {ID_VIEW_TOOLBAR, "&Toolbar", nullptr, true},
    {ID_VIEW_STATUS_BAR, "&Status Bar", nullptr, true},
};

struct CAccelerator {
    int m_nId;
    QKeyCombination m_key;
};

const CAccelerator g_accelerators[] = {
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_C},
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_Insert},
    {ID_EDIT_CUT, Qt::SHIFT | Qt::Key_Delete},
    {ID_EDIT_CUT, Qt::CTRL | Qt::Key_X},
    {ID_EDIT_PASTE, Qt::CTRL | Qt::Key_V},
    {ID_EDIT_PASTE, Qt::SHIFT | Qt::Key_Insert},
    {ID_EDIT_UNDO, Qt::ALT | Qt::Key_Backspace},
    {ID_EDIT_UNDO, Qt::CTRL | Qt::Key_Z},
    {ID_FILE_NEW, Qt::CTRL | Qt::Key_N},
    {ID_FILE_SAVE_RESULT, Qt::CTRL | Qt::Key_S},
    {ID_HIDDEN_PARAMETERS, Qt::CTRL | Qt::Key_H},
    {ID_HELP, QKeyCombination(Qt::Key_F1)},
    {ID_FILE_BATCH, Qt::CTRL | Qt::Key_B},
    {ID_NEXT_PANE, QKeyCombination(Qt::Key_Tab)},
    {ID_PANEL_THUMB_ADD_IMAGES, Qt::CTRL | Qt::Key_O},
    {ID_PANEL_THUMB_DELETE, QKeyCombination(Qt::Key_Delete)},
    {ID_PREV_PANE, Qt::SHIFT | Qt::Key_F6},
    {ID_STITCH_GO, QKeyCombination(Qt::Key_F5)},
    {ID_STITCH_SET_PIXEL_AUTO, Qt::CTRL | Qt::Key_A},
    {ID_VIEW_SETTINGS, QKeyCombination(Qt::Key_F4)},
    {ID_VIEW_ZOOM_FIT, Qt::KeypadModifier | Qt::Key_Asterisk},
    {ID_VIEW_ZOOM_FIT_ALL, Qt::KeypadModifier | Qt::ShiftModifier | Qt::Key_Asterisk},
    {ID_VIEW_ZOOM_IN, Qt::KeypadModifier | Qt::Key_Plus},
    {ID_VIEW_ZOOM_ORIGINAL, Qt::KeypadModifier | Qt::Key_Slash},
    {ID_VIEW_ZOOM_OUT, Qt::KeypadModifier | Qt::Key_Minus},
    {ID_FILE_PRINT, Qt::CTRL | Qt::Key_P},
};

// The main toolbar in button order, 0 for a separator.
// clang-format off
constexpr int g_mainToolbar[] = {
    ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR1, 0,
    ID_FILE_NEW, ID_PANEL_THUMB_ADD_IMAGES, 0,
    ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE, 0,
    ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP, 0,
    ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP, 0,
    ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, 0,
    ID_VIEW_SETTINGS, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR2, 0, ID_VIEW_ARM_MODE, 0,
    ID_STITCH_SIDE_BY_SIDE, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR3, 0,
    ID_STITCH_SET_PIXEL_1, ID_STITCH_SET_PIXEL_2, ID_STITCH_SET_PIXEL_AUTO, 0, ID_STITCH_GO, 0,
    ID_FILE_OPEN_1, ID_FILE_SAVE_RESULT, ID_TWAIN_ACQUIRE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};

constexpr int g_manualRemoved[] = {
    ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, ID_MAINFRAME_TOOLBAR_SEPARATOR1, ID_PANEL_THUMB_ADD_IMAGES,
    ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE,
    ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP,
    ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP,
    ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, ID_VIEW_ARM_MODE,
    ID_FILE_OPEN_1, ID_FILE_SAVE_1, ID_FILE_SAVE_RESULT, ID_TWAIN_ACQUIRE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};

constexpr int g_autoRemoved[] = {ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, ID_MAINFRAME_TOOLBAR_SEPARATOR1};

// Labels that complete the glyphs of the manual-mode buttons.
const std::pair<int, const char*> g_manualLabels[] = {
    {ID_FILE_NEW, "New window"}, {ID_VIEW_SETTINGS, "Settings"}, {ID_STITCH_SIDE_BY_SIDE, "Side-by-side"},
    {ID_STITCH_SET_PIXEL_1, "'st point"}, {ID_STITCH_SET_PIXEL_2, "'nd point"},
    {ID_STITCH_SET_PIXEL_AUTO, "uto point"}, {ID_STITCH_GO, "Stitch!"}};
// clang-format on

QIcon GlyphIcon(const QString& strGlyph) {
    QPixmap pixmap(26, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(32, 64, 128));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, strGlyph);
    return QIcon(pixmap);
}

// The menus by mode and window: popups of command lists, 0 a separator, -1 the recent files,
// -2 the Zoom popup.
struct CMenuDef {
    const char* m_pszTitle;
    std::vector<int> m_commands;
};

std::vector<CMenuDef> MenusFor(bool bAuto, bool bChild) {
    const CMenuDef demo{"&Demonstration", {ID_DEMONSTRATION_BROWSER}};
    const CMenuDef help{"&Help", {ID_HELP, ID_HELP_WEB_PAGE, 0, ID_APP_ABOUT}};
    const CMenuDef window{"&Window", {ID_WINDOW_CASCADE, ID_WINDOW_TILE, ID_WINDOW_DIALOG}};
    const CMenuDef projection{"&Projection",
                              {ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE}};
    const CMenuDef stitchAuto{"&Stitch", {ID_STITCH_GO}};
    if (!bAuto && !bChild)
        return {{"&File",
                 {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_BATCH, 0, ID_TWAIN_SELECT_SOURCE, ID_TWAIN_ACQUIRE, 0,
                  -1, 0, ID_APP_EXIT}},
                {"&View", {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, 0, ID_VIEW_SETTINGS}},
                demo,
                help};
    if (!bAuto) {
        // clang-format off
        const std::vector<int> view = {
            ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_ARM_MODE, ID_VIEW_SCROLL_BARS, 0,
            ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP, 0, -2, 0, ID_VIEW_SETTINGS};
        const std::vector<int> file = {
            ID_FILE_NEW, ID_FILE_OPEN_1, ID_FILE_OPEN_2, ID_FILE_BATCH, 0,
            ID_FILE_SAVE_1, ID_FILE_SAVE_AS_1, ID_FILE_SAVE_2, ID_FILE_SAVE_AS_2, 0,
            ID_TWAIN_SELECT_SOURCE, ID_TWAIN_ACQUIRE, 0,
            ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, 0, ID_FILE_CLOSE, 0, -1, 0, ID_APP_EXIT};
        // clang-format on
        return {{"&File", file},
                {"&Edit",
                 {ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_ROTATE_180, ID_EDIT_FLIP, ID_EDIT_MIRROR,
                  0, ID_EDIT_CROP, ID_EDIT_RESIZE, 0, ID_EDIT_COPY, ID_EDIT_PASTE}},
                {"&View", view},
                {"&Stitch",
                 {ID_STITCH_SET_PIXEL_1, ID_STITCH_SET_PIXEL_2, ID_STITCH_SET_PIXEL_AUTO, 0, ID_STITCH_GO,
                  ID_STITCH_SIDE_BY_SIDE}},
                demo,
                window,
                help};
    }
    if (!bChild)
        return {{"&File",
                 {ID_PANEL_THUMB_ADD_IMAGES, ID_FILE_SAVE_RESULT, ID_FILE_SAVE_RESULT_AS, 0, ID_APP_EXIT}},
                projection,
                stitchAuto,
                help};
    const std::vector<int> view = {
        ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_ARM_MODE, ID_VIEW_SCROLL_BARS, 0, -2};
    return {{"&File",
             {ID_PANEL_THUMB_ADD_IMAGES, ID_FILE_SAVE_RESULT, ID_FILE_SAVE_RESULT_AS, 0, ID_FILE_PRINT,
              ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, 0, ID_FILE_CLOSE, 0, ID_APP_EXIT}},
            {"&Edit",
             {ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_ROTATE_180, ID_EDIT_FLIP, ID_EDIT_MIRROR, 0,
              ID_EDIT_CROP, ID_EDIT_RESIZE}},
            {"&View", view},
            projection,
            stitchAuto,
            window,
            help};
}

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
      m_jobs(app.m_options, ForwardTo(m_prompts.m_jobs)) {
    // The Settings dialog offered before a stitch is the Settings command with its updates.
    m_prompts.m_jobs.m_settings = [this](QWidget*, COptions&) { RunSettingsCommand(this, Options(), *this); };
    setWindowTitle(QString::fromLatin1(g_pszAppTitle));
    m_pMdiArea = new QMdiArea;
    m_pMdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pMdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_pMdiArea);
    connect(m_pMdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
    CreateActions();
    m_pToolBar = new QToolBar(QString::fromUtf8(LoadString(IDS_TOOLBAR_STANDARD)));
    m_pToolBar->setObjectName(QStringLiteral("Standard"));
    m_pToolBar->setIconSize(QSize(26, 24));
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    ApplyToolbarLayout(Options().m_bIsAutoMode);
    statusBar()->showMessage(QStringLiteral("Ready"));
    m_strRecentStore = QString::fromStdString(COptionsStore::DefaultFileName());
    LoadRecentFiles();
    BuildMenus();
    UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
    // Windows (and their panes) go while the frame they report to still exists, closed ones
    // waiting for their deferred deletion included, and only once no worker reads their images.
    disconnect(m_pMdiArea, nullptr, this, nullptr);
    m_jobs.WaitIdle();
    qDeleteAll(m_pMdiArea->findChildren<CChildFrame*>());
}

void CMainFrame::StartUp() {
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
    SwitchMode(options.m_bIsAutoMode);
    UpdateCaption();
}

QRect CMainFrame::ScreenShotGeometry(QSize sizeDesktop, int nWidth, int nHeight) {
    return QRect((sizeDesktop.width() - nWidth) / 2, (sizeDesktop.height() - nHeight) / 2, nWidth, nHeight);
}

COptions& CMainFrame::Options() {
    return m_app.m_options;
}

void CMainFrame::CreateActions() {
    for (const CCommandDef& def : g_commands) {
        auto* pAction = new QAction(QString::fromUtf8(def.m_pszText).section('\t', 0, 0), this);
        pAction->setCheckable(def.m_bCheckable);
        if (def.m_pszGlyph) pAction->setIcon(GlyphIcon(QString::fromUtf8(def.m_pszGlyph)));
        const int nId = def.m_nId;
        // Checkable actions must not flip themselves: the command decides the check mark.
        connect(pAction, &QAction::triggered, this, [this, nId] { OnCommand(nId); });
        addAction(pAction); // accelerators work whatever the menu shows
        m_actions[nId] = pAction;
    }
    for (const CAccelerator& accel : g_accelerators) {
        QAction* pAction = m_actions[accel.m_nId];
        QList<QKeySequence> keys = pAction->shortcuts();
        keys << QKeySequence(accel.m_key);
        pAction->setShortcuts(keys);
    }
    m_actions[ID_STITCH_GO]->setStatusTip(QStringLiteral("Start the stitching of the images"));
    m_actions[ID_STITCH_GO]->setToolTip(QStringLiteral("Start Stitching"));
    m_actions[ID_HELP_WEB_PAGE]->setStatusTip(QStringLiteral("Visit Brenholt web site"));
    for (int i = 0; i < g_nRecentFiles; ++i) {
        auto* pAction = new QAction(this);
        connect(pAction, &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
        m_recentActions.push_back(pAction);
    }
}

QAction* CMainFrame::Action(int nCommand) const {
    const auto it = m_actions.find(nCommand);
    return it == m_actions.end() ? nullptr : it->second;
}

void CMainFrame::BuildMenus() {
    const bool bAuto = Options().m_bIsAutoMode;
    const bool bChild = ActiveChild() != nullptr;
    const int nState = (bAuto ? 2 : 0) + (bChild ? 1 : 0);
    if (nState == m_nMenuState) return;
    m_nMenuState = nState;
    m_actions[ID_FILE_NEW]->setText(bChild ? QStringLiteral("&New Window") : QStringLiteral("&New"));
    menuBar()->clear();
    for (const CMenuDef& def : MenusFor(bAuto, bChild)) {
        QMenu* pMenu = menuBar()->addMenu(QString::fromLatin1(def.m_pszTitle));
        connect(pMenu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        for (int nCommand : def.m_commands) {
            if (nCommand == 0) {
                pMenu->addSeparator();
            } else if (nCommand == -1) {
                QMenu* pRecent = pMenu->addMenu(QStringLiteral("Recent File"));
                for (QAction* pAction : m_recentActions)
                    pRecent->addAction(pAction);
                pRecent->setEnabled(!m_recentFiles.isEmpty());
            } else if (nCommand == -2) {
                QMenu* pZoom = pMenu->addMenu(QStringLiteral("Zoom"));
                for (int nZoom : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_ORIGINAL, ID_VIEW_ZOOM_FIT})
                    pZoom->addAction(m_actions[nZoom]);
            } else {
                pMenu->addAction(m_actions[nCommand]);
            }
        }
    }
}

std::vector<int> CMainFrame::MainToolbarCommands() const {
    std::vector<int> commands;
    for (QAction* pAction : m_pToolBar->actions()) {
        if (pAction->isSeparator()) {
            commands.push_back(0);
            continue;
        }
        for (const auto& [nId, pKnown] : m_actions)
            if (pKnown == pAction) commands.push_back(nId);
    }
    return commands;
}

void CMainFrame::ApplyToolbarLayout(bool bAuto) {
    m_pToolBar->clear();
    const auto removed = [bAuto](int nId) {
        if (bAuto)
            return std::find(std::begin(g_autoRemoved), std::end(g_autoRemoved), nId) !=
                   std::end(g_autoRemoved);
        return std::find(std::begin(g_manualRemoved), std::end(g_manualRemoved), nId) !=
               std::end(g_manualRemoved);
    };
    // A separator goes with a removed neighbour: never two in a row, none at either end.
    bool bPendingSeparator = false;
    bool bAny = false;
    for (int nId : g_mainToolbar) {
        if (nId == 0) {
            bPendingSeparator = bAny;
            continue;
        }
        if (removed(nId)) continue;
        if (bPendingSeparator) m_pToolBar->addSeparator();
        bPendingSeparator = false;
        m_pToolBar->addAction(m_actions[nId]);
        bAny = true;
    }
    m_actions[ID_FILE_MODE_MANUAL]->setIconText(QStringLiteral("Manual mode"));
    for (const auto& [nId, pszLabel] : g_manualLabels)
        m_actions[nId]->setIconText(bAuto ? m_actions[nId]->text() : QString::fromUtf8(pszLabel));
    m_pToolBar->setToolButtonStyle(bAuto ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}

CChildFrame* CMainFrame::ActiveChild() const {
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
    if (m_pMdiArea->subWindowList().size() == 1) pChild->showMaximized();
    m_pMdiArea->setActiveSubWindow(pChild);
    OnSubWindowActivated(pChild);
    return pChild;
}

CStitchView* CMainFrame::ActivePane() const {
    if (m_bPrintPreview) return nullptr;
    CChildFrame* pChild = ActiveChild();
    return pChild ? pChild->ActivePane() : nullptr;
}

bool CMainFrame::HasValidImage(const CStitchView* pView) {
    return pView && pView->HasImage() && pView->Image() && pView->Image()->IsValid();
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow*) {
    if (CStitchView* pPane = ActivePane()) OnActivePane(pPane);
    UpdateCaption();
    UpdateCommandUI();
}

void CMainFrame::OnActivePane(CStitchView* pView) {
    CChildFrame* pChild = nullptr;
    for (CChildFrame* pCandidate : Children())
        if (pCandidate->PaneNumberOf(pView)) pChild = pCandidate;
    if (!pChild) return;
    pChild->SetActivePane(pView);
    if (m_pMdiArea->currentSubWindow() != pChild) m_pMdiArea->setActiveSubWindow(pChild);
    pChild->Document()->SetTitle(pChild->GetPaneTitle(pView));
    pChild->UpdateImageInfoField(pView);
    pChild->ShowZoomField(pView->Zoom());
    if (!Options().m_bIsAutoMode) {
        pChild->ShowToolbars();
        UpdateSwapButton();
    }
    UpdateCaption();
    UpdateCommandUI();
}

void CMainFrame::OnPaneDestroyed(CStitchView* pView) {
    if (m_pActiveView == pView) m_pActiveView = nullptr;
    if (m_pCopySource == pView) m_pCopySource = nullptr;
}

void CMainFrame::SwitchToSecondPointMode() {
    m_bFirstPointMode = false;
    m_bSecondPointMode = true;
    UpdateCommandUI();
}

bool CMainFrame::RunMicroView(CStitchView* pView, QPoint p, bool isFirstPoint, QPoint& ptPane1,
                              QPoint& ptPane2) {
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
        request.m_nPoint = isFirstPoint ? 1 : 2;
        request.m_bSideBySide = pChild->IsSideBySide();
        return m_prompts.m_microView(this, request, Options(), ptPane1, ptPane2);
    }
    return false;
}

void CMainFrame::OnSearch(CChildFrame* pChild) {
    if (!pChild) return;
    m_jobs.RunSearch(this, {pChild->PaneView(1), pChild->PaneView(2), pChild->Orientation()});
}

void CMainFrame::OnStitch(CChildFrame* pChild, bool bSideBySide) {
    const CJobPanes panes{pChild->PaneView(1), pChild->PaneView(2), pChild->Orientation()};
    // The window is watched: nothing may be placed into one that went away meanwhile.
    const QPointer<CChildFrame> pSource(pChild);
    const std::unique_ptr<CRasterImage> pResult =
        bSideBySide ? m_jobs.RunSideBySide(this, panes) : m_jobs.RunStitch(this, panes);
    if (pResult && pSource) PlaceStitchResult(*this, *pSource, *pResult, Options());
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
    const bool bSide = !pChild || pChild->IsSideBySide();
    m_actions[ID_VIEW_SWAP]->setIcon(GlyphIcon(bSide ? QStringLiteral("\u21c4") : QStringLiteral("\u21c5")));
}

void CMainFrame::CommandState(int nCommand, bool& bEnabled, bool& bChecked) const {
    const COptions& options = m_app.m_options;
    const bool bAuto = options.m_bIsAutoMode;
    CChildFrame* pChild = ActiveChild();
    CStitchView* pPane = ActivePane();
    const bool bValid = HasValidImage(pPane);
    const bool bBoth = pChild && HasValidImage(pChild->PaneView(1)) && HasValidImage(pChild->PaneView(2));
    bEnabled = true;
    bChecked = false;
    switch (nCommand) {
    case ID_FILE_MODE_AUTO:
        bChecked = bAuto;
        break;
    case ID_FILE_MODE_MANUAL:
        bChecked = !bAuto;
        break;
    case ID_FILE_OPEN:
        bEnabled = !pChild;
        break;
    case ID_PROJECTION_SPHERICAL:
    case ID_PROJECTION_CYLINDRICAL:
    case ID_PROJECTION_PLANE: {
        const size_t nIndex = size_t(nCommand - ID_PROJECTION_SPHERICAL);
        bChecked = nIndex < m_app.m_arrProjectionNames.size() &&
                   options.m_strOCVwarp == m_app.m_arrProjectionNames[nIndex];
        break;
    }
    case ID_VIEW_SPLIT_VERTICAL:
        bEnabled = pChild;
        bChecked = pChild && pChild->IsSideBySide();
        break;
    case ID_VIEW_SPLIT_HORIZONTAL:
        bEnabled = pChild;
        bChecked = pChild && !pChild->IsSideBySide();
        break;
    case ID_VIEW_SWAP:
    case ID_FILE_OPEN_1:
    case ID_FILE_OPEN_2:
    case ID_FILE_SAVE_RESULT:
    case ID_FILE_SAVE_RESULT_AS:
    case ID_FILE_CLOSE:
    case ID_WINDOW_CASCADE:
    case ID_WINDOW_TILE:
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        bEnabled = pChild;
        break;
    case ID_FILE_SAVE_1:
    case ID_FILE_SAVE_AS_1:
        bEnabled = pChild && HasValidImage(pChild->PaneView(1));
        break;
    case ID_FILE_SAVE_2:
    case ID_FILE_SAVE_AS_2:
        bEnabled = pChild && HasValidImage(pChild->PaneView(2));
        break;
    case ID_EDIT_CROP:
        bEnabled = bValid;
        bChecked = options.m_bIsCropMode;
        break;
    case ID_EDIT_ROTATE_LEFT:
    case ID_EDIT_ROTATE_RIGHT:
    case ID_EDIT_ROTATE_180:
    case ID_EDIT_FLIP:
    case ID_EDIT_MIRROR:
    case ID_EDIT_RESIZE:
    case ID_EDIT_COPY:
    case ID_VIEW_ZOOM_FIT:
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ZOOM_ORIGINAL:
        bEnabled = bValid;
        break;
    case ID_EDIT_PASTE:
        bEnabled = pPane && HasValidImage(m_pCopySource);
        break;
    case ID_STITCH_SET_PIXEL_1:
        bEnabled = bValid;
        bChecked = m_bFirstPointMode;
        break;
    case ID_STITCH_SET_PIXEL_2:
        bEnabled = bValid;
        bChecked = m_bSecondPointMode;
        break;
    case ID_VIEW_ARM_MODE:
        bEnabled = pPane;
        bChecked = options.m_bIsArmMode;
        break;
    case ID_VIEW_SCROLL_BARS:
        bEnabled = pPane;
        bChecked = options.m_bIsSBMode;
        break;
    case ID_VIEW_ZOOM_FIT_ALL:
    case ID_STITCH_SET_PIXEL_AUTO:
        bEnabled = bBoth;
        break;
    case ID_STITCH_GO:
        // Auto mode needs two thumbnails; there is no thumbnail list yet.
        bEnabled = !m_bPrintPreview && !bAuto && bBoth;
        break;
    case ID_STITCH_SIDE_BY_SIDE:
        bEnabled = !m_bPrintPreview && (bAuto || bBoth);
        break;
    case ID_PANEL_THUMB_DELETE:
        bEnabled = false; // the thumbnail list decides; there is none
        break;
    case ID_TWAIN_SELECT_SOURCE:
    case ID_TWAIN_ACQUIRE:
        bEnabled = !bAuto;
        break;
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
        bEnabled = bValid && !m_bPrintPreview;
        break;
    case ID_FILE_PRINT_PREVIEW:
        bEnabled = bValid && !m_bPrintPreview;
        bChecked = m_bPrintPreview;
        break;
    case ID_VIEW_TOOLBAR:
        bChecked = m_pToolBar->isVisible();
        break;
    case ID_VIEW_STATUS_BAR:
        bChecked = statusBar()->isVisible();
        break;
    case ID_FILE_BATCH:
    case ID_EDIT_CUT:
    case ID_EDIT_UNDO:
    case ID_MAINFRAME_TOOLBAR_SEPARATOR1:
    case ID_MAINFRAME_TOOLBAR_SEPARATOR2:
    case ID_MAINFRAME_TOOLBAR_SEPARATOR3:
        bEnabled = false; // no handler
        break;
    default:
        break;
    }
}

void CMainFrame::UpdateCommandUI() {
    BuildMenus();
    for (const auto& [nId, pAction] : m_actions) {
        bool bEnabled = false, bChecked = false;
        CommandState(nId, bEnabled, bChecked);
        pAction->setEnabled(bEnabled);
        if (pAction->isCheckable()) pAction->setChecked(bChecked);
    }
    for (size_t i = 0; i < m_recentActions.size(); ++i) {
        const bool bUsed = qsizetype(i) < m_recentFiles.size();
        m_recentActions[i]->setVisible(bUsed);
        if (bUsed)
            m_recentActions[i]->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(m_recentFiles[qsizetype(i)]));
    }
}

bool CMainFrame::IsCommandEnabled(int nCommand) const {
    bool bEnabled = false, bChecked = false;
    CommandState(nCommand, bEnabled, bChecked);
    return bEnabled;
}

bool CMainFrame::IsCommandChecked(int nCommand) const {
    bool bEnabled = false, bChecked = false;
    CommandState(nCommand, bEnabled, bChecked);
    return bChecked;
}

void CMainFrame::OnCommand(int nCommand) {
    if (!IsCommandEnabled(nCommand)) {
        UpdateCommandUI(); // an accelerator of a disabled command does nothing
        return;
    }
    // Commands may change or free pane images: a worker still running after Cancel ends first
    // (at its next progress report, so the wait is short).
    m_jobs.WaitIdle();
    COptions& options = Options();
    CChildFrame* pChild = ActiveChild();
    CStitchView* pPane = ActivePane();
    switch (nCommand) {
    case ID_FILE_MODE_AUTO:
    case ID_FILE_MODE_MANUAL:
        SwitchMode(nCommand == ID_FILE_MODE_AUTO);
        break;
    case ID_FILE_NEW:
        NewDocumentWindow(0);
        break;
    case ID_FILE_OPEN:
        OnOpen();
        break;
    case ID_PROJECTION_SPHERICAL:
    case ID_PROJECTION_CYLINDRICAL:
    case ID_PROJECTION_PLANE:
        options.m_strOCVwarp = m_app.m_arrProjectionNames.at(size_t(nCommand - ID_PROJECTION_SPHERICAL));
        break;
    case ID_VIEW_SPLIT_VERTICAL:
        OnSplit(0);
        break;
    case ID_VIEW_SPLIT_HORIZONTAL:
        OnSplit(1);
        break;
    case ID_VIEW_SWAP:
        pChild->SwapPanes();
        break;
    case ID_EDIT_CROP:
        OnCropTool();
        break;
    case ID_STITCH_SET_PIXEL_1:
    case ID_STITCH_SET_PIXEL_2:
        OnPointTool(nCommand == ID_STITCH_SET_PIXEL_1 ? 1 : 2);
        break;
    case ID_VIEW_ARM_MODE:
        OnArmMode();
        break;
    case ID_VIEW_ZOOM_FIT:
        pPane->FitToWindow();
        break;
    case ID_VIEW_ZOOM_FIT_ALL:
        pChild->PaneView(1)->FitToWindow();
        pChild->PaneView(2)->FitToWindow();
        break;
    case ID_VIEW_ZOOM_IN:
        pPane->ZoomIn();
        break;
    case ID_VIEW_ZOOM_OUT:
        pPane->ZoomOut();
        break;
    case ID_VIEW_ZOOM_ORIGINAL:
        pPane->SetZoom(1.0);
        break;
    case ID_VIEW_SCROLL_BARS:
        options.m_bIsSBMode = !options.m_bIsSBMode;
        for (CStitchView* pView : m_panes)
            if (HasValidImage(pView)) pView->SetScrollBarsMode(options.m_bIsSBMode);
        break;
    case ID_FILE_OPEN_1:
    case ID_FILE_OPEN_2:
    case ID_FILE_SAVE_1:
    case ID_FILE_SAVE_2:
    case ID_FILE_SAVE_AS_1:
    case ID_FILE_SAVE_AS_2:
    case ID_FILE_SAVE_RESULT:
    case ID_FILE_SAVE_RESULT_AS:
        pChild->OnFileCommand(nCommand);
        break;
    case ID_FILE_PRINT:
    case ID_FILE_PRINT_DIRECT:
        OnPrint(false);
        break;
    case ID_FILE_PRINT_PREVIEW:
        OnPrint(true);
        break;
    case ID_FILE_PRINT_SETUP: {
        QPrinter printer;
        QPageSetupDialog(&printer, this).exec();
        break;
    }
    case ID_FILE_CLOSE:
        pChild->close();
        break;
    case ID_WINDOW_CASCADE:
        m_pMdiArea->cascadeSubWindows();
        break;
    case ID_WINDOW_TILE:
        m_pMdiArea->tileSubWindows();
        break;
    case ID_WINDOW_DIALOG:
        OnWindowsDialog();
        break;
    case ID_NEXT_PANE:
    case ID_PREV_PANE:
        OnNextPane();
        break;
    case ID_VIEW_TOOLBAR:
        m_pToolBar->setVisible(!m_pToolBar->isVisible());
        break;
    case ID_VIEW_STATUS_BAR:
        statusBar()->setVisible(!statusBar()->isVisible());
        break;
    case ID_APP_ABOUT:
        OnAbout();
        break;
    case ID_HELP:
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(m_app.m_strProgramFolder) +
                                                      QStringLiteral("help/index.html")));
        break;
    case ID_APP_EXIT:
        close();
        break;
    case ID_STITCH_SET_PIXEL_AUTO:
        OnSearch(pChild);
        break;
    case ID_STITCH_GO:
    case ID_STITCH_SIDE_BY_SIDE:
        if (!options.m_bIsAutoMode && pChild) OnStitch(pChild, nCommand == ID_STITCH_SIDE_BY_SIDE);
        break;
    case ID_VIEW_SETTINGS:
        RunSettingsCommand(this, options, *this);
        break;
    case ID_HIDDEN_PARAMETERS:
        RunHiddenParamsCommand(this, options, COptionsStore());
        break;
    default:
        // Edit commands, scanner and demonstration commands belong to parts of the program that
        // are not there yet; they do nothing.
        break;
    }
    UpdateCommandUI();
}

bool CMainFrame::CloseAllChildren(bool bAsk) {
    if (bAsk)
        for (CChildFrame* pChild : Children())
            if (!pChild->Document()->SaveModified()) return false;
    for (CChildFrame* pChild : Children()) {
        // Already asked: mark the panes saved so closing asks nothing more.
        for (int nPane = 1; nPane <= 2; ++nPane)
            pChild->PaneView(nPane)->SetModified(false);
        pChild->close();
        delete pChild;
    }
    return true;
}

bool CMainFrame::SwitchMode(bool bAuto) {
    if (!CloseAllChildren(true)) return false;
    ApplyToolbarLayout(bAuto);
    Options().m_bIsAutoMode = bAuto;
    if (!bAuto) NewDocumentWindow(0);
    UpdateCommandUI();
    return true;
}

void CMainFrame::SetPaneTools() {
    const COptions& options = Options();
    for (CStitchView* pView : m_panes) {
        pView->SetPanMode(options.m_bIsArmMode);
        pView->SetCropMode(options.m_bIsCropMode);
        pView->RefreshCursor();
    }
}

void CMainFrame::OnArmMode() {
    COptions& options = Options();
    options.m_bIsArmMode = !options.m_bIsArmMode;
    if (options.m_bIsArmMode) {
        m_bFirstPointMode = m_bSecondPointMode = false;
        options.m_bIsCropMode = false;
    }
    SetPaneTools();
}

void CMainFrame::OnCropTool() {
    COptions& options = Options();
    options.m_bIsCropMode = !options.m_bIsCropMode;
    if (options.m_bIsCropMode && options.m_bIsShowCropInfo)
        m_prompts.m_hint(this, IDS_CROP_INFO, QStringLiteral("Quiltmere Panorama - Crop Tool Info"),
                         options.m_bIsShowCropInfo);
    if (options.m_bIsCropMode) {
        options.m_bIsArmMode = false;
        m_bFirstPointMode = m_bSecondPointMode = false;
    }
    SetPaneTools();
}

void CMainFrame::OnPointTool(int nPoint) {
    bool& bThis = nPoint == 1 ? m_bFirstPointMode : m_bSecondPointMode;
    bool& bOther = nPoint == 1 ? m_bSecondPointMode : m_bFirstPointMode;
    bThis = !bThis;
    if (!bThis) {
        SetPaneTools();
        return;
    }
    COptions& options = Options();
    if (options.m_bIsShowSelectRefPointMethodInfo)
        m_prompts.m_hint(this, IDS_REF_POINT_METHOD_INFO,
                         QStringLiteral("Quiltmere Panorama - Reference Point Info"),
                         options.m_bIsShowSelectRefPointMethodInfo);
    bOther = false;
    options.m_bIsArmMode = false;
    options.m_bIsCropMode = false;
    SetPaneTools();
}

void CMainFrame::OnSplit(int nOrientation) {
    CChildFrame* pChild = ActiveChild();
    if (!pChild || pChild->Orientation() == nOrientation) return;
    pChild->LayoutPanes();
    pChild->SetMinPaneSizes(true);
    pChild->SetOrientation(nOrientation);
    pChild->LayoutPanes();
    UpdateSwapButton();
}

void CMainFrame::OnOpen() {
    if (Options().m_bIsAutoMode) return; // adding images to the thumbnail list
    CChildFrame* pChild = ActiveChild();
    if (!pChild) pChild = NewDocumentWindow(0);
    CStitchView* pPane = pChild->ActivePane() ? pChild->ActivePane() : pChild->PaneView(1);
    pChild->OpenImageFile(pPane);
}

void CMainFrame::OpenRecentFile(int nIndex) {
    if (nIndex < 0 || nIndex >= m_recentFiles.size()) return;
    const QString strPath = m_recentFiles[nIndex];
    CChildFrame* pChild = ActiveChild();
    if (!pChild) pChild = NewDocumentWindow(0);
    CStitchView* pPane = pChild->ActivePane() ? pChild->ActivePane() : pChild->PaneView(1);
    if (pChild->OpenImageFile(pPane, strPath) != 0) m_recentFiles.removeAll(strPath);
    UpdateCommandUI();
}

void CMainFrame::AddRecentFile(const QString& strPath) {
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_recentFiles.removeAll(strAbsolute);
    m_recentFiles.prepend(strAbsolute);
    while (m_recentFiles.size() > g_nRecentFiles)
        m_recentFiles.removeLast();
    m_nMenuState = -1; // the Recent File popup may change from disabled to enabled
}

void CMainFrame::SetRecentFileStore(const QString& strIniFile) {
    m_strRecentStore = strIniFile;
    LoadRecentFiles();
    m_nMenuState = -1;
    UpdateCommandUI();
}

void CMainFrame::LoadRecentFiles() {
    const QSettings settings(m_strRecentStore, QSettings::IniFormat);
    m_recentFiles.clear();
    for (int i = 1; i <= g_nRecentFiles; ++i) {
        const QString strPath = settings.value(QStringLiteral("Recent File List/File%1").arg(i)).toString();
        if (!strPath.isEmpty()) m_recentFiles << strPath;
    }
}

void CMainFrame::SaveRecentFiles() const {
    QSettings settings(m_strRecentStore, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Recent File List"));
    settings.remove(QString());
    for (int i = 0; i < m_recentFiles.size(); ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), m_recentFiles[i]);
}

void CMainFrame::OnPaneZoom(CStitchView* pView, double dZoom) {
    CChildFrame* pChild = ActiveChild();
    if (!pChild || pChild->ActivePane() != pView) return;
    pChild->ShowZoomField(dZoom);
    if (m_bCoupling || pView != ActivePane()) return;
    CStitchView* pOther = pChild->GetOtherView(pView);
    if (!HasValidImage(pView) || !HasValidImage(pOther)) return;
    if (std::fabs(1 - dZoom / pOther->Zoom()) <= 0.001) return;
    QPoint ptAnchor;
    if (m_bFirstPointMode && pView->IsFirstPointSet() && pOther->IsFirstPointSet())
        ptAnchor = pOther->FirstPoint();
    else if (m_bSecondPointMode && pView->IsSecondPointSet() && pOther->IsSecondPointSet())
        ptAnchor = pOther->SecondPoint();
    else
        return;
    // The partner's reference point keeps its place in the partner's window.
    m_bCoupling = true;
    const QPoint ptClient = pOther->ZoomedToClient(pOther->ImageToZoomed(ptAnchor));
    pOther->SetZoom(dZoom);
    pOther->ScrollTo(pOther->ImageToZoomed(ptAnchor) + pOther->PlacementOffset() - ptClient);
    m_bCoupling = false;
}

void CMainFrame::OnPaneCursor(CStitchView* pView, const CCursorInfo& info) {
    CChildFrame* pChild = ActiveChild();
    if (!pChild || !pChild->PaneNumberOf(pView)) return;
    if (HasValidImage(pView) && info.m_ptImage.y() >= 0)
        pChild->ShowPixelField(info.m_ptImage.x(), info.m_ptImage.y());
    else
        pChild->ShowPixelField(-1, -1);
}

void CMainFrame::OnPrint(bool bPreview) {
    CStitchView* pPane = ActivePane();
    if (!pPane) return;
    QPrinter printer;
    if (bPreview) {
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

void CMainFrame::OnAbout() {
    QMessageBox::about(this, QStringLiteral("About Quiltmere Panorama"),
                       QStringLiteral("%1 Version 4.0\nBrenholt").arg(QString::fromLatin1(g_pszAppTitle)));
}

void CMainFrame::OnWindowsDialog() {
    const std::vector<CChildFrame*> children = Children();
    QStringList titles;
    for (CChildFrame* pChild : children)
        titles << pChild->windowTitle();
    bool bOk = false;
    const QString strChosen = QInputDialog::getItem(
        this, QStringLiteral("Windows"), QStringLiteral("Select &window:"), titles, 0, false, &bOk);
    if (!bOk) return;
    const qsizetype nIndex = titles.indexOf(strChosen);
    if (nIndex >= 0) m_pMdiArea->setActiveSubWindow(children[size_t(nIndex)]);
}

void CMainFrame::OnNextPane() {
    CChildFrame* pChild = ActiveChild();
    if (!pChild) return;
    CStitchView* pOther = pChild->GetOtherView(pChild->ActivePane());
    if (!pOther) return;
    pOther->setFocus();
    SetActiveView(pOther);
    OnActivePane(pOther);
}

void CMainFrame::closeEvent(QCloseEvent* pEvent) {
    for (CChildFrame* pChild : Children()) {
        if (!pChild->Document()->SaveModified()) {
            pEvent->ignore();
            return;
        }
    }
    CloseAllChildren(false);
    pEvent->accept();
}
