// CMainFrame: the program's top-level window. It holds the MDI area with the document windows,
// the menu bar, the main toolbar and the status bar, and routes every command through its command
// table (CCommandTable, entries in MainFrameCommands). It is the host of all image panes (pane
// list, active pane) and owns the parts that serve them: the tool modes with the zoom coupling
// (CToolModes), the relay of the panes' reports to the status bar (CStatusRelay) and the menus
// and toolbar of each mode (CModeLayout). It runs the stitch and search jobs of its windows (one
// at a time), places their results and hosts the Settings sheet.
// The application context (settings) is borrowed and must outlive the frame. GUI thread only.
#pragma once

#include "Acquire.h"
#include "ChildFrame.h"
#include "CommandTable.h"
#include "DemoHost.h"
#include "EditHistory.h"
#include "JobRunner.h"
#include "ModeLayout.h"
#include "PlaceResult.h"
#include "Prompts.h"
#include "RecentFileList.h"
#include "SettingsDlg.h"
#include "StatusRelay.h"
#include "ToolModes.h"
#include "ViewHost.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>
#include <vector>

struct CAppContext;
class CDemonstration;
struct CCursorInfo;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;

class CPanelThumb;

class CMainFrame : public QMainWindow,
                   public IViewHost,
                   public IResultHost,
                   public ISettingsHost,
                   public IDemoHost {
    Q_OBJECT
  public:
    explicit CMainFrame(CAppContext& app, QWidget* pParent = nullptr);
    ~CMainFrame() override;

    // IViewHost
    COptions& Options() override;
    std::vector<CStitchView*>& Panes() override { return m_panes; }
    CxView* ActiveView() const override { return m_pActiveView; }
    void SetActiveView(CxView* pView) override { m_pActiveView = pView; }
    void OnActivePane(CStitchView* pView) override;
    void OnPaneDestroyed(CStitchView* pView) override;
    bool IsFirstPointMode() const override { return m_tools.IsFirstPointMode(); }
    bool IsSecondPointMode() const override { return m_tools.IsSecondPointMode(); }
    void SwitchToSecondPointMode() override;
    bool RunMicroView(CStitchView* pView, QPoint p, bool isFirstPoint, QPoint& ptPane1,
                      QPoint& ptPane2) override;
    void OnPrintEnded(CStitchView* pView) override;
    void ClearThumbnailList() override;

    // IResultHost
    // A new document window with panes side by side (0) or one above the other (1).
    CChildFrame* NewDocumentWindow(int nLayout) override;
    void RunPanViewCommand() override;
    void ShowMessage(const QString& strText) override; // also IDemoHost

    // ISettingsHost
    bool IsAutoMode() const override;
    void SetOpenSheet(CSettingsSheet* pSheet) override { m_pSettingsSheet = pSheet; }
    void RetitleAllWindows() override;
    void RelayoutAllWindows() override;
    void RecolorAllPanes() override;
    void SetShowCropDialogAll(bool bShow) override;
    // The Settings sheet while it is open.
    CSettingsSheet* OpenSettingsSheet() const { return m_pSettingsSheet; }

    // The windowed start-up after the frame exists: one empty window, placement (maximised, or
    // centred at the screen-shot size), shown, then the mode switch into manual mode.
    void StartUp();
    // Where the frame goes in screen-shot mode on a desktop of the given size.
    static QRect ScreenShotGeometry(QSize sizeDesktop, int nWidth, int nHeight);

    // IDemoHost (MainFrameDemo.cpp)
    CAppContext& App() override { return m_app; }
    QWidget* DialogWindow() override { return this; }
    void ClosePrintPreview() override;
    void MaximiseWindow() override { showMaximized(); }
    bool IsEmptySideBySideWindowActive() const override;
    void SetOpenButtonsShown(bool bShown) override;
    void SetDemonstrationRunning(bool bRunning) override;
    bool OpenExample(int nPane, const QString& strPath, const std::vector<CNamedPoint>& points) override;
    void FillThumbnails(const QStringList& paths) override;
    void ActivateWindowWithTitles(const QString& strTitle1, const QString& strTitle2,
                                  bool bPointsSet) override;
    bool SetPointAtNamedPoint(int nPane, int nPoint, const QString& strName) override;
    QString PublishedPoints(int nPane) const override;
    bool IsCommandAvailable(int nId) const override;
    void RunCommand(int nId) override { OnCommand(nId); }
    bool RunEditCommand(bool bPaste) override;
    bool ActivatePane(int nPane) override;
    QString PublishToolbarLayout() override;
    void ReapplyTools() override;
    void CloseSettingsDialog() override;
    void ClearNamedPoints() override;

    // The demonstration browser and its tutorial tasks.
    CDemonstration& Demonstration() { return *m_pDemo; }
    bool IsDemonstrationRunning() const { return m_bDemonstrationRunning; }
    // The toolbar layout text: "<command name>=<left>,<top>,<right>,<bottom>;" for every button of
    // the main toolbar and then of the active window's file toolbar, in screen pixels.
    QString ToolbarLayoutText() const;
    CUiPrompts& Prompts() { return m_prompts; }
    QMdiArea* MdiArea() const { return m_pMdiArea; }

    // Document windows: the current one (none when there is none), all of them.
    CChildFrame* ActiveChild() const;
    std::vector<CChildFrame*> Children() const;
    // The stitch and search jobs. A window waits here for a cancelled worker before it closes.
    CJobRunner& Jobs() { return m_jobs; }
    // The active pane of the active window; none while a print preview shows.
    CStitchView* ActivePane() const;
    static bool HasValidImage(const CStitchView* pView);

    // Commands by number, as menus, toolbars and accelerators send them, on the active window.
    void OnCommand(int nCommand) { m_commands.Run(nCommand); }
    // Refreshes menus, enable states and check marks.
    void UpdateCommandUI();
    bool IsCommandEnabled(int nCommand) const override {
        return m_commands.IsEnabled(m_commands.ContextOf(nCommand));
    }
    bool IsCommandChecked(int nCommand) const { return m_commands.IsChecked(m_commands.ContextOf(nCommand)); }
    QAction* Action(int nCommand) const { return m_commands.Action(nCommand); }
    CCommandTable& Commands() { return m_commands; }
    CToolModes& Tools() { return m_tools; }
    CStatusRelay& StatusRelay() { return m_status; }
    // Undo and Redo of the image edits of every pane.
    CEditHistory& EditHistory() { return m_history; }

    // Mode switch: saves modified panes (false when the user cancelled), closes every window,
    // lays the toolbar out for the mode and, in manual mode, opens one empty window.
    bool SwitchMode(bool bAuto);
    // The main toolbar's commands in button order, 0 for a separator.
    std::vector<int> MainToolbarCommands() const { return m_layout.ToolbarCommands(); }
    QToolBar* MainToolBar() const { return m_layout.ToolBar(); }

    // What the commands do beyond a single call on a window or pane.
    // "Open...": the open dialog for the active pane, first opening a window when there is none.
    void OpenCommand();
    // Lays pChild's panes out side by side (0) or one above the other (1).
    void SplitWindow(CChildFrame* pChild, int nOrientation);
    void Search(CChildFrame* pChild);
    void Stitch(CChildFrame* pChild, bool bSideBySide);
    void Print(bool bPreview);
    void ShowAbout();
    // Help: the manual in the desktop's browser; a message naming its place when that fails.
    void ShowManual();
    // Web Page: the project page of the build in the browser; a message when the build names none.
    void OpenWebPage();
    // Where the program looks for the manual's first page.
    QString ManualPath() const;
    void ShowWindowsDialog();
    // The other pane of the active window becomes the active one.
    void ActivateOtherPane();
    // pView, a pane of a document window, takes the focus and becomes the active pane.
    void FocusPane(CStitchView* pView);

    // The scanner commands, and where their pages go: the active pane of the active window, else
    // pane 1 of a new window with panes side by side. False when the page was not placed (the
    // scan then stops).
    CAcquire& Acquisition() { return m_acquire; }
    bool PlaceAcquiredImage(CRasterImage& image);

    // Recent-file list, newest first, at most 12 entries, kept in the settings file (the user's,
    // or the INI file given to SetRecentFileStore, which loads the list from it).
    void AddRecentFile(const QString& strPath) { m_recentFiles.Add(strPath); }
    const QStringList& RecentFiles() const { return m_recentFiles.Files(); }
    // Opens entry nIndex into the active pane; an entry that cannot be opened leaves the list.
    void OpenRecentFile(int nIndex);
    void SetRecentFileStore(const QString& strIniFile);
    void SaveRecentFiles() const { m_recentFiles.Save(); }

    // The thumbnail panel of auto mode (shown only there; its entries survive manual mode).
    CPanelThumb* Thumbnails() const { return m_pThumbs; }
    // "Add Images...": the multi-file dialog, the files added to the thumbnail list.
    void AddImagesCommand();
    // "Stitch!" in auto mode: the panorama of the listed photographs as a job under the progress
    // dialog, opened in a new window's single pane; the photos used get the check mark, the others
    // the warning.
    void AutoStitch();
    // The name the save dialog proposes for an auto-mode result: the first two checked photos'
    // names without extension joined by "_".
    QString AutoResultSaveName() const;

    // The caption: the active pane's title before the application title.
    void UpdateCaption();
    // A pane was chosen in an open dialog since start; makes the open dialogs start in the last folder.
    bool m_bFileChosen = false;
    int m_nAcquiredImages = 0;
    CStitchView* m_pCopySource = nullptr;
    bool m_bPrintPreview = false;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
    // Keypad accelerators that no pane took (the panes zoom on NumPad + and - themselves).
    void keyPressEvent(QKeyEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

  private:
    void UpdateSwapButton();
    void OnSubWindowActivated(QMdiSubWindow* pWindow);
    bool CloseAllChildren(bool bAsk);

    CAppContext& m_app;
    CUiPrompts m_prompts;
    CJobRunner m_jobs; // its boxes go through m_prompts.m_jobs
    CSettingsSheet* m_pSettingsSheet = nullptr;
    QMdiArea* m_pMdiArea = nullptr;
    std::vector<CStitchView*> m_panes;
    CxView* m_pActiveView = nullptr;
    CToolModes m_tools;
    CStatusRelay m_status;
    CCommandTable m_commands;
    CModeLayout m_layout; // after m_commands: lays out its actions
    CRecentFileList m_recentFiles;
    CEditHistory m_history;
    CPanelThumb* m_pThumbs = nullptr;
    CAcquire m_acquire;
    bool m_bDemonstrationRunning = false;
    std::unique_ptr<CDemonstration> m_pDemo; // last: it serves the parts above
};
