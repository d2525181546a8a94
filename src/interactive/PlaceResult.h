// PlaceStitchResult: puts a finished stitch result into pane 1 of a new document window or of the
// source window. The windows are reached through IResultWindow and IResultHost, which the main
// frame and its document windows implement, so this code does not depend on them. GUI thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>

class COptions;
class CRasterImage;
class CStitchView;
class QWidget;

// One document window as the placement sees it.
class IResultWindow {
  public:
    virtual ~IResultWindow() = default;
    virtual CStitchView* PaneView(int nPane) = 0;
    // The document slot image that pane 1 shows (slot s of the window's swap flag).
    virtual CRasterImage* Pane1SlotImage() = 0;
    virtual QString PaneTitle(int nPane) const = 0;
    virtual QString PanePath(int nPane) const = 0; // empty while the pane has no file
    virtual void SetPaneTitle(int nPane, const QString& strTitle) = 0;
    virtual void SetDocumentTitle(const QString& strTitle) = 0;
    virtual int Orientation() const = 0; // 0 side by side, 1 one above the other
    virtual void SetOrientation(int nOrientation) = 0;
    virtual void ClearPane(int nPane) = 0;
    virtual void LayoutPanes() = 0;
    // Makes pane nPane the window's and the application's active view.
    virtual void ActivatePane(int nPane) = 0;
    // Closes the window (a window created for the result that could not take it).
    virtual void CloseWindow() = 0;
};

// The application side of the placement.
class IResultHost {
  public:
    virtual ~IResultHost() = default;
    // A new document window with this split layout; the window that is active afterwards.
    virtual IResultWindow* NewDocumentWindow(int nOrientation) = 0;
    // The main window's "Pan View" command (switches the pan tool on in all panes).
    virtual void RunPanViewCommand() = 0;
    // An OK message box.
    virtual void ShowMessage(const QString& strText) = 0;
};

// The result title: title1 + "+" + title2, each title being the file name with extension of the
// pane's path when IsShowFullFilePath is set and the path is not empty, else the pane's title.
QString StitchResultTitle(const IResultWindow& source, const COptions& options);

// Moves `result` (valid, with its coverage mask) into the target window's pane-1 slot, keeping the
// mask; titles, pan tool, scroll bars, fit, pane 1 active and modified. `result` is empty
// afterwards. False (after "Memory allocation error!") when the result could not be placed.
bool PlaceStitchResult(IResultHost& host, IResultWindow& source, CRasterImage& result, COptions& options);
