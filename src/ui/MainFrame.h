// CMainFrame: the program's top-level window. It holds the MDI area with the document windows,
// the menu bar of the current mode, the main toolbar and the status bar, and every command: one
// QAction per command number, enabled and checked by the rules of UpdateCommandUI. It is the host
// of all image panes (pane list, active pane, the four tool modes kept the same in every pane) and
// relays the panes' zoom and cursor reports to the active window's status bar. It runs the
// stitch and search jobs of its windows (one at a time), places their results and hosts the
// Settings sheet.
// The application context (settings) is borrowed and must outlive the frame. GUI thread only.
#pragma once

#include "ChildFrame.h"
#include "JobRunner.h"
#include "PlaceResult.h"
#include "Prompts.h"
#include "SettingsDlg.h"
#include "ViewHost.h"

#include <QMainWindow>
#include <QStringList>

#include <map>
#include <vector>

struct CAppContext;
struct CCursorInfo;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;

class CMainFrame : public QMainWindow, public IViewHost, public IResultHost, public ISettingsHost {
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
    bool IsFirstPointMode() const override { return m_bFirstPointMode; }
    bool IsSecondPointMode() const override { return m_bSecondPointMode; }
    void SwitchToSecondPointMode() override;
    bool RunMicroView(CStitchView* pView, QPoint p, bool isFirstPoint, QPoint& ptPane1,
                      QPoint& ptPane2) override;
    void OnPrintEnded(CStitchView* pView) override;
    void ClearThumbnailList() override {}

    // IResultHost
    // A new document window with panes side by side (0) or one above the other (1).
    CChildFrame* NewDocumentWindow(int nLayout) override;
    void RunPanViewCommand() override;
    void ShowMessage(const QString& strText) override;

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

    CAppContext& App() { return m_app; }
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

    // Commands by number, as menus, toolbars and accelerators send them.
    void OnCommand(int nCommand);
    void UpdateCommandUI();
    bool IsCommandEnabled(int nCommand) const;
    bool IsCommandChecked(int nCommand) const;
    QAction* Action(int nCommand) const;

    // Mode switch: saves modified panes (false when the user cancelled), closes every window,
    // lays the toolbar out for the mode and, in manual mode, opens one empty window.
    bool SwitchMode(bool bAuto);
    // The main toolbar's commands in button order, 0 for a separator.
    std::vector<int> MainToolbarCommands() const;
    QToolBar* MainToolBar() const { return m_pToolBar; }

    // Relays of the panes' reports; the zoom report also couples the partner pane's zoom.
    void OnPaneZoom(CStitchView* pView, double dZoom);
    void OnPaneCursor(CStitchView* pView, const CCursorInfo& info);

    // Recent-file list, newest first, at most 12 entries, kept in the settings file (the user's,
    // or the INI file given to SetRecentFileStore, which loads the list from it).
    void AddRecentFile(const QString& strPath);
    const QStringList& RecentFiles() const { return m_recentFiles; }
    void OpenRecentFile(int nIndex);
    void SetRecentFileStore(const QString& strIniFile);
    void SaveRecentFiles() const;

    // The caption: the active pane's title before the application title.
    void UpdateCaption();
    // A pane was chosen in an open dialog since start; makes the open dialogs start in the last folder.
    bool m_bFileChosen = false;
    int m_nAcquiredImages = 0;
    CStitchView* m_pCopySource = nullptr;
    bool m_bPrintPreview = false;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;

  private:
    void LoadRecentFiles();
    void CreateActions();
    void BuildMenus();
    void ApplyToolbarLayout(bool bAuto);
    void UpdateSwapButton();
    void SetPaneTools(); // pushes pan and crop to every pane
    void OnArmMode();
    void OnCropTool();
    void OnPointTool(int nPoint);
    void OnSplit(int nOrientation);
    void OnSearch(CChildFrame* pChild);
    void OnStitch(CChildFrame* pChild, bool bSideBySide);
    void OnOpen();
    void OnPrint(bool bPreview);
    void OnAbout();
    void OnWindowsDialog();
    void OnNextPane();
    void OnSubWindowActivated(QMdiSubWindow* pWindow);
    bool CloseAllChildren(bool bAsk);
    void CommandState(int nCommand, bool& bEnabled, bool& bChecked) const;

    CAppContext& m_app;
    CUiPrompts m_prompts;
    CJobRunner m_jobs; // its boxes go through m_prompts.m_jobs
    CSettingsSheet* m_pSettingsSheet = nullptr;
    QMdiArea* m_pMdiArea = nullptr;
    QToolBar* m_pToolBar = nullptr;
    std::map<int, QAction*> m_actions;
    std::vector<QAction*> m_recentActions;
    std::vector<CStitchView*> m_panes;
    CxView* m_pActiveView = nullptr;
    QStringList m_recentFiles;
    QString m_strRecentStore; // INI file of the recent-file list
    bool m_bFirstPointMode = false;
    bool m_bSecondPointMode = false;
    bool m_bCoupling = false;
    int m_nMenuState = -1; // which menu set the bar shows
};
