/*
 * Keeps per-pane undo and redo deques of steps. A transform step only names a reversible
 * operation. A state step holds a full copy of the pane's image and view settings, which is
 * swapped with the shown state each time it is applied. A pane's history counts only while its
 * image's bits pointer equals m_pBitsAfter, recorded after its last step; any other change makes
 * CanUndo and CanRedo false, and the next recording forgets the pane. State copies may take at
 * most a quarter of the memory headroom, and the oldest stored states across all panes are dropped
 * first. KeepState must be followed by Commit once the change succeeds, or Abandon if it fails.
 */
#include "EditHistory.h"

#include "ChildFrame.h"
#include "MemoryLimit.h"
#include "StitchView.h"

#include <algorithm>

CEditHistory::CEditHistory(HeadroomFn headroom) : m_headroom(std::move(headroom)) {
    // Without an injected function, the headroom comes from the process memory budget.
    if (!m_headroom) m_headroom = [] { return CMemoryBudget::Process().Headroom(); };
}

uint64_t CEditHistory::StateBytes(const CRasterImage& image) {
    if (!image.IsValid()) return 0;
    uint64_t nBytes = image.ImageBytes();
    // The alpha channel counts one byte per pixel: a 1000x800 image adds 800,000 bytes.
    if (image.HasAlpha()) nBytes += uint64_t(image.Width()) * image.Height();
    if (image.HasMask()) nBytes += image.Mask()->ImageBytes();
    return nBytes;
}

uint64_t CEditHistory::HeldBytes() const {
    uint64_t nBytes = 0;
    for (const auto& [pView, steps] : m_panes)
        for (const std::deque<CStep>* pSteps : {&steps.m_undo, &steps.m_redo})
            for (const CStep& step : *pSteps)
                if (step.m_pState) nBytes += StateBytes(step.m_pState->m_image);
    return nBytes;
}

bool CEditHistory::Fits(uint64_t nBytes) const {
    // What the states hold is no longer part of the headroom: count it back in for the share.
    const uint64_t nHeld = HeldBytes();
    // Example: headroom 1000 MB with 200 MB held gives a limit of (1000 + 200) / 4 = 300 MB. A 150
    // MB copy makes 350 MB and does not fit.
    return nHeld + nBytes <= (m_headroom() + nHeld) / 4;
}

CEditHistory::CPaneSteps* CEditHistory::Steps(const CStitchView* pView) {
    const auto it = m_panes.find(pView);
    return it == m_panes.end() ? nullptr : &it->second;
}

const CEditHistory::CPaneSteps* CEditHistory::Steps(const CStitchView* pView) const {
    const auto it = m_panes.find(pView);
    return it == m_panes.end() ? nullptr : &it->second;
}

bool CEditHistory::IsCurrent(const CStitchView* pView) const {
    const CPaneSteps* pSteps = Steps(pView);
    const CRasterImage* pImage = pView->Image();
    // Pointer comparison: a pane without an image matches only a null m_pBitsAfter, and any new
    // bits buffer makes the history stale.
    return pSteps && pSteps->m_pBitsAfter == (pImage ? pImage->Bits() : nullptr);
}

void CEditHistory::Forget(const CStitchView* pView) {
    m_panes.erase(pView);
}

void CEditHistory::BeforeTransform(const CStitchView* pView) {
    if (!IsCurrent(pView)) Forget(pView);
}

void CEditHistory::AddTransform(const CStitchView* pView, Transform nTransform, bool bModifiedBefore) {
    CPaneSteps& steps = m_panes[pView];
    // The serial grows with every step, which lets DropOldestState compare steps across panes.
    steps.m_undo.push_back(CStep{true, nTransform, bModifiedBefore, nullptr, ++m_nSerial});
    // A new step makes the undone steps unreachable.
    steps.m_redo.clear();
    steps.m_pBitsAfter = pView->Image() ? pView->Image()->Bits() : nullptr;
}

void CEditHistory::DropOldestState() {
    // The oldest kept state of any pane goes, with every step of that pane further away than it.
    std::deque<CStep>* pOldest = nullptr;
    size_t nIndex = 0;
    uint64_t nSerial = UINT64_MAX;
    for (auto& [pView, steps] : m_panes)
        for (std::deque<CStep>* pSteps : {&steps.m_undo, &steps.m_redo}) {
            const auto it = std::find_if(pSteps->begin(), pSteps->end(),
                                         [](const CStep& step) { return step.m_pState != nullptr; });
            // In either deque the first stateful step from the front is the one furthest from the
            // current image: the oldest undo state, or the earliest undone one. Steps before it
            // could only be reached through it, so they go with it.
            if (it != pSteps->end() && it->m_nSerial < nSerial) {
                nSerial = it->m_nSerial;
                pOldest = pSteps;
                nIndex = size_t(it - pSteps->begin());
            }
        }
    // Nothing is erased when no pane holds a state.
    if (pOldest) pOldest->erase(pOldest->begin(), pOldest->begin() + ptrdiff_t(nIndex) + 1);
}

bool CEditHistory::KeepState(CChildFrame& child, CStitchView* pView) {
    if (!IsCurrent(pView)) Forget(pView);
    const CRasterImage* pImage = child.PaneImage(child.PaneNumberOf(pView));
    if (!pImage) return false;
    const uint64_t nBytes = StateBytes(*pImage);
    // Stops once the copy fits or no bytes are held; DropOldestState would otherwise find nothing
    // more to drop.
    while (!Fits(nBytes) && HeldBytes() > 0)
        DropOldestState();
    auto pState = std::make_unique<CPaneState>();
    // An invalid image costs 0 bytes and needs no copy, so an empty pane can still be kept. On
    // failure the pane's whole history goes, since the coming change would leave its older steps
    // describing a different image.
    if (!Fits(nBytes) || (pImage->IsValid() && !pState->m_image.CopyFrom(*pImage))) {
        Forget(pView);
        return false;
    }
    pState->m_ptRef1 = pView->FirstPoint();
    pState->m_ptRef2 = pView->SecondPoint();
    pState->m_bRef1Set = pView->IsFirstPointSet();
    pState->m_bRef2Set = pView->IsSecondPointSet();
    pState->m_strPath = child.GetPanePath(pView);
    pState->m_strTitle = child.GetPaneTitle(pView);
    pState->m_bModified = pView->IsModified();
    pState->m_dZoom = pView->Zoom();
    pState->m_ptCentre = pView->CentreZoomed();
    // The transform fields of a state step are never read, because Apply checks m_pState first.
    m_panes[pView].m_undo.push_back(CStep{false, ROTATE_LEFT, false, std::move(pState), ++m_nSerial});
    return true;
}

void CEditHistory::Commit(const CStitchView* pView) {
    CPaneSteps* pSteps = Steps(pView);
    if (!pSteps) return;
    pSteps->m_redo.clear();
    // Recorded after the change, so CanUndo sees the pane's history as current.
    pSteps->m_pBitsAfter = pView->Image() ? pView->Image()->Bits() : nullptr;
}

void CEditHistory::Abandon(const CStitchView* pView) {
    CPaneSteps* pSteps = Steps(pView);
    // Pops the newest undo step, which right after KeepState is the state it pushed.
    if (pSteps && !pSteps->m_undo.empty()) pSteps->m_undo.pop_back();
}

bool CEditHistory::CanUndo(const CStitchView* pView) const {
    const CPaneSteps* pSteps = Steps(pView);
    return pSteps && !pSteps->m_undo.empty() && IsCurrent(pView);
}

bool CEditHistory::CanRedo(const CStitchView* pView) const {
    const CPaneSteps* pSteps = Steps(pView);
    return pSteps && !pSteps->m_redo.empty() && IsCurrent(pView);
}

bool CEditHistory::RunTransform(CStitchView* pView, Transform nTransform) {
    switch (nTransform) {
    case ROTATE_LEFT:
        return pView->RotateLeftImage();
    case ROTATE_RIGHT:
        return pView->RotateRightImage();
    case ROTATE_180:
        return pView->Rotate180Image();
    case FLIP:
        return pView->FlipImage();
    default:
        return pView->MirrorImage();
    }
}

void CEditHistory::SwapState(CChildFrame& child, CStitchView* pView, CPaneState& state) {
    CRasterImage* pImage = child.PaneImage(child.PaneNumberOf(pView));
    CRasterImage shown;
    // A three-way exchange through a temporary: the shown image goes into the state, the stored
    // one into the pane.
    shown.TakeFrom(*pImage);
    pImage->TakeFrom(state.m_image);
    state.m_image.TakeFrom(shown);

    // The current settings are read before the stored ones are applied, then written back into the
    // state, so the same step can swap the other way on Redo or Undo.
    const QPoint ptRef1 = pView->FirstPoint(), ptRef2 = pView->SecondPoint();
    const bool bRef1Set = pView->IsFirstPointSet(), bRef2Set = pView->IsSecondPointSet();
    const QString strPath = child.GetPanePath(pView), strTitle = child.GetPaneTitle(pView);
    const bool bModified = pView->IsModified();
    const double dZoom = pView->Zoom();
    const QPoint ptCentre = pView->CentreZoomed();

    pView->SetImage(pImage, false);
    // Zoom and centre are applied only when an image is shown.
    if (pView->HasImage()) {
        pView->SetZoom(state.m_dZoom);
        pView->CenterOn(state.m_ptCentre);
    }
    pView->ResetPoints();
    if (state.m_bRef1Set) pView->SetFirstPoint(state.m_ptRef1);
    if (state.m_bRef2Set) pView->SetSecondPoint(state.m_ptRef2);
    child.SetPanePath(pView, state.m_strPath);
    child.SetPaneTitle(pView, state.m_strTitle);
    pView->SetModified(state.m_bModified);
    pView->viewport()->update();

    state.m_ptRef1 = ptRef1;
    state.m_ptRef2 = ptRef2;
    state.m_bRef1Set = bRef1Set;
    state.m_bRef2Set = bRef2Set;
    state.m_strPath = strPath;
    state.m_strTitle = strTitle;
    state.m_bModified = bModified;
    state.m_dZoom = dZoom;
    state.m_ptCentre = ptCentre;
}

bool CEditHistory::Apply(CChildFrame& child, CStitchView* pView, CStep& step, bool bUndo) {
    if (step.m_pState) {
        SwapState(child, pView, *step.m_pState);
        return true;
    }
    // Indexed by the Transform value, so its order must match the enum's. Left and right undo each
    // other; 180, flip and mirror undo themselves.
    static constexpr Transform kInverse[] = {ROTATE_RIGHT, ROTATE_LEFT, ROTATE_180, FLIP, MIRROR};
    const bool bModified = pView->IsModified();
    if (!RunTransform(pView, bUndo ? kInverse[step.m_nTransform] : step.m_nTransform)) return false;
    // The modified flags of view and step are swapped, so the step can restore the other flag when
    // applied the other way.
    pView->SetModified(step.m_bModified);
    step.m_bModified = bModified;
    return true;
}

void CEditHistory::Undo(CChildFrame& child, CStitchView* pView) {
    if (!CanUndo(pView)) return;
    CPaneSteps& steps = *Steps(pView);
    // A failed apply leaves the step on its deque.
    if (!Apply(child, pView, steps.m_undo.back(), true)) return;
    steps.m_redo.push_back(std::move(steps.m_undo.back()));
    steps.m_undo.pop_back();
    // Records the bits now shown, so the history stays current for the next Undo or Redo.
    steps.m_pBitsAfter = pView->Image() ? pView->Image()->Bits() : nullptr;
}

void CEditHistory::Redo(CChildFrame& child, CStitchView* pView) {
    if (!CanRedo(pView)) return;
    CPaneSteps& steps = *Steps(pView);
    if (!Apply(child, pView, steps.m_redo.back(), false)) return;
    steps.m_undo.push_back(std::move(steps.m_redo.back()));
    steps.m_redo.pop_back();
    steps.m_pBitsAfter = pView->Image() ? pView->Image()->Bits() : nullptr;
}
