// CCommandTable: every command of the main window in one place. An entry gives the command's
// texts, its enable rule, its check rule and its handler; the table makes one QAction per entry
// for the menus, the main toolbar and the accelerators, and on request further actions for a
// document window's own toolbar buttons, which act on that window instead of the active one.
// Whatever sends a command, it runs through Run(): a disabled command does nothing, and an
// enabled one first waits for a worker still running after Cancel (most commands change, free or
// save pane images that such a worker may still read). Adding a command is adding an entry to
// MainFrameCommands(). GUI thread only; the frame owns the table and outlives it.
#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QPointer>

#include <map>
#include <span>
#include <vector>

class CChildFrame;
class CMainFrame;
class CStitchView;
class QAction;
class QKeyEvent;

// What a command acts on when it is checked or run.
struct CCommandContext {
    int m_nId;             // the command being checked or run
    CMainFrame& m_frame;   //
    CChildFrame* m_pChild; // the document window; none when there is none
    CStitchView* m_pPane;  // its active pane; none without a window and while a print preview shows
};

using CommandRule = bool (*)(const CCommandContext&);
using CommandHandler = void (*)(const CCommandContext&);

struct CCommand {
    int m_nId;
    const char* m_pszText;   // menu text, a key hint after a tab; empty for commands without item
    const char* m_pszGlyph;  // toolbar image: a picture's name, or characters to draw; nullptr: none
    const char* m_pszPrompt; // status-bar prompt, tooltip after a newline; nullptr: none
    CommandRule m_enabled;   // nullptr: always enabled
    CommandRule m_checked;   // nullptr: the command has no check mark
    CommandHandler m_run;    // nullptr: enabled by its rule, but nothing happens
};

// A toolbar image: the picture of that name (CommandPicture), or else the characters drawn.
QIcon CommandGlyph(const QString& strGlyph);

// The main window's commands and its accelerator keys.
std::span<const CCommand> MainFrameCommands();
struct CAccelerator {
    int m_nId;
    QKeyCombination m_key;
};
std::span<const CAccelerator> MainFrameAccelerators();

class CCommandTable {
  public:
    // One action per entry, owned by the frame so that its keys work whatever the menus show.
    // The entries must outlive the table.
    CCommandTable(CMainFrame& frame, std::span<const CCommand> commands, std::span<const CAccelerator> keys);
    CCommandTable(const CCommandTable&) = delete;
    CCommandTable& operator=(const CCommandTable&) = delete;

    // The frame's action of a command, nullptr for an unknown id.
    QAction* Action(int nId) const;
    // The command whose frame action this is, 0 for none.
    int IdOf(const QAction* pAction) const;
    // The command of a frame action or of a document window's button action, 0 for none.
    int CommandOf(const QAction* pAction) const;
    // The command exists and something handles it.
    bool HasHandler(int nId) const;
    // A new action for a button of pChild's own toolbar: the same command acting on pChild, with
    // its glyph, enabled and checked by pChild's state. It belongs to pChild and is kept up to date
    // with the others.
    QAction* NewWindowAction(int nId, CChildFrame* pChild);

    // The context of the active window (pChild nullptr), or of pChild.
    CCommandContext ContextOf(int nId, CChildFrame* pChild = nullptr) const;
    bool IsEnabled(const CCommandContext& context) const;
    bool IsChecked(const CCommandContext& context) const;

    // Runs the command on the active window, or on pChild; the frame's command state is
    // refreshed afterwards.
    void Run(int nId, CChildFrame* pChild = nullptr);
    // Enables and checks every action by its rules.
    void UpdateActions();
    // Runs the command of a keypad accelerator (NumPad *, NumPad /, ...) and returns true; false
    // for any other key. The frame hands it the keys that reach it unhandled: where the platform
    // never matches keypad keys as shortcuts, they arrive as plain key presses.
    bool RunKeypadKey(const QKeyEvent& event);

  private:
    void Add(const CCommand& command);
    void AddKey(const CAccelerator& key);
    const CCommand* Find(int nId) const;
    void Connect(QAction* pAction, int nId, CChildFrame* pChild);

    CMainFrame& m_frame;
    std::map<int, const CCommand*> m_commands;
    std::map<int, QAction*> m_actions;
    std::map<int, int> m_keypadKeys; // key combined with its modifiers -> command
    struct CWindowAction {
        QPointer<QAction> m_pAction;
        int m_nId;
        QPointer<CChildFrame> m_pChild;
    };
    std::vector<CWindowAction> m_windowActions;

    void UpdateWindowAction(const CWindowAction& known) const;
};
