// CModeLayout: what the main window shows in each working mode: the menu set for the mode and for
// whether a document window is active, the main toolbar's buttons and labels, the Swap button's
// image for the active window's split, the Recent File items and the Window menu's window list. It
// arranges the command table's actions and never runs a command itself. GUI thread only; the frame
// owns it and the table.
#pragma once

#include <QIcon>
#include <QStringList>

#include <vector>

class CCommandTable;
class CMainFrame;
class QToolBar;

class CModeLayout {
  public:
    // Creates the main toolbar (docked at the top of frame) for the mode.
    CModeLayout(CMainFrame& frame, const CCommandTable& commands, bool bAuto);

    QToolBar* ToolBar() const { return m_pToolBar; }
    // Reloads the main toolbar with the buttons of the mode: a separator goes with a removed
    // neighbour; manual mode adds text labels to some buttons.
    void ApplyToolbar(bool bAuto);
    // Drops the manual-mode labels while the toolbar with them is wider than nWidth (a small screen
    // or a large scale factor), so that every button stays on the toolbar; brings them back when
    // there is room again.
    void FitToolbar(int nWidth);
    // The main toolbar's commands in button order, 0 for a separator.
    std::vector<int> ToolbarCommands() const;

    // The menu bar for the mode and window state; rebuilt only when that state changed. Every
    // popup refreshes the frame's command state before it shows.
    void ApplyMenus(bool bAuto, bool bChild, bool bRecentFiles);
    // The Recent File items: "&n path" for each file, the unused ones hidden.
    void ShowRecentFiles(const QStringList& files);
    // The Window menu's list of document windows: "&n title" for each, the unused items hidden.
    void ShowWindowList(const QStringList& titles);
    // The Swap button's image: panes side by side or one above the other.
    void ShowSwapImage(bool bSideBySide);
    static QIcon SwapImage(bool bSideBySide);

  private:
    CMainFrame& m_frame;
    const CCommandTable& m_commands;
    QToolBar* m_pToolBar = nullptr;
    bool m_bAuto = false;
    int m_nLabelledWidth = 0; // the toolbar's width with its labels, for FitToolbar
    int m_nMenuState = -1;    // which menu set the bar shows
};
