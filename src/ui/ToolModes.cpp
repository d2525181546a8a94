/*
 * Holds the two point tools' flags, keeps pan and crop in the settings record, and after each
 * toggle pushes pan and crop to every pane in the shared pane list. Turning a tool on clears the
 * others. The crop and point hints go through the prompts, whose check box may clear the settings
 * flag that shows them. CoupleZoom is reached from the status relay with a pane's new zoom.
 */
#include "ToolModes.h"

#include "MainFrame.h"
#include "Options.h"
#include "Prompts.h"
#include "StitchView.h"
#include "Strings.h"

#include <cmath>

CToolModes::CToolModes(COptions& options, std::vector<CStitchView*>& panes, CUiPrompts& prompts,
                       QWidget* pParent)
    : m_options(options), m_panes(panes), m_prompts(prompts), m_pParent(pParent) {}

void CToolModes::PushToPanes() {
    for (CStitchView* pView : m_panes) {
        pView->SetPanMode(m_options.m_bIsArmMode);
        pView->SetCropMode(m_options.m_bIsCropMode);
        pView->RefreshCursor();
    }
}

void CToolModes::TogglePan() {
    m_options.m_bIsArmMode = !m_options.m_bIsArmMode;
    if (m_options.m_bIsArmMode) {
        m_bFirstPointMode = m_bSecondPointMode = false;
        m_options.m_bIsCropMode = false;
    }
    PushToPanes();
}

void CToolModes::ToggleCrop() {
    m_options.m_bIsCropMode = !m_options.m_bIsCropMode;
    if (m_options.m_bIsCropMode && m_options.m_bIsShowCropInfo)
        m_prompts.m_hint(m_pParent, IDS_CROP_INFO, QStringLiteral("Quiltmere Panorama - Crop Tool Info"),
                         m_options.m_bIsShowCropInfo);
    if (m_options.m_bIsCropMode) {
        m_options.m_bIsArmMode = false;
        m_bFirstPointMode = m_bSecondPointMode = false;
    }
    PushToPanes();
}

// Any nPoint other than 1 means the second point. Switching a point tool off only refreshes the
// panes and leaves the other tools alone.
void CToolModes::TogglePoint(int nPoint) {
    bool& bThis = nPoint == 1 ? m_bFirstPointMode : m_bSecondPointMode;
    bool& bOther = nPoint == 1 ? m_bSecondPointMode : m_bFirstPointMode;
    bThis = !bThis;
    if (!bThis) {
        PushToPanes();
        return;
    }
    if (m_options.m_bIsShowSelectRefPointMethodInfo)
        m_prompts.m_hint(m_pParent, IDS_REF_POINT_METHOD_INFO,
                         QStringLiteral("Quiltmere Panorama - Reference Point Info"),
                         m_options.m_bIsShowSelectRefPointMethodInfo);
    bOther = false;
    m_options.m_bIsArmMode = false;
    m_options.m_bIsCropMode = false;
    PushToPanes();
}

// The order matters: with pan set, TogglePan turns pan back on and clears crop and both point
// flags, so the inversions and toggles after it leave those three off, with no hint shown.
void CToolModes::ReapplyAll() {
    m_options.m_bIsArmMode = !m_options.m_bIsArmMode;
    TogglePan();
    m_options.m_bIsCropMode = !m_options.m_bIsCropMode;
    ToggleCrop();
    m_bFirstPointMode = !m_bFirstPointMode;
    TogglePoint(1);
    m_bSecondPointMode = !m_bSecondPointMode;
    TogglePoint(2);
}

// Neither pushes to the panes nor shows the point hint.
void CToolModes::SwitchToSecondPoint() {
    m_bFirstPointMode = false;
    m_bSecondPointMode = true;
}

void CToolModes::CoupleZoom(CStitchView* pView, CStitchView* pOther, double dZoom) {
    if (m_bCoupling || !CMainFrame::HasValidImage(pView) || !CMainFrame::HasValidImage(pOther)) return;
    // Relative change test: a new zoom of 2.0 against a partner at 2.001 gives 1 - 0.9995 =
    // 0.0005, so nothing happens.
    if (std::fabs(1 - dZoom / pOther->Zoom()) <= 0.001) return;
    QPoint ptAnchor;
    if (m_bFirstPointMode && pView->IsFirstPointSet() && pOther->IsFirstPointSet())
        ptAnchor = pOther->FirstPoint();
    else if (m_bSecondPointMode && pView->IsSecondPointSet() && pOther->IsSecondPointSet())
        ptAnchor = pOther->SecondPoint();
    else
        return;
    m_bCoupling = true;
    // The anchor's client position before the zoom; after SetZoom, the scroll puts the anchor's
    // new zoomed position, plus the placement offset, at that same client spot.
    const QPoint ptClient = pOther->ZoomedToClient(pOther->ImageToZoomed(ptAnchor));
    pOther->SetZoom(dZoom);
    pOther->ScrollTo(pOther->ImageToZoomed(ptAnchor) + pOther->PlacementOffset() - ptClient);
    m_bCoupling = false;
}
