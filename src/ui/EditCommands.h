// The Edit menu's image commands on one pane of a document window: rotations, flip, mirror,
// resize, paste from the copy source, the crop tool's cut, and Undo/Redo of all of them through
// the main frame's CEditHistory. The command table's gate has already waited for a cancelled
// worker; the crop cut, which comes from the pane itself, waits here. GUI thread only.
#pragma once

class CChildFrame;
class CMainFrame;
class CStitchView;

// ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_ROTATE_180, ID_EDIT_FLIP or ID_EDIT_MIRROR.
void TransformPane(CMainFrame& frame, CChildFrame& child, CStitchView& pane, int nCommand);
// The Resample dialog, then the resize it asks for.
void ResizePane(CMainFrame& frame, CChildFrame& child, CStitchView& pane);
// The copy source's image, points, path, title, zoom and scroll into `target`.
void PasteIntoPane(CMainFrame& frame, CChildFrame& child, CStitchView& target);
void UndoPane(CMainFrame& frame, CChildFrame& child, CStitchView& pane, bool bRedo);
// Connected to a pane's crop signals: before the cut and after it.
void BeforeCrop(CMainFrame& frame, CChildFrame& child, CStitchView& pane);
void AfterCrop(CMainFrame& frame, CChildFrame& child, CStitchView& pane);
// The window holding pView, none when it is in none.
CChildFrame* WindowOfPane(const CMainFrame& frame, const CStitchView* pView);
