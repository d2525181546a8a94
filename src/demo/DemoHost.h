// IDemoHost: what the demonstration needs from the main window. The main frame implements it; the
// demonstration holds a reference and never owns the frame. GUI thread only.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

struct CAppContext;
class QWidget;

// A named image point a pane publishes for the tutorial program.
using CNamedPoint = std::pair<QString, QPoint>;

class IDemoHost {
  public:
    virtual ~IDemoHost() = default;

    // Live and backup settings, program and resource folders.
    virtual CAppContext& App() = 0;
    // Parent of the browser and of message boxes.
    virtual QWidget* DialogWindow() = 0;
    virtual void ClosePrintPreview() = 0;
    virtual void MaximiseWindow() = 0;
    virtual void ShowMessage(const QString& strText) = 0;

    // A document window is active, neither of its panes holds a valid image and the panes stand
    // side by side.
    virtual bool IsEmptySideBySideWindowActive() const = 0;
    // Hides the open buttons of every pane, and of panes created until they are shown again, or
    // shows them again on the empty panes in manual mode; hidden buttons have no tooltips.
    virtual void SetOpenButtonsShown(bool bShown) = 0;
    // The demonstration-running flag reached the parts that behave differently meanwhile.
    virtual void SetDemonstrationRunning(bool bRunning) = 0;

    // Opens strPath into pane nPane (1 or 2) of the active document window and lets that pane
    // publish `points`; false when there is no window or the file was not opened.
    virtual bool OpenExample(int nPane, const QString& strPath, const std::vector<CNamedPoint>& points) = 0;
    // Empties the thumbnail list and adds the files to it.
    virtual void FillThumbnails(const QStringList& paths) = 0;
    // Activates another document window whose pane titles are strTitle1 and strTitle2 (an empty
    // strTitle2 matches any), requiring both reference points on both panes when bPointsSet.
    virtual void ActivateWindowWithTitles(const QString& strTitle1, const QString& strTitle2,
                                          bool bPointsSet) = 0;
    // Sets reference point nPoint (1 or 2) of pane nPane of the active window at that pane's named
    // point strName; false when there is no such point.
    virtual bool SetPointAtNamedPoint(int nPane, int nPoint, const QString& strName) = 0;
    // The named points of the active window's panes as they publish them ("" when none).
    virtual QString PublishedPoints(int nPane) const = 0;

    // Commands by number, through the command table.
    virtual bool IsCommandEnabled(int nId) const = 0;
    virtual bool IsCommandAvailable(int nId) const = 0; // enabled and something handles it
    virtual void RunCommand(int nId) = 0;
    // Copy (false) or Paste (true) of the Edit menu, through the command table; false when the
    // command is disabled.
    virtual bool RunEditCommand(bool bPaste) = 0;
    // Pane nPane (1 or 2) of the active document window becomes the active pane; false when there
    // is no such pane.
    virtual bool ActivatePane(int nPane) = 0;

    // The toolbar layout text; publishing also makes it the main window's caption.
    virtual QString PublishToolbarLayout() = 0;

    // After a task: every tool applied to the panes again, the Settings dialog closed as if
    // cancelled, every pane's named points cleared.
    virtual void ReapplyTools() = 0;
    virtual void CloseSettingsDialog() = 0;
    virtual void ClearNamedPoints() = 0;
};
