/*
 * Filters the panes' reports down to those of the active document window and forwards them to its
 * status fields. A zoom report from the active window's active pane also goes on to the tool
 * modes, which couple the other pane.
 */
#include "StatusRelay.h"

#include "ChildFrame.h"
#include "MainFrame.h"
#include "StitchView.h"
#include "ToolModes.h"

void CStatusRelay::OnPaneZoom(CStitchView* pView, double dZoom) {
    CChildFrame* pChild = m_frame.ActiveChild();
    if (!pChild || pChild->ActivePane() != pView) return;
    pChild->ShowZoomField(dZoom);
    // No coupling while a print preview shows: there is no active pane then.
    if (pView == m_frame.ActivePane()) m_tools.CoupleZoom(pView, pChild->GetOtherView(pView), dZoom);
}

void CStatusRelay::OnPaneCursor(CStitchView* pView, const CCursorInfo& info) {
    CChildFrame* pChild = m_frame.ActiveChild();
    // Any pane of the active window updates the pixel field, not only its active pane; a negative
    // image y clears the field.
    if (!pChild || !pChild->PaneNumberOf(pView)) return;
    if (CMainFrame::HasValidImage(pView) && info.m_ptImage.y() >= 0)
        pChild->ShowPixelField(info.m_ptImage.x(), info.m_ptImage.y());
    else
        pChild->ShowPixelField(-1, -1);
}
