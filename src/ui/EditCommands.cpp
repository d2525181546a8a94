/*
 * Carries out the pane image commands, pairing each change with CEditHistory bookkeeping.
 * Rotations, flip and mirror are recorded after the fact as reversible steps with no image copy.
 * Resize, paste and the crop cut first keep a full copy of the pane's state through KeepForUndo,
 * then Commit it when the change succeeds or Abandon it when it fails. If the copy does not fit,
 * the change still goes ahead and the status bar says it cannot be undone. Each command ends with
 * Refresh, so caption, image info and command states follow the new image.
 */
#include "EditCommands.h"

#include "ChildFrame.h"
#include "Commands.h"
#include "EditHistory.h"
#include "MainFrame.h"
#include "Options.h"
#include "ResampleDlg.h"
#include "StitchDoc.h"
#include "StitchView.h"
#include "Strings.h"
#include "WaitCursor.h"

#include <QStatusBar>

namespace {

constexpr const char* kNoUndo = "Not enough memory to keep the image for Undo: this step cannot be undone.";

// Keeps the pane's state for Undo, or says in the status bar that the coming step cannot be undone.
bool KeepForUndo(CMainFrame& frame, CChildFrame& child, CStitchView& pane) {
    // KeepState fails when the copy does not fit the history's memory share or cannot be made.
    // Callers carry on with the change either way.
    if (frame.EditHistory().KeepState(child, &pane)) return true;
    frame.statusBar()->showMessage(QString::fromLatin1(kNoUndo));
    return false;
}

// Caption, image information and command states after the pane's image changed.
void Refresh(CMainFrame& frame, CChildFrame& child, CStitchView& pane) {
    // The document title follows the window's active pane, which need not be the edited one; the
    // image info field is updated for the edited pane.
    if (CStitchView* pActive = child.ActivePane()) child.Document()->SetTitle(child.GetPaneTitle(pActive));
    child.UpdateImageInfoField(&pane);
    frame.UpdateCaption();
    frame.UpdateCommandUI();
}

} // namespace

CChildFrame* WindowOfPane(const CMainFrame& frame, const CStitchView* pView) {
    // A nonzero pane number means this window holds the view.
    for (CChildFrame* pChild : frame.Children())
        if (pChild->PaneNumberOf(pView)) return pChild;
    return nullptr;
}

void TransformPane(CMainFrame& frame, CChildFrame& child, CStitchView& pane, int nCommand) {
    const CWaitCursor wait;
    // Read before the transform so that Undo can give the pane back its earlier modified flag.
    const bool bModified = pane.IsModified();
    // Drops this pane's history when the image no longer matches its last recorded step, so the
    // new step is not stacked on steps that describe another image.
    frame.EditHistory().BeforeTransform(&pane);
    CEditHistory::Transform nTransform;
    bool bDone;
    switch (nCommand) {
    case ID_EDIT_ROTATE_LEFT:
        nTransform = CEditHistory::ROTATE_LEFT, bDone = pane.RotateLeftImage();
        break;
    case ID_EDIT_ROTATE_RIGHT:
        nTransform = CEditHistory::ROTATE_RIGHT, bDone = pane.RotateRightImage();
        break;
    case ID_EDIT_ROTATE_180:
        nTransform = CEditHistory::ROTATE_180, bDone = pane.Rotate180Image();
        break;
    case ID_EDIT_FLIP:
        nTransform = CEditHistory::FLIP, bDone = pane.FlipImage();
        break;
    default:
        // Any id other than the four above mirrors.
        nTransform = CEditHistory::MIRROR, bDone = pane.MirrorImage();
        break;
    }
    // Only a transform that succeeded becomes a step; the refresh runs either way.
    if (bDone) frame.EditHistory().AddTransform(&pane, nTransform, bModified);
    Refresh(frame, child, pane);
}

void ResizePane(CMainFrame& frame, CChildFrame& child, CStitchView& pane) {
    CRasterImage& image = *pane.Image();
    const QSize sizeOld(int(image.Width()), int(image.Height()));
    COptions& options = frame.Options();
    CResampleDlg dialog(sizeOld.width(), sizeOld.height(), options.m_nResampleMode,
                        options.m_nIsResampleKeepRatio != 0, options.m_nResampleMethod, &frame);
    // Cancelling leaves both the options and the image untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog's choices are stored as soon as it is accepted, even if the resize then fails.
    options.m_nResampleMode = dialog.Mode();
    options.m_nIsResampleKeepRatio = dialog.KeepRatio() ? 1 : 0;
    options.m_nResampleMethod = dialog.Method();
    const QSize sizeNew = dialog.ResultSize();
    // The switch in the lambda below follows the kind chosen here: nearest-neighbour, a fast
    // shrink, or an interpolated resample with repeated edges.
    const CResampleChoice choice = ChooseResample(dialog.Method(), sizeOld, sizeNew);
    // The state is kept before the image is resized, so Undo restores the old size.
    const bool bKept = KeepForUndo(frame, child, pane);
    const CWaitCursor wait;
    const auto w = uint32_t(sizeNew.width()), h = uint32_t(sizeNew.height());
    const bool bDone = pane.ResizeImage(
        [&](CRasterImage& img) {
            switch (choice.m_nKind) {
            case CResampleChoice::NEAREST_FAST:
                return img.ResampleFast(w, h);
            case CResampleChoice::SHRINK_FAST:
                return img.ShrinkFast(w, h);
            default:
                return img.Resample(w, h, choice.m_nInterpolation, RESAMPLE_EDGE_REPEAT);
            }
        },
        sizeNew.width(), sizeNew.height());
    // With a kept state, success commits it and failure pops it. Without one, the history is left
    // alone.
    if (bKept) bDone ? frame.EditHistory().Commit(&pane) : frame.EditHistory().Abandon(&pane);
    Refresh(frame, child, pane);
}

void PasteIntoPane(CMainFrame& frame, CChildFrame& child, CStitchView& target) {
    CStitchView* pSource = frame.m_pCopySource;
    CChildFrame* pSourceChild = WindowOfPane(frame, pSource);
    // The copy source must hold a valid image and still be in some window, whose path and title
    // are copied below.
    if (!CMainFrame::HasValidImage(pSource) || !pSourceChild) return;
    // The user may decline when asked about the target's unsaved image; nothing changes then.
    if (!child.QuerySavePane(&target)) return;
    CRasterImage* pTargetImage = child.PaneImage(child.PaneNumberOf(&target));
    // Pasting a pane onto its own image does nothing.
    if (!pTargetImage || pTargetImage == pSource->Image()) return;

    const bool bKept = KeepForUndo(frame, child, target);
    const CWaitCursor wait;
    // Painting is off while the target is rebuilt, so no half-set state shows. Every path below
    // turns it back on.
    target.setUpdatesEnabled(false);
    // Built aside, so that a failed copy leaves the target as it was.
    CRasterImage copy;
    bool bDone = copy.CopyFrom(*pSource->Image());
    if (bDone) {
        // The pasted image has no alpha channel and always carries a mask.
        copy.DeleteAlpha();
        if (!copy.HasMask()) bDone = copy.CreateMask();
    }
    if (!bDone || !copy.IsValid()) {
        target.setUpdatesEnabled(true);
        if (bKept) frame.EditHistory().Abandon(&target);
        frame.Prompts().m_tell(&frame, QString::fromUtf8(LoadString(IDS_CANT_CREATE_RESULT)));
        return;
    }
    // Only now does the target's image change, taking the finished copy.
    pTargetImage->TakeFrom(copy);
    target.SetImage(pTargetImage, false);
    child.SetPanePath(&target, pSourceChild->GetPanePath(pSource));
    child.SetPaneTitle(&target, pSourceChild->GetPaneTitle(pSource));
    target.SetZoom(pSource->Zoom());
    target.ScrollTo(pSource->ScrollPosition());
    target.ResetPoints();
    if (pSource->IsFirstPointSet()) target.SetFirstPoint(pSource->FirstPoint());
    if (pSource->IsSecondPointSet()) target.SetSecondPoint(pSource->SecondPoint());
    Refresh(frame, child, target);
    target.SetModified(pSource->IsModified());
    target.setUpdatesEnabled(true);
    target.viewport()->update();
    // Committed after the image is replaced, so the history records the new bits as current.
    if (bKept) frame.EditHistory().Commit(&target);
}

void UndoPane(CMainFrame& frame, CChildFrame& child, CStitchView& pane, bool bRedo) {
    const CWaitCursor wait;
    // Undo and Redo check for themselves whether a step can be applied.
    if (bRedo)
        frame.EditHistory().Redo(child, &pane);
    else
        frame.EditHistory().Undo(child, &pane);
    Refresh(frame, child, pane);
}

void BeforeCrop(CMainFrame& frame, CChildFrame& child, CStitchView& pane) {
    // The cut comes from the pane, not through a command: wait for a cancelled worker here.
    frame.Jobs().WaitIdle();
    // The result is ignored. If no state was kept, KeepState has forgotten the pane's history, and
    // AfterCrop's Commit then finds nothing to commit.
    KeepForUndo(frame, child, pane);
}

void AfterCrop(CMainFrame& frame, CChildFrame& child, CStitchView& pane) {
    frame.EditHistory().Commit(&pane);
    Refresh(frame, child, pane);
}
