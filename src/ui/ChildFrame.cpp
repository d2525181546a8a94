/*
 * Implements the two-pane document window. CTogSplitterWnd outlines the program's active pane, and
 * CSmallToolBar pads its file buttons so that the second pair starts where pane 2 starts.
 * CChildFrame opens, acquires, saves, clears and swaps the pane images. Each view is pane 1 or 2,
 * and its image lives in the document slot that SlotOfPane picks; that choice flips with every
 * swap, while paths and titles are kept per pane in the frame and are swapped along with the
 * images. Splitter resizes reach LayoutPanes through the event filter, and LayoutPanes ends in
 * RecalcLayout, which moves the toolbar gap. Before an image is replaced or destroyed, the frame
 * waits for the main frame's jobs to go idle.
 */
#include "ChildFrame.h"

#include "AppContext.h"
#include "BusyRun.h"
#include "Commands.h"
#include "EditCommands.h"
#include "FileTypes.h"
#include "FormatOptionsDlg.h"
#include "MainFrame.h"
#include "ModeLayout.h"
#include "Options.h"
#include "StitchDoc.h"
#include "StitchView.h"
#include "Strings.h"
#include "WaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

namespace {

// Also the prefix of the file toolbars' window titles, to which PlaceButtons appends the button
// rectangles.
constexpr const char* g_pszChildToolbar = "Child Toolbar";

// An unknown number gives an empty text, as LoadString returns.
QString Text(int nId) {
    return QString::fromUtf8(LoadString(nId));
}

// The image kit's texts say what went wrong but not with which file; these messages name it.
QString CantOpenText(const QString& strPath, const std::string& strReason) {
    return QStringLiteral("Can't open the file \"%1\".\n%2").arg(strPath, QString::fromStdString(strReason));
}
QString CantSaveText(const QString& strPath, const QString& strReason) {
    return QStringLiteral("Can't save the file \"%1\".\n%2").arg(strPath, strReason);
}

} // namespace

// ---- CTogSplitterWnd ----

CTogSplitterWnd::CTogSplitterWnd(QWidget* pParent) : QSplitter(pParent) {
    // Neither pane can be dragged down to nothing.
    setChildrenCollapsible(false);
    // Room around the panes for the active-pane outline.
    setContentsMargins(3, 3, 3, 3);
}

// The value is turned into a colour with ColorFromRef only when painting; update redraws the
// outline in it.
void CTogSplitterWnd::SetHighlightColor(int nColorRef) {
    m_nHighlightColor = nColorRef;
    update();
}

void CTogSplitterWnd::SetHighlightedPane(QWidget* pPane) {
    // Setting the same pane again causes no repaint.
    if (pPane == m_pHighlighted) return;
    m_pHighlighted = pPane;
    update();
}

void CTogSplitterWnd::childEvent(QChildEvent* pEvent) {
    QSplitter::childEvent(pEvent);
    // Each widget child added to the splitter is watched, so eventFilter hears when the
    // highlighted pane moves or is resized.
    if (pEvent->added() && pEvent->child()->isWidgetType()) pEvent->child()->installEventFilter(this);
}

bool CTogSplitterWnd::eventFilter(QObject* pWatched, QEvent* pEvent) {
    // The outline lies outside the pane: when the pane moves or changes size, the whole of it is
    // drawn anew, not only the strips the move uncovered.
    if (pWatched == m_pHighlighted && (pEvent->type() == QEvent::Move || pEvent->type() == QEvent::Resize))
        update();
    return QSplitter::eventFilter(pWatched, pEvent);
}

void CTogSplitterWnd::paintEvent(QPaintEvent* pEvent) {
    QSplitter::paintEvent(pEvent);
    // No outline in auto mode, with fewer than two panes, or when the highlighted widget is not
    // one of this splitter's panes.
    if (m_bAutoMode || count() < 2 || !m_pHighlighted || indexOf(m_pHighlighted) < 0) return;
    QPainter painter(this);
    painter.setPen(ColorFromRef(m_nHighlightColor));
    const QRect rcPane = m_pHighlighted->geometry();
    // The two one-pixel rectangles form rings one and two pixels outside the pane, inside the
    // three-pixel contents margin.
    painter.drawRect(rcPane.adjusted(-2, -2, 1, 1));
    painter.drawRect(rcPane.adjusted(-1, -1, 0, 0));
}

// ---- CSmallToolBar ----

CSmallToolBar::CSmallToolBar(const QString& strTitle, QWidget* pParent) : QToolBar(strTitle, pParent) {
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

// The layout is Open 1, Save 1, a spacer, Open 2, Save 2. The same four actions may sit in several
// toolbars; m_buttons keeps them in order for ButtonRect.
void CSmallToolBar::SetButtons(QAction* pOpen1, QAction* pSave1, QAction* pOpen2, QAction* pSave2) {
    m_buttons[0] = pOpen1;
    m_buttons[1] = pSave1;
    m_buttons[2] = pOpen2;
    m_buttons[3] = pSave2;
    addAction(pOpen1);
    addAction(pSave1);
    m_pGap = new QWidget(this);
    addWidget(m_pGap);
    addAction(pOpen2);
    addAction(pSave2);
}

void CSmallToolBar::SetPane2Offset(int nOffset) {
    m_nPane2Offset = nOffset;
    PlaceButtons();
}

QRect CSmallToolBar::ButtonRect(int nButton) const {
    // Gives an empty rectangle for an index outside 0..3, an unset button, or an action without a
    // widget in this toolbar.
    if (nButton < 0 || nButton > 3 || !m_buttons[nButton]) return QRect();
    const QWidget* pButton = widgetForAction(m_buttons[nButton]);
    return pButton ? pButton->geometry() : QRect();
}

void CSmallToolBar::PlaceButtons() {
    // Does nothing before SetButtons has created the spacer.
    if (!m_pGap) return;
    // The gap between "Save 1" and "Open 2..." makes Open 2 start at Open 1 + the offset.
    const bool bHorizontal = orientation() == Qt::Horizontal;
    const QRect rcOpen1 = ButtonRect(0);
    const QRect rcSave1 = ButtonRect(1);
    const int nUsed =
        bHorizontal ? rcSave1.right() + 1 - rcOpen1.left() : rcSave1.bottom() + 1 - rcOpen1.top();
    // Two layout spacings sit between Save 1 and Open 2, one on each side of the spacer.
    const int nSpacing = layout() ? 2 * layout()->spacing() : 0;
    // Offset 300, buttons using 120 and spacing 4 give a spacer of 300 − 120 − 8 = 172; a negative
    // result becomes 0.
    const int nGap = std::max(0, m_nPane2Offset - nUsed - nSpacing);
    if (bHorizontal)
        m_pGap->setFixedSize(nGap, 1);
    else
        m_pGap->setFixedSize(1, nGap);
    // The layout is applied at once, so the rectangles read below already show the new positions.
    if (layout()) layout()->activate();
    for (QAction* pAction : m_buttons)
        if (pAction) pAction->setToolTip(pAction->text());
    QString strText = QString::fromLatin1(g_pszChildToolbar);
    for (int i = 0; i < 4; ++i) {
        const QRect rc = ButtonRect(i);
        // Each rectangle is given as left, top and the exclusive right and bottom, for buttons r1
        // to r4.
        strText += QStringLiteral(";r%1x1=%2;r%1y1=%3;r%1x2=%4;r%1y2=%5")
                       .arg(i + 1)
                       .arg(rc.left())
                       .arg(rc.top())
                       .arg(rc.right() + 1)
                       .arg(rc.bottom() + 1);
    }
    setWindowTitle(strText);
}

// ---- CChildFrame ----

CChildFrame::CChildFrame(CMainFrame* pMain, int nOrientation)
    : m_pMain(pMain), m_nOrientation(nOrientation == 1 ? 1 : 0) {
    // The frame deletes itself when closed, and both pane titles start as the "No File" text.
    setAttribute(Qt::WA_DeleteOnClose);
    m_strTitle1 = m_strTitle2 = Text(IDS_NO_FILE);
    m_pDoc = new CStitchDoc(pMain, this);
    m_pDoc->SetFrame(this);
    // The document's title becomes the window title.
    connect(m_pDoc, &CxDoc::titleChanged, this, &QWidget::setWindowTitle);
    m_pInner = new QMainWindow;
    // The inner main window, embedded as a plain widget, holds this window's toolbars and status
    // bar.
    m_pInner->setWindowFlags(Qt::Widget);
    // The toolbars are fixed; their titles carry the layout text, not names for a menu.
    m_pInner->setContextMenuPolicy(Qt::NoContextMenu);
    setWidget(m_pInner);
    // The panes must exist before the toolbars, since CreateToolbars ends by measuring the
    // splitter and the views' open buttons.
    CreatePanes();
    CreateToolbars();
    CreateStatusBar();
    m_pDoc->SetTitle(m_strTitle1);
    resize(640, 480);
    // Only the window holding the program's active pane outlines it.
    m_activation =
        connect(m_pMain->MdiArea(), &QMdiArea::subWindowActivated, this, &CChildFrame::UpdateHighlight);
}

// The view pointers are cleared, so later calls that compare views against them match neither
// pane.
CChildFrame::~CChildFrame() {
    // Leaving the MDI area activates another window; this one must not hear of it half destroyed.
    disconnect(m_activation);
    // The panes go before the document they point into.
    delete m_pView1;
    delete m_pView2;
    m_pView1 = m_pView2 = nullptr;
}

// Each view's open, zoom, cursor and crop signals are routed through this frame; zoom and cursor
// go to the main frame's status relay together with the sending view.
void CChildFrame::CreatePanes() {
    m_wndSplitter = new CTogSplitterWnd;
    m_wndSplitter->SetHighlightColor(m_pMain->Options().m_nActiveFrameHighLiteColor);
    m_wndSplitter->m_bAutoMode = m_pMain->Options().m_bIsAutoMode;
    m_wndSplitter->setOrientation(m_nOrientation == 0 ? Qt::Horizontal : Qt::Vertical);
    const COptions& options = m_pMain->Options();
    for (int nPane = 1; nPane <= 2; ++nPane) {
        auto* pView = new CStitchView(m_pMain);
        pView->SetDocument(m_pDoc);
        pView->SetFrame(this, nPane);
        pView->SetBackgroundColor(ColorFromRef(options.m_nViewPortBackgroundColor));
        pView->SetOpenButtonHidden(m_pMain->IsDemonstrationRunning());
        pView->SetOpenButtonText(nPane);
        connect(pView, &CStitchView::openRequested, this,
                [this](CStitchView* pSender) { OpenImageFile(pSender); });
        connect(pView, &CxView::zoomChanged, this,
                [this, pView](double dZoom) { m_pMain->StatusRelay().OnPaneZoom(pView, dZoom); });
        connect(pView, &CxView::cursorChanged, this,
                [this, pView](const CCursorInfo& info) { m_pMain->StatusRelay().OnPaneCursor(pView, info); });
        connect(pView, &CStitchView::cropStarting, this,
                [this](CStitchView* pSender) { BeforeCrop(*m_pMain, *this, *pSender); });
        connect(pView, &CStitchView::cropped, this,
                [this](CStitchView* pSender) { AfterCrop(*m_pMain, *this, *pSender); });
        m_wndSplitter->addWidget(pView);
        (nPane == 1 ? m_pView1 : m_pView2) = pView;
    }
    // Pane 1 starts as this window's active pane.
    m_pActivePane = m_pView1;
    ApplyPlacementCodes();
    // Every splitter resize re-runs LayoutPanes through eventFilter. The flag set last makes any
    // LayoutPanes call before this point return early.
    m_wndSplitter->installEventFilter(this);
    connect(m_wndSplitter, &QSplitter::splitterMoved, this, &CChildFrame::OnSplitterMoved);
    m_pInner->setCentralWidget(m_wndSplitter);
    m_bPanesCreated = true;
}

void CChildFrame::ApplyPlacementCodes() {
    // The images meet at the splitter bar.
    m_pView1->SetImageAlignment(m_nOrientation == 0 ? 4 : 2);
    m_pView2->SetImageAlignment(m_nOrientation == 0 ? 3 : 1);
}

void CChildFrame::CreateToolbars() {
    // The file buttons act on this window, whichever window is active.
    CCommandTable& commands = m_pMain->Commands();
    QAction* pOpen1 = commands.NewWindowAction(ID_FILE_OPEN_1, this);
    QAction* pSave1 = commands.NewWindowAction(ID_FILE_SAVE_1, this);
    QAction* pOpen2 = commands.NewWindowAction(ID_FILE_OPEN_2, this);
    QAction* pSave2 = commands.NewWindowAction(ID_FILE_SAVE_2, this);
    m_pChildToolBar = new CSmallToolBar(QString::fromLatin1(g_pszChildToolbar));
    m_pChildToolBar->SetButtons(pOpen1, pSave1, pOpen2, pSave2);
    m_pVertChildToolBar = new CSmallToolBar(QString::fromLatin1(g_pszChildToolbar));
    m_pVertChildToolBar->SetButtons(pOpen1, pSave1, pOpen2, pSave2);
    m_pInner->addToolBar(Qt::LeftToolBarArea, m_pVertChildToolBar);

    // The layout buttons show and change this window's own split, also while another window is
    // active; the image buttons act on the active pane.
    auto buttonAction = [this, &commands](int nCommand) {
        if (nCommand != ID_VIEW_SPLIT_VERTICAL && nCommand != ID_VIEW_SPLIT_HORIZONTAL &&
            nCommand != ID_VIEW_SWAP)
            return m_pMain->Action(nCommand);
        QAction* pAction = commands.NewWindowAction(nCommand, this);
        if (nCommand == ID_VIEW_SWAP) m_pSwapAction = pAction;
        return pAction;
    };
    // A 0 in the list stands for a separator.
    auto mainToolbar = [this, &buttonAction](const std::vector<int>& ids) {
        auto* pBar = new QToolBar;
        pBar->setMovable(false);
        pBar->setIconSize(QSize(16, 15));
        for (int nCommand : ids) {
            if (nCommand == 0)
                pBar->addSeparator();
            else if (QAction* pAction = buttonAction(nCommand))
                pBar->addAction(pAction);
        }
        m_pInner->addToolBar(Qt::TopToolBarArea, pBar);
        return pBar;
    };
    m_pPaneToolBar =
        mainToolbar({ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP, 0, ID_EDIT_ROTATE_LEFT,
                     ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP, 0, ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT,
                     ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_FIT_ALL, ID_VIEW_ZOOM_ORIGINAL, 0, ID_VIEW_ARM_MODE});
    // The auto-mode bar lacks the split, swap and fit-all commands.
    m_pAutoPaneToolBar =
        mainToolbar({ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP, 0, ID_VIEW_ZOOM_IN,
                     ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, 0, ID_VIEW_ARM_MODE});
    // The per-pane file buttons get a row of their own right above the panes.
    m_pInner->addToolBarBreak(Qt::TopToolBarArea);
    m_pInner->addToolBar(Qt::TopToolBarArea, m_pChildToolBar);
    // ShowToolbars needs m_pSwapAction, which only buttonAction sets. RecalcLayout runs only once
    // the created flag is set, and minimum pane sizes apply only in manual mode.
    ShowToolbars();
    m_bToolbarsCreated = true;
    RecalcLayout();
    SetMinPaneSizes(!m_pMain->Options().m_bIsAutoMode);
}

void CChildFrame::ShowToolbars() {
    const bool bAuto = m_pMain->Options().m_bIsAutoMode;
    // The swap icon follows the current split orientation.
    m_pSwapAction->setIcon(CModeLayout::SwapImage(m_nOrientation == 0));
    // In manual mode the horizontal file bar shows with side-by-side panes and the vertical bar
    // with stacked panes; auto mode shows neither.
    m_pChildToolBar->setVisible(!bAuto && m_nOrientation == 0);
    m_pVertChildToolBar->setVisible(!bAuto && m_nOrientation == 1);
    m_pPaneToolBar->setVisible(!bAuto);
    m_pAutoPaneToolBar->setVisible(bAuto);
}

void CChildFrame::CreateStatusBar() {
    QStatusBar* pBar = m_pInner->statusBar();
    // Each field is wide enough for its sample text plus 8 pixels.
    static constexpr const char* samples[] = {"99999x99999x24b; 300dpi", "2500%", "Raster XY = 99999 99999"};
    // Screenshot mode adds a 10-pixel spacer at the left of the status bar.
    if (m_pMain->Options().m_bIsScreenShotMode) {
        auto* pStretch = new QWidget;
        pStretch->setFixedWidth(10);
        pBar->addWidget(pStretch);
    }
    for (int i = 0; i < 3; ++i) {
        m_pFields[i] = new QLabel;
        m_pFields[i]->setMinimumWidth(
            m_pFields[i]->fontMetrics().horizontalAdvance(QString::fromLatin1(samples[i])) + 8);
        pBar->addPermanentWidget(m_pFields[i]);
    }
}

CStitchView* CChildFrame::PaneView(int nPane) {
    return nPane == 1 ? m_pView1 : nPane == 2 ? m_pView2 : nullptr;
}

// 0 means the view is not one of this window's panes; callers use it to refuse foreign views.
int CChildFrame::PaneNumberOf(const CxView* pView) const {
    if (pView && pView == m_pView1) return 1;
    if (pView && pView == m_pView2) return 2;
    return 0;
}

CStitchView* CChildFrame::GetOtherView(const CStitchView* pView) {
    const int nPane = PaneNumberOf(pView);
    return nPane == 1 ? m_pView2 : nPane == 2 ? m_pView1 : nullptr;
}

int CChildFrame::SlotOfPane(int nPane) const {
    // Unswapped, pane 1 uses slot 0 and pane 2 slot 1; every swap reverses this.
    const int s = m_bSwapped ? 1 : 0;
    return nPane == 1 ? s : 1 - s;
}

CRasterImage* CChildFrame::PaneImage(int nPane) {
    if (nPane != 1 && nPane != 2) return nullptr;
    return m_pDoc->GetSlotImage(SlotOfPane(nPane));
}

void CChildFrame::SetActivePane(CStitchView* pView) {
    // Views that are not panes of this window are ignored.
    if (!PaneNumberOf(pView)) return;
    m_pActivePane = pView;
    UpdateHighlight();
}

void CChildFrame::UpdateHighlight() {
    // The outline follows the main frame's active pane, not m_pActivePane, and is removed when
    // that pane belongs to another window.
    CStitchView* pActive = m_pMain->ActivePane();
    m_wndSplitter->SetHighlightedPane(PaneNumberOf(pActive) ? pActive : nullptr);
}

QString CChildFrame::GetPanePath(const CStitchView* pView) const {
    const int nPane = PaneNumberOf(pView);
    return nPane == 1 ? m_strPath1 : nPane == 2 ? m_strPath2 : QString();
}

void CChildFrame::SetPanePath(const CStitchView* pView, const QString& strPath) {
    const int nPane = PaneNumberOf(pView);
    if (nPane) (nPane == 1 ? m_strPath1 : m_strPath2) = strPath;
}

QString CChildFrame::GetPaneTitle(const CStitchView* pView) const {
    const int nPane = PaneNumberOf(pView);
    return nPane == 1 ? m_strTitle1 : nPane == 2 ? m_strTitle2 : QString();
}

void CChildFrame::SetPaneTitle(const CStitchView* pView, const QString& strTitle) {
    const int nPane = PaneNumberOf(pView);
    // An empty title becomes the "No File" text.
    if (nPane) (nPane == 1 ? m_strTitle1 : m_strTitle2) = strTitle.isEmpty() ? Text(IDS_NO_FILE) : strTitle;
}

QString CChildFrame::PaneTitle(int nPane) const {
    return nPane == 1 ? m_strTitle1 : nPane == 2 ? m_strTitle2 : QString();
}

QString CChildFrame::PanePath(int nPane) const {
    return nPane == 1 ? m_strPath1 : nPane == 2 ? m_strPath2 : QString();
}

void CChildFrame::SetPaneTitle(int nPane, const QString& strTitle) {
    SetPaneTitle(PaneView(nPane), strTitle);
}

void CChildFrame::SetDocumentTitle(const QString& strTitle) {
    m_pDoc->SetTitle(strTitle);
}

void CChildFrame::ActivatePane(int nPane) {
    CStitchView* pView = PaneView(nPane);
    if (!pView) return;
    SetActivePane(pView);
    pView->setFocus();
    m_pMain->SetActiveView(pView);
    m_pMain->OnActivePane(pView);
}

// Panes without a path, such as acquired images, keep their titles; the document title follows the
// active pane.
void CChildFrame::RetitlePanes() {
    const bool bFull = m_pMain->Options().m_bIsShowFullFilePath;
    for (int nPane = 1; nPane <= 2; ++nPane) {
        const QString strPath = PanePath(nPane);
        if (!strPath.isEmpty()) SetPaneTitle(nPane, bFull ? strPath : MakeFileTitle(strPath));
    }
    m_pDoc->SetTitle(GetPaneTitle(m_pActivePane));
}

bool CChildFrame::QuerySaveModified() {
    // Pane 1 is asked first, and a Cancel on it means pane 2 is never asked.
    for (int nPane = 1; nPane <= 2; ++nPane)
        if (!QuerySavePane(PaneView(nPane))) return false;
    return true;
}

bool CChildFrame::QuerySavePane(CStitchView* pView) {
    // An unmodified pane passes without a question. No discards the changes; Yes saves to the
    // pane's path, and an empty path opens the save dialog.
    if (!pView || !pView->IsModified()) return true;
    const QString strText = Text(IDS_SAVE_CHANGES).arg(GetPaneTitle(pView));
    const QMessageBox::StandardButton answer =
        m_pMain->Prompts().m_ask(this, strText, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return false;
    // A save that fails or is abandoned keeps the image, like Cancel.
    return answer != QMessageBox::Yes || SaveImageFile(pView, GetPanePath(pView)) == 0;
}

void CChildFrame::closeEvent(QCloseEvent* pEvent) {
    // A refusal from the document's save query keeps the window open.
    if (!m_pDoc->SaveModified()) {
        pEvent->ignore();
        return;
    }
    // A cancelled worker may still read this window's images.
    m_pMain->Jobs().WaitIdle();
    QMdiSubWindow::closeEvent(pEvent);
}

bool CChildFrame::eventFilter(QObject* pWatched, QEvent* pEvent) {
    // The splitter's size drives the pane sizes.
    if (pWatched == m_wndSplitter && pEvent->type() == QEvent::Resize) LayoutPanes();
    return QMdiSubWindow::eventFilter(pWatched, pEvent);
}

void CChildFrame::SetMinPaneSizes(bool bEnable) {
    // Disabling zeroes all four minimums but still marks them set, so OnSplitterMoved enforces
    // zero.
    if (!bEnable) {
        m_wndSplitter->m_nMinWidth1 = m_wndSplitter->m_nMinWidth2 = 0;
        m_wndSplitter->m_nMinHeight1 = m_wndSplitter->m_nMinHeight2 = 0;
        m_wndSplitter->m_bMinSizesSet = true;
        return;
    }
    // Only a manual, side-by-side window with toolbars computes new minimums; otherwise the
    // earlier values and flag stay.
    if (!m_bToolbarsCreated || m_pMain->Options().m_bIsAutoMode || m_nOrientation != 0) return;
    const QRect rcButtons = m_pChildToolBar->ButtonRect(0).united(m_pChildToolBar->ButtonRect(1));
    const int m = std::max(rcButtons.width(), rcButtons.height());
    m_wndSplitter->m_nMinWidth1 = m_pView1->OpenButton()->sizeHint().width();
    m_wndSplitter->m_nMinWidth2 = m_pView2->OpenButton()->sizeHint().width();
    // Both heights use the larger side of the box around Open 1 and Save 1.
    m_wndSplitter->m_nMinHeight1 = m_wndSplitter->m_nMinHeight2 = m;
    m_wndSplitter->m_bMinSizesSet = true;
}

QSize CChildFrame::GetMinTrackSize() const {
    // t is the splitter handle's width.
    const int t = m_wndSplitter->handleWidth();
    // Everything around the panes: frame, toolbars, status bar.
    const QSize frameExtra = size() - m_wndSplitter->size();
    const bool bAuto = m_pMain->Options().m_bIsAutoMode;
    const QToolBar* pPaneBar = bAuto ? m_pAutoPaneToolBar : m_pPaneToolBar;
    const int nHeight = pPaneBar->sizeHint().height() + t + frameExtra.height();
    // In auto mode the width is not limited.
    if (bAuto) return QSize(0, nHeight);
    const QSize sizeOpen = m_pView1->OpenButton()->sizeHint();
    // Three handle widths plus the frame, the pane toolbar and room for the open buttons: two
    // square ones side by side, or one when the panes are stacked.
    int nWidth = 3 * t + frameExtra.width() + pPaneBar->sizeHint().width();
    if (m_nOrientation == 0) {
        nWidth += 2 * std::max(sizeOpen.width(), sizeOpen.height());
    } else {
        const QRect rcButtons = m_pVertChildToolBar->ButtonRect(0).united(m_pVertChildToolBar->ButtonRect(1));
        nWidth += std::max(sizeOpen.width(), rcButtons.height());
    }
    return QSize(nWidth, nHeight);
}

void CChildFrame::LayoutPanes() {
    // m_bLayingOut blocks re-entry, because setSizes resizes panes and can come back here through
    // the event filter.
    if (!m_bPanesCreated || m_bLayingOut) return;
    m_bLayingOut = true;
    if (m_wndSplitter->m_bAutoMode) {
        // A window keeps the mode it was made in: a mode switch closes every window.
        if (!m_pSinglePane) {
            // Auto mode shows only pane 1 with alignment 0 and gives it the whole width.
            m_pSinglePane = m_pView1;
            m_pSinglePane->SetImageAlignment(0);
            m_pView2->hide();
        }
        m_wndSplitter->setSizes({m_wndSplitter->contentsRect().width(), 0});
        m_bLayingOut = false;
        return;
    }
    const COptions& options = m_pMain->Options();
    const bool bSide = m_nOrientation == 0;
    const int t = m_wndSplitter->handleWidth();
    const QRect rcContents = m_wndSplitter->contentsRect();
    const int W = bSide ? rcContents.width() : rcContents.height();
    const int nMin1 = bSide ? m_wndSplitter->m_nMinWidth1 : m_wndSplitter->m_nMinHeight1;
    const int nMin2 = bSide ? m_wndSplitter->m_nMinWidth2 : m_wndSplitter->m_nMinHeight2;
    const bool bValid1 = CMainFrame::HasValidImage(m_pView1);
    const bool bValid2 = CMainFrame::HasValidImage(m_pView2);
    // The space is split evenly by default: W = 801 with t = 5 gives 398 for each pane.
    int nFirst = std::max(0, (W - t) / 2);
    if (options.m_bIsMinimizeEmptyView && bValid1 != bValid2)
        nFirst = bValid1 ? std::max(0, W - nMin2 - t) : std::min(W - t, nMin1);
    // The splitter's sizes leave out the bar itself.
    nFirst = std::max(10, nFirst);
    m_wndSplitter->setSizes({nFirst, std::max(10, W - t - nFirst)});
    RecalcLayout();
    m_bLayingOut = false;
}

void CChildFrame::OnSplitterMoved() {
    // Minimums are enforced only in manual mode once SetMinPaneSizes has set them.
    if (m_pMain->Options().m_bIsAutoMode || !m_wndSplitter->m_bMinSizesSet) return;
    const bool bSide = m_nOrientation == 0;
    QList<int> sizes = m_wndSplitter->sizes();
    if (sizes.size() != 2) return;
    const int nTotal = sizes[0] + sizes[1];
    const int nMin1 = bSide ? m_wndSplitter->m_nMinWidth1 : m_wndSplitter->m_nMinHeight1;
    const int nMin2 = bSide ? m_wndSplitter->m_nMinWidth2 : m_wndSplitter->m_nMinHeight2;
    if (sizes[0] < nMin1) sizes = {nMin1, nTotal - nMin1};
    // Pane 2's minimum is applied last, so it wins when the two minimums do not fit together.
    if (sizes[1] < nMin2) sizes = {nTotal - nMin2, nMin2};
    // Signals are blocked so that the correction is not handled as another move.
    const QSignalBlocker blocker(m_wndSplitter);
    m_wndSplitter->setSizes(sizes);
    RecalcLayout();
}

void CChildFrame::RecalcLayout() {
    if (!m_bToolbarsCreated) return;
    const QList<int> sizes = m_wndSplitter->sizes();
    const int nFirst = sizes.isEmpty() ? 0 : sizes[0];
    // The toolbar and the splitter start at different places; the offset is measured from pane 1.
    const int t = m_wndSplitter->handleWidth();
    // The gap places Open 2 at pane 1's size plus the handle width from Open 1.
    ChildToolBar()->SetPane2Offset(nFirst + t);
}

void CChildFrame::SetOrientation(int nOrientation) {
    // Ignored when unchanged or before the panes exist.
    if (nOrientation == m_nOrientation || !m_bPanesCreated) return;
    m_nOrientation = nOrientation;
    // Painting stays off during the switch; the window grows to the new minimum track size unless
    // it is maximized, and the panes are laid out only after painting is back on.
    setUpdatesEnabled(false);
    m_wndSplitter->setOrientation(nOrientation == 0 ? Qt::Horizontal : Qt::Vertical);
    ShowToolbars();
    const QSize sizeMin = GetMinTrackSize();
    if (!isMaximized()) resize(std::max(width(), sizeMin.width()), std::max(height(), sizeMin.height()));
    ApplyPlacementCodes();
    setUpdatesEnabled(true);
    LayoutPanes();
}

void CChildFrame::SwapPanes() {
    // Zoom and scroll position are read before SetImage replaces the images; they are restored
    // crosswise afterwards.
    const double dZoom1 = m_pView1->Zoom(), dZoom2 = m_pView2->Zoom();
    const QPoint ptScroll1 = m_pView1->ScrollPosition(), ptScroll2 = m_pView2->ScrollPosition();
    setUpdatesEnabled(false);
    CRasterImage* pImage1 = m_pView1->Image();
    CRasterImage* pImage2 = m_pView2->Image();
    const bool bHas1 = m_pView1->HasImage(), bHas2 = m_pView2->HasImage();
    // A pane without an image hands over null rather than its empty slot object.
    m_pView1->SetImage(bHas2 ? pImage2 : nullptr, false);
    m_pView2->SetImage(bHas1 ? pImage1 : nullptr, false);
    std::swap(m_strPath1, m_strPath2);
    std::swap(m_strTitle1, m_strTitle2);
    LayoutPanes();
    const bool bBars = m_pMain->Options().m_bIsSBMode;
    m_pView1->SetScrollBarsMode(bBars);
    m_pView2->SetScrollBarsMode(bBars);
    m_pView1->SetZoom(dZoom2);
    m_pView1->ScrollTo(ptScroll2);
    m_pView2->SetZoom(dZoom1);
    m_pView2->ScrollTo(ptScroll1);
    m_pView1->viewport()->update();
    m_pView2->viewport()->update();
    // The same image stays active, now in the other pane.
    CStitchView* pNowActive = GetOtherView(m_pActivePane);
    SetActivePane(pNowActive);
    m_pMain->SetActiveView(pNowActive);
    pNowActive->setFocus();
    auto pointsOf = [](CStitchView* pView) {
        return std::tuple(pView->FirstPoint(), pView->IsFirstPointSet(), pView->SecondPoint(),
                          pView->IsSecondPointSet(), pView->IsModified());
    };
    auto setPoints = [](CStitchView* pView, const auto& points) {
        const auto& [pt1, b1, pt2, b2, bModified] = points;
        pView->ResetPoints();
        if (b1) pView->SetFirstPoint(pt1);
        if (b2) pView->SetSecondPoint(pt2);
        pView->SetModified(bModified);
    };
    // Both panes' points and modified flags are read before either is rewritten, then crossed.
    const auto points1 = pointsOf(m_pView1);
    const auto points2 = pointsOf(m_pView2);
    setPoints(m_pView1, points2);
    setPoints(m_pView2, points1);
    setUpdatesEnabled(true);
    // The flag flips only now, so PaneImage keeps mapping each pane number to the slot it shows.
    m_bSwapped = !m_bSwapped;
    m_pMain->OnActivePane(pNowActive);
}

// Returns 2 for a view that is not a pane of this window, otherwise 0. The slot image is emptied
// in place; the slot object itself remains for the next image.
int CChildFrame::ClearPane(CStitchView* pView) {
    const int nPane = PaneNumberOf(pView);
    if (!nPane) return 2;
    // A cancelled worker may still read the image about to go.
    m_pMain->Jobs().WaitIdle();
    if (CRasterImage* pImage = PaneImage(nPane)) {
        pImage->DeleteMask();
        pImage->Destroy();
    }
    SetPanePath(pView, QString());
    SetPaneTitle(pView, QString());
    pView->SetImage(nullptr, false);
    pView->ResetPoints();
    // A cleared pane stops being the copy source and loses its edit history.
    if (m_pMain->m_pCopySource == pView) m_pMain->m_pCopySource = nullptr;
    m_pMain->EditHistory().Forget(pView);
    pView->SetModified(false);
    return 0;
}

// Returns 4 for a foreign view, 3 when the save query or the clearing keeps the pane, 1 when no
// file is chosen or the load is cancelled, 2 when the load fails, and 0 on success.
int CChildFrame::OpenImageFile(CStitchView* pView, const QString& strGivenPath) {
    const int nPane = PaneNumberOf(pView);
    if (!nPane) return 4;
    // The pane's unsaved work is settled before anything else happens to it: Cancel, or a save
    // that fails or is abandoned, keeps it as it is.
    if (!QuerySavePane(pView)) return 3;
    COptions& options = m_pMain->Options();
    QString strPath = strGivenPath;
    if (strPath.isEmpty()) {
        CFileDialogRequest request;
        request.m_strTitle = QStringLiteral("Open Image File");
        request.m_arrFilters = FileTypeFilters(FILE_LIST_OPEN);
        const int nPosition = FileTypePosition(FILE_LIST_OPEN, options.m_nOpenExtensionIndex);
        request.m_nFilter = std::max(0, nPosition);
        request.m_strDefaultSuffix =
            FileTypeDefaultExtension(FileTypeFormatAt(FILE_LIST_OPEN, request.m_nFilter));
        // The dialog starts in the last folder when that option is on or a file has been chosen
        // before in this session; otherwise it uses the specific start folder if one is set.
        if (options.m_bIsUseLastFolderWhenOpen || m_pMain->m_bFileChosen)
            request.m_strFolder = QString::fromStdString(options.m_strLastOpenFolderStr);
        else if (!options.m_strSpecificStartFolderStr.empty())
            request.m_strFolder = QString::fromStdString(options.m_strSpecificStartFolderStr);
        strPath = m_pMain->Prompts().m_openFile(this, request);
        if (strPath.isEmpty()) return 1;
        // The chosen filter's format and the file's folder, with a trailing slash, are kept for
        // the next open.
        options.m_nOpenExtensionIndex = FileTypeFormatAt(FILE_LIST_OPEN, request.m_nFilter);
        options.m_strLastOpenFolderStr = (QFileInfo(strPath).absolutePath() + '/').toStdString();
        m_pMain->m_bFileChosen = true;
    }
    // Read aside first: a file that does not load leaves the pane, its points and titles as they were.
    // The load runs beside the GUI so that a long one (a large scan, a slow metafile) can be
    // cancelled; a cancelled load leaves everything as it was, without a message. Its Cancel is
    // the jobs' cancel flag: a cancelled worker must have seen its own Cancel and ended first.
    m_pMain->Jobs().WaitIdle();
    CRasterImage loaded;
    bool bLoaded = false;
    loaded.SetPixelLimit(ImagePixelLimit(options));
    const std::string strFile = strPath.toStdString();
    const uint32_t nFormat = uint32_t(FormatOfPath(strPath));
    // The load shares the cancel flag with a stitch or search worker still ending after Cancel:
    // that worker ends first, or the load's fresh flag would undo its Cancel.
    m_pMain->Jobs().WaitIdle();
    // A false result from RunBusy means the load was cancelled, so the function returns without a
    // message.
    if (!RunBusy(this, QStringLiteral("Loading %1 ...").arg(MakeFileTitle(strPath)),
                 [&] { bLoaded = loaded.LoadFile(strFile, nFormat); }))
        return 1;
    if (!bLoaded) {
        m_pMain->Prompts().m_tell(this, CantOpenText(strPath, loaded.LastError()));
        return 2;
    }
    // The pane is cleared only after a successful load. The slot gets the pixel limit before the
    // loaded image is moved into it.
    m_pMain->AddRecentFile(strPath);
    const QString strTitle = options.m_bIsShowFullFilePath ? strPath : MakeFileTitle(strPath);
    if (ClearPane(pView) != 0) return 3;
    CRasterImage* pImage = PaneImage(nPane);
    pImage->SetPixelLimit(ImagePixelLimit(options));
    pImage->TakeFrom(loaded);
    m_pMain->EditHistory().Forget(pView);
    SetPanePath(pView, strPath);
    pView->SetImage(pImage, false);
    SetPaneTitle(pView, strTitle);
    FinishNewImage(pView);
    pView->SetModified(false);
    return 0;
}

// Returns as OpenImageFile does: 4 foreign view, 3 pane kept, 2 unusable image, 0 success.
int CChildFrame::AcquireImage(CStitchView* pView, CRasterImage& image) {
    const int nPane = PaneNumberOf(pView);
    if (!nPane) return 4;
    if (!QuerySavePane(pView)) return 3;
    const QString strTitle = QStringLiteral("Acquired Image %1").arg(++m_pMain->m_nAcquiredImages);
    // An unusable image is reported before the pane is touched, so it keeps what it showed.
    if (!image.IsValid()) {
        m_pMain->Prompts().m_tell(this, Text(IDS_CANT_CREATE_IMAGE));
        return 2;
    }
    if (ClearPane(pView) != 0) return 3;
    CRasterImage* pImage = PaneImage(nPane);
    pImage->SetPixelLimit(ImagePixelLimit(m_pMain->Options()));
    pImage->TakeFrom(image);
    pView->SetImage(pImage, false);
    SetPaneTitle(pView, strTitle);
    FinishNewImage(pView);
    // An acquired image has no file behind it, so it starts out modified.
    pView->SetModified(true);
    return 0;
}

// The result always goes into pane 1's slot, replacing whatever it held, and is marked modified.
void CChildFrame::TakeResult(CRasterImage& image, const QString& strTitle) {
    COptions& options = m_pMain->Options();
    CRasterImage* pSlot = PaneImage(1);
    // The mask travels separately so that the slot image gets a fresh one holding the same bits.
    CRasterImage mask;
    if (image.HasMask()) mask.TakeFrom(*image.Mask());
    image.DeleteMask();
    pSlot->TakeFrom(image);
    // If CreateMask fails, the result is shown without its mask.
    if (mask.IsValid() && pSlot->CreateMask()) pSlot->Mask()->TakeFrom(mask);
    CStitchView* pView = PaneView(1);
    pView->SetImage(pSlot, false);
    SetPaneTitle(pView, strTitle);
    m_pDoc->SetTitle(strTitle);
    LayoutPanes();
    pView->SetPanMode(options.m_bIsArmMode);
    pView->SetScrollBarsMode(options.m_bIsSBMode);
    pView->FitToWindow();
    ActivatePane(1);
    UpdateImageInfoField(pView);
    pView->SetModified(true);
}

void CChildFrame::FinishNewImage(CStitchView* pView) {
    COptions& options = m_pMain->Options();
    // Every new image gets a mask first.
    pView->Image()->CreateMask();
    m_pDoc->SetTitle(GetPaneTitle(pView));
    LayoutPanes();
    if (options.m_bIsFitImageWhenOpen) pView->FitToWindow();
    pView->viewport()->update();
    SetActivePane(pView);
    m_pMain->SetActiveView(pView);
    pView->setFocus();
    m_pMain->OnActivePane(pView);
    UpdateImageInfoField(pView);
    // The reference-point explanation is offered only once both panes hold valid images, with the
    // main window repainted first.
    if (CMainFrame::HasValidImage(m_pView1) && CMainFrame::HasValidImage(m_pView2) &&
        options.m_bIsShowSelectRefPointNeedInfo) {
        m_pMain->repaint();
        m_pMain->Prompts().m_whyRefPoints(this, options.m_bIsShowSelectRefPointNeedInfo);
    }
}

// Returns 3 for a foreign view, 1 for nothing to write or a cancel, 4 for a name without
// extension, 5 for an unknown extension, 2 for a failed write, and 0 on success.
int CChildFrame::SaveImageFile(CStitchView* pView, const QString& strGivenPath) {
    const int nPane = PaneNumberOf(pView);
    if (!nPane) return 3;
    CRasterImage* pImage = PaneImage(nPane);
    if (!CMainFrame::HasValidImage(pView)) return 1; // nothing to write
    COptions& options = m_pMain->Options();
    QString strPath = strGivenPath;
    if (strPath.isEmpty()) {
        CFileDialogRequest request;
        request.m_strTitle = QStringLiteral("Save Image File");
        request.m_arrFilters = FileTypeFilters(FILE_LIST_SAVE);
        request.m_nFilter = std::max(0, FileTypePosition(FILE_LIST_SAVE, int(pImage->SavedFormat())));
        request.m_strDefaultSuffix = FileTypeDefaultExtension(int(pImage->SavedFormat()));
        request.m_strFileName = GetPanePath(pView).isEmpty() && options.m_bIsAutoMode
                                    ? m_pMain->AutoResultSaveName()
                                    : ProposedSaveName(GetPanePath(pView), GetPaneTitle(pView));
        strPath = m_pMain->Prompts().m_saveFile(this, request);
        if (strPath.isEmpty()) return 1;
        options.m_nSaveExtensionIndex = FileTypeFormatAt(FILE_LIST_SAVE, request.m_nFilter);
    }
    // A save that writes nothing says so, naming the file: silence would read as success.
    const QString strName = QFileInfo(strPath).fileName();
    if (!strName.contains('.')) {
        m_pMain->Prompts().m_tell(this,
                                  CantSaveText(strPath, QStringLiteral("The file name has no extension.")));
        return 4;
    }
    // A format of 0 means the extension names no image format.
    int nFormat = FormatOfPath(strPath);
    if (nFormat == 0) {
        m_pMain->Prompts().m_tell(
            this, CantSaveText(strPath, QStringLiteral("The extension \"%1\" is not an image format.")
                                            .arg(QFileInfo(strPath).suffix())));
        return 5;
    }
    // With an alpha channel and a non-PNG format, No makes the pane's own image white where it was
    // transparent. Yes replaces the extension, so "scan.jpg" becomes "scan.png". The file name was
    // already checked for a dot, so lastIndexOf finds the extension.
    if (pImage->HasAlpha() && nFormat != FORMAT_PNG) {
        const QMessageBox::StandardButton answer = m_pMain->Prompts().m_ask(
            this, Text(IDS_SAVE_AS_PNG), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) return 1;
        if (answer == QMessageBox::No) {
            pView->FillTransparentWhite();
        } else {
            strPath = strPath.left(strPath.lastIndexOf('.')) + QStringLiteral(".png");
            nFormat = FORMAT_PNG;
        }
    }
    // The format's options dialog is skipped during a demonstration; declining it abandons the
    // save.
    if (HasFormatOptionsDialog(nFormat) && !m_pMain->IsDemonstrationRunning() &&
        !m_pMain->Prompts().m_formatOptions(this, nFormat, options))
        return 1;
    ApplySaveOptions(*pImage, nFormat, options);
    // The GIF colour-depth check comes after the save options are applied to the image.
    if (nFormat == FORMAT_GIF && pImage->Bpp() > 8) {
        m_pMain->Prompts().m_tell(this, Text(IDS_TRUECOLOR_GIF));
        return 1;
    }
    bool bSaved = false;
    std::string strError;
    {
        CWaitCursor wait;
        // Greyscale saving writes a converted copy, so the pane's image keeps its colours.
        if (options.m_nIsSaveToGrayScale) {
            CRasterImage grey;
            bSaved = grey.CopyFrom(*pImage) && grey.ToGrayScale() &&
                     grey.SaveFile(strPath.toStdString(), uint32_t(nFormat));
            strError = grey.LastError();
        } else {
            bSaved = pImage->SaveFile(strPath.toStdString(), uint32_t(nFormat));
            strError = pImage->LastError();
        }
    }
    if (!bSaved) {
        // The file is written aside and renamed only when complete, so whatever was at the path
        // before is still there and must not be deleted. The user always learns that nothing was
        // saved, whatever the image kit's error reports are set to.
        m_pMain->Prompts().m_tell(
            this, CantSaveText(strPath, strError.empty() ? QStringLiteral("The file could not be written.")
                                                         : QString::fromStdString(strError)));
        return 2;
    }
    // Only a successful save changes the path and title; the document title changes only if this
    // pane is active.
    SetPanePath(pView, strPath);
    SetPaneTitle(pView, options.m_bIsShowFullFilePath ? strPath : MakeFileTitle(strPath));
    if (m_pActivePane == pView) m_pDoc->SetTitle(GetPaneTitle(pView));
    pView->SetModified(false);
    return 0;
}

void CChildFrame::UpdateImageInfoField(CStitchView* pView) {
    QString strText;
    if (CMainFrame::HasValidImage(pView)) {
        const CRasterImage* pImage = pView->Image();
        // For example "1200x800x24b; 300dpi", or "no dpi" when the horizontal resolution is 0.
        strText = QStringLiteral("%1x%2x%3b; ").arg(pImage->Width()).arg(pImage->Height()).arg(pImage->Bpp());
        strText +=
            pImage->DpiX() == 0 ? QStringLiteral("no dpi") : QStringLiteral("%1dpi").arg(pImage->DpiX());
    }
    m_pFields[0]->setText(strText);
}

void CChildFrame::ShowZoomField(double dZoom) {
    // The percentage is truncated, so a zoom of 0.755 shows "75%"; the field is blank when the
    // active pane has no valid image.
    m_pFields[1]->setText(
        CMainFrame::HasValidImage(m_pActivePane) ? QStringLiteral("%1%").arg(int(dZoom * 100)) : QString());
}

void CChildFrame::ShowPixelField(int x, int y) {
    // A negative y clears the pixel field.
    m_pFields[2]->setText(y >= 0 ? QStringLiteral("Raster XY = %1 %2").arg(x).arg(y) : QString());
}

QString CChildFrame::StatusField(int nField) const {
    // Numbers 341 to 343 map to the three fields in order; any other number gives an empty text.
    if (nField < 341 || nField > 343) return QString();
    return m_pFields[nField - 341]->text();
}
