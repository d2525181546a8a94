// IViewHost and IDocFrame: what the image panes need from the application and from their document
// window. The main frame implements IViewHost (one per application); the document window
// implements IDocFrame (one per window). Both are called on the GUI thread only; the panes hold
// plain pointers and never own either.
#pragma once

#include <QPoint>
#include <vector>

class COptions;
class CxView;
class CStitchView;

class IViewHost {
  public:
    virtual ~IViewHost() = default;

    // The live settings record read by every pane.
    virtual COptions& Options() = 0;
    // The application-wide pane list in creation order; panes add and remove themselves.
    virtual std::vector<CStitchView*>& Panes() = 0;

    // The view that is active now (none at first); a view records itself when it gains focus.
    virtual CxView* ActiveView() const = 0;
    virtual void SetActiveView(CxView* pView) = 0;
    // A pane became the active view: status bar, document title, layout-dependent tool state.
    virtual void OnActivePane(CStitchView* pView) = 0;
    // A pane is being destroyed: forget it wherever it is remembered (active view, copy source).
    virtual void OnPaneDestroyed(CStitchView* pView) = 0;

    // Reference-point tools of the main window.
    virtual bool IsFirstPointMode() const = 0;
    virtual bool IsSecondPointMode() const = 0;
    virtual void SwitchToSecondPointMode() = 0;
    // Chooses the exact pixel of a reference point near image point p of `pView`. Returns true for
    // OK and one image point per pane, (-1, -1) where none was chosen.
    virtual bool RunMicroView(CStitchView* pView, QPoint p, bool isFirstPoint, QPoint& ptPane1,
                              QPoint& ptPane2) = 0;

    // A pane finished printing or print preview.
    virtual void OnPrintEnded(CStitchView* pView) = 0;
    // A document window closes in auto mode: the thumbnail list is emptied.
    virtual void ClearThumbnailList() = 0;
};

class IDocFrame {
  public:
    virtual ~IDocFrame() = default;

    // Pane 1 or 2 of the window (none while it is not created).
    virtual CStitchView* PaneView(int nPane) = 0;
    // The panes stand side by side (true) or one above the other (false).
    virtual bool IsSideBySide() const = 0;
    // Asks, per modified pane, whether to save it; false when the user cancelled.
    virtual bool QuerySaveModified() = 0;
    // Lays the two panes out again.
    virtual void LayoutPanes() = 0;
};
