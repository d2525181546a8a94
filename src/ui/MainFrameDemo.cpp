// What the main frame does for the demonstration: examples into panes, named points, window
// activation, the toolbar layout text and the clean-up after a tutorial.
#include "AppContext.h"
#include "ChildFrame.h"
#include "Commands.h"
#include "Demonstration.h"
#include "MainFrame.h"
#include "PanelThumb.h"
#include "SettingsDlg.h"
#include "StitchView.h"

#include <QAction>
#include <QMdiArea>
#include <QPrintPreviewDialog>
#include <QToolBar>

#include <utility>

namespace {

// The names the layout text gives the toolbar buttons.
// clang-format off
const std::pair<int, const char*> g_commandNames[] = {
    {ID_FILE_MODE_AUTO, "ID_FILE_MODE_AUTO"}, {ID_FILE_MODE_MANUAL, "ID_FILE_MODE_MANUAL"},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR1, "ID_MAINFRAME_TOOLBAR_SEPARATOR1"},
    {ID_PANEL_THUMB_ADD_IMAGES, "ID_PANEL_THUMB_ADD_IMAGES"},
    {ID_VIEW_SPLIT_VERTICAL, "ID_VIEW_SPLIT_VERTICAL"}, {ID_VIEW_SPLIT_HORIZONTAL, "ID_VIEW_SPLIT_HORIZONTAL"},
    {ID_VIEW_SWAP, "ID_VIEW_SWAP"}, {ID_EDIT_ROTATE_LEFT, "ID_EDIT_ROTATE_LEFT"},
    {ID_EDIT_ROTATE_RIGHT, "ID_EDIT_ROTATE_RIGHT"}, {ID_EDIT_CROP, "ID_EDIT_CROP"},
    {ID_VIEW_ZOOM_IN, "ID_VIEW_ZOOM_IN"}, {ID_VIEW_ZOOM_OUT, "ID_VIEW_ZOOM_OUT"},
    {ID_VIEW_ZOOM_FIT, "ID_VIEW_ZOOM_FIT"}, {ID_VIEW_ZOOM_ORIGINAL, "ID_VIEW_ZOOM_ORIGINAL"},
    {ID_VIEW_SETTINGS, "ID_VIEW_SETTINGS"},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR2, "ID_MAINFRAME_TOOLBAR_SEPARATOR2"},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR3, "ID_MAINFRAME_TOOLBAR_SEPARATOR3"},
    {ID_VIEW_ARM_MODE, "ID_VIEW_ARM_MODE"}, {ID_STITCH_SET_PIXEL_1, "ID_STITCH_SET_PIXEL_1"},
    {ID_STITCH_SET_PIXEL_2, "ID_STITCH_SET_PIXEL_2"}, {ID_STITCH_SET_PIXEL_AUTO, "ID_STITCH_SET_PIXEL_AUTO"},
    {ID_STITCH_GO, "ID_STITCH_GO"}, {ID_FILE_SAVE_1, "ID_SPLIT_FILE_SAVE_1"},
    {ID_FILE_SAVE_RESULT, "ID_FILE_SAVE_RESULT"}, {ID_FILE_NEW, "ID_FILE_NEW"},
};
// clang-format on

QString CommandName(int nId) {
    // Linear search of g_commandNames for the id that CommandOf reported for a toolbar action. An
    // id that is not listed yields the literal "name", so the button still shows up in the layout
    // text but under that placeholder.
    for (const auto& [nKnown, pszName] : g_commandNames)
        if (nKnown == nId) return QString::fromLatin1(pszName);
    return QStringLiteral("name");
}

} // namespace

// Rejects every QPrintPreviewDialog found among this frame's children, so several open previews
// all close, and none open is a no-op.
void CMainFrame::ClosePrintPreview() {
    for (QPrintPreviewDialog* pPreview : findChildren<QPrintPreviewDialog*>())
        pPreview->reject();
}

// True only if there is an active child, it is in side-by-side mode and neither pane 1 nor pane 2
// holds a valid image; with no active child the answer is false.
bool CMainFrame::IsEmptySideBySideWindowActive() const {
    CChildFrame* pChild = ActiveChild();
    return pChild && pChild->IsSideBySide() && !HasValidImage(pChild->PaneView(1)) &&
           !HasValidImage(pChild->PaneView(2));
}

// The flag is inverted because each pane takes a "hidden" state; it applies to every view in
// m_panes, not just the active window's.
void CMainFrame::SetOpenButtonsShown(bool bShown) {
    for (CStitchView* pView : m_panes)
        pView->SetOpenButtonHidden(!bShown);
}

// While a demonstration runs, job cancelling is disabled, and it is enabled again when the flag is
// cleared.
void CMainFrame::SetDemonstrationRunning(bool bRunning) {
    m_bDemonstrationRunning = bRunning;
    m_jobs.SetCancelEnabled(!bRunning);
}

// Fails without an active child, without a view for nPane, or when OpenImageFile returns non-zero.
// The named points are only added after the image opened, and the command UI is refreshed so
// commands that need an image update.
bool CMainFrame::OpenExample(int nPane, const QString& strPath, const std::vector<CNamedPoint>& points) {
    CChildFrame* pChild = ActiveChild();
    if (!pChild) return false;
    CStitchView* pView = pChild->PaneView(nPane);
    if (!pView || pChild->OpenImageFile(pView, strPath) != 0) return false;
    for (const auto& [strName, ptImage] : points)
        pView->AddNamedPoint(strName, ptImage);
    UpdateCommandUI();
    return true;
}

// The list is cleared first, so afterwards it holds exactly the given paths.
void CMainFrame::FillThumbnails(const QStringList& paths) {
    ClearThumbnailList();
    m_pThumbs->AddImages(paths);
    UpdateCommandUI();
}

void CMainFrame::ActivateWindowWithTitles(const QString& strTitle1, const QString& strTitle2,
                                          bool bPointsSet) {
    // Of several matches the newest wins: after an earlier run of the same tutorial its windows are
    // still open, and the one the running tutorial made is the one it means.
    CChildFrame* pActive = ActiveChild();
    // Stays null if nothing matches, in which case the active window is left unchanged.
    CChildFrame* pMatch = nullptr;
    for (CChildFrame* pChild : Children()) {
        // The active child itself is never a candidate, and pane 1's title must match exactly.
        if (pChild == pActive || pChild->PaneTitle(1) != strTitle1) continue;
        // An empty second title matches any pane 2.
        if (!strTitle2.isEmpty() && pChild->PaneTitle(2) != strTitle2) continue;
        const CStitchView* pView1 = pChild->PaneView(1);
        const CStitchView* pView2 = pChild->PaneView(2);
        // With bPointsSet, a candidate needs both points set in both panes; one unset point skips
        // it.
        if (bPointsSet && !(pView1->IsFirstPointSet() && pView1->IsSecondPointSet() &&
                            pView2->IsFirstPointSet() && pView2->IsSecondPointSet()))
            continue;
        // Overwritten on each later match, so the last match in Children() order is kept.
        pMatch = pChild;
    }
    if (pMatch) m_pMdiArea->setActiveSubWindow(pMatch);
}

bool CMainFrame::SetPointAtNamedPoint(int nPane, int nPoint, const QString& strName) {
    CChildFrame* pChild = ActiveChild();
    // Only panes 1 and 2 exist; any other number, or no active child, leaves pView null so the
    // check below fails.
    CStitchView* pView = pChild && (nPane == 1 || nPane == 2) ? pChild->PaneView(nPane) : nullptr;
    if (!HasValidImage(pView) || (nPoint != 1 && nPoint != 2)) return false;
    // The first named point whose name equals strName is used; if none does, the function returns
    // false and no point changes.
    for (const auto& [strKnown, ptImage] : pView->NamedPoints()) {
        if (strKnown != strName) continue;
        if (nPoint == 1)
            pView->SetFirstPoint(ptImage);
        else
            pView->SetSecondPoint(ptImage);
        // Repaints the viewport so the new point marker appears, then refreshes commands that
        // depend on points being set.
        pView->viewport()->update();
        UpdateCommandUI();
        return true;
    }
    return false;
}

// Returns the pane view's window title, or an empty string for no active child or a pane number
// other than 1 or 2.
QString CMainFrame::PublishedPoints(int nPane) const {
    CChildFrame* pChild = ActiveChild();
    CStitchView* pView = pChild && (nPane == 1 || nPane == 2) ? pChild->PaneView(nPane) : nullptr;
    return pView ? pView->windowTitle() : QString();
}

bool CMainFrame::IsCommandAvailable(int nId) const {
    // Both conditions are needed: a command can be enabled yet have no handler registered in
    // m_commands.
    return IsCommandEnabled(nId) && m_commands.HasHandler(nId);
}

bool CMainFrame::RunEditCommand(bool bPaste) {
    // Copy or paste runs only if it is currently enabled; the return value tells the caller
    // whether OnCommand was called.
    const int nId = bPaste ? ID_EDIT_PASTE : ID_EDIT_COPY;
    if (!IsCommandEnabled(nId)) return false;
    OnCommand(nId);
    return true;
}

bool CMainFrame::ActivatePane(int nPane) {
    CChildFrame* pChild = ActiveChild();
    // Same pane check as above: only 1 or 2, in the active child.
    CStitchView* pView = pChild && (nPane == 1 || nPane == 2) ? pChild->PaneView(nPane) : nullptr;
    if (!pView) return false;
    FocusPane(pView);
    return true;
}

// Builds "NAME=left,top,right,bottom;" for each visible button, in global screen coordinates. A
// button at global (10,20) sized 24x22 gives "ID_VIEW_ZOOM_IN=10,20,34,42;".
QString CMainFrame::ToolbarLayoutText() const {
    QString strText;
    auto addButtons = [&](const QToolBar* pToolBar) {
        for (QAction* pAction : pToolBar->actions()) {
            const QWidget* pButton = pToolBar->widgetForAction(pAction);
            const int nId = m_commands.CommandOf(pAction);
            // Separators, actions without a widget, hidden buttons and actions with command id 0
            // are left out of the text.
            if (pAction->isSeparator() || !pButton || !pButton->isVisible() || !nId) continue;
            const QPoint ptTopLeft = pButton->mapToGlobal(QPoint(0, 0));
            strText += QStringLiteral("%1=%2,%3,%4,%5;")
                           .arg(CommandName(nId))
                           .arg(ptTopLeft.x())
                           .arg(ptTopLeft.y())
                           .arg(ptTopLeft.x() + pButton->width())
                           .arg(ptTopLeft.y() + pButton->height());
        }
    };
    // The main toolbar is always listed first; the active child's toolbar is appended only in
    // manual mode.
    addButtons(MainToolBar());
    CChildFrame* pChild = ActiveChild();
    if (pChild && !m_app.m_options.m_bIsAutoMode) addButtons(pChild->ChildToolBar());
    return strText;
}

QString CMainFrame::PublishToolbarLayout() {
    const QString strText = ToolbarLayoutText();
    // The layout text becomes the main window's title, and the same text is returned to the
    // caller.
    setWindowTitle(strText);
    return strText;
}

void CMainFrame::ReapplyTools() {
    // Reapplies all tools, then refreshes the command UI so enabled states match the result.
    m_tools.ReapplyAll();
    UpdateCommandUI();
}

void CMainFrame::CloseSettingsDialog() {
    // Does nothing when no settings sheet is open.
    if (m_pSettingsSheet) m_pSettingsSheet->reject();
}

void CMainFrame::ClearNamedPoints() {
    // Clears the named points of every pane in m_panes; the false argument is passed through to
    // each view unchanged.
    for (CStitchView* pView : m_panes)
        pView->ClearNamedPoints(false);
}
