// CEditHistory: Undo and Redo of the image edits, per pane. Rotations, flip and mirror are undone
// by their inverse and keep no pixels; crop, resize and paste keep the pane's previous state
// (pixels, mask, alpha, points, path, title, modified flag, zoom and centre) so that Undo gives the
// pane back exactly as it was. Kept states share one budget: together they may take a quarter of
// the memory images could still take (what they hold themselves included); the oldest steps of all
// panes go first, and a state larger than the whole budget is not kept: its step cannot be undone
// and the pane's older steps go with it. GUI thread only; panes are forgotten when they go.
#pragma once

#include "RasterImage.h"

#include <QPoint>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class CChildFrame;
class CStitchView;

// What a pane shows, as far as an edit changes it.
struct CPaneState {
    CRasterImage m_image;
    QPoint m_ptRef1{-1, -1};
    QPoint m_ptRef2{-1, -1};
    bool m_bRef1Set = false;
    bool m_bRef2Set = false;
    QString m_strPath;
    QString m_strTitle;
    bool m_bModified = false;
    double m_dZoom = 1.0;
    QPoint m_ptCentre; // zoomed
};

class CEditHistory {
  public:
    // The edits that are undone by their inverse.
    enum Transform : int { ROTATE_LEFT, ROTATE_RIGHT, ROTATE_180, FLIP, MIRROR };
    // Bytes images may still take now (CMemoryBudget::Process by default).
    using HeadroomFn = std::function<uint64_t()>;
    explicit CEditHistory(HeadroomFn headroom = {});

    // Before a transform of pView: its steps go when the pane shows something else than they left.
    void BeforeTransform(const CStitchView* pView);
    // After the transform, which found the pane with modified flag bModifiedBefore.
    void AddTransform(const CStitchView* pView, Transform nTransform, bool bModifiedBefore);
    // Before an edit that replaces pView's image: keeps its state. False when it cannot be kept
    // (too large for the budget, or the copy failed): the pane's history is then emptied and the
    // caller says so before going on. Each successful call is followed by Commit or Abandon.
    bool KeepState(CChildFrame& child, CStitchView* pView);
    // The edit after KeepState was done, or did not happen.
    void Commit(const CStitchView* pView);
    void Abandon(const CStitchView* pView);

    bool CanUndo(const CStitchView* pView) const;
    bool CanRedo(const CStitchView* pView) const;
    void Undo(CChildFrame& child, CStitchView* pView);
    void Redo(CChildFrame& child, CStitchView* pView);
    // The pane goes, or shows another image than its edits left.
    void Forget(const CStitchView* pView);

    // Bytes the kept states hold, and how much they may hold with bytes more.
    uint64_t HeldBytes() const;
    bool Fits(uint64_t nBytes) const;
    // Bytes a copy of the image takes: pixels, alpha and mask.
    static uint64_t StateBytes(const CRasterImage& image);

  private:
    struct CStep {
        bool m_bTransform = false;
        Transform m_nTransform = ROTATE_LEFT;
        bool m_bModified = false; // transforms: the flag before the edit (undo) or after it (redo)
        std::unique_ptr<CPaneState> m_pState; // kept states: the other side of the edit
        uint64_t m_nSerial = 0;               // age among all panes' steps
    };
    struct CPaneSteps {
        std::deque<CStep> m_undo;
        std::deque<CStep> m_redo;
        const uint8_t* m_pBitsAfter = nullptr; // the pixels the last edit left; anything else: forget
    };
    // Runs the step on the pane (inverse or swap) and turns it into its opposite.
    bool Apply(CChildFrame& child, CStitchView* pView, CStep& step, bool bUndo);
    static void SwapState(CChildFrame& child, CStitchView* pView, CPaneState& state);
    static bool RunTransform(CStitchView* pView, Transform nTransform);
    CPaneSteps* Steps(const CStitchView* pView);
    const CPaneSteps* Steps(const CStitchView* pView) const;
    bool IsCurrent(const CStitchView* pView) const; // the pane still shows what its edits left
    void DropOldestState();

    HeadroomFn m_headroom;
    std::map<const CStitchView*, CPaneSteps> m_panes;
    uint64_t m_nSerial = 0;
};
