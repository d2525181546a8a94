/*
 * Turns command entries into QActions and routes every trigger through Run(). The constructor adds
 * each entry's frame-owned action first, then attaches the accelerator keys to those actions,
 * because AddKey finds them by id. Keypad keys are also remembered by their combined key code for
 * RunKeypadKey(). NewWindowAction() makes extra actions bound to one document window through a
 * guarded pointer; they take their enabled and checked states from that window, while frame
 * actions follow the active one. UpdateActions() reapplies the rules to both kinds.
 */
#include "CommandTable.h"

#include "ChildFrame.h"
#include "CommandPictures.h"
#include "MainFrame.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

QIcon CommandGlyph(const QString& strGlyph) {
    const QIcon picture = CommandPicture(strGlyph);
    if (!picture.isNull()) return picture;
    // No picture by that name: the glyph text is drawn centred, bold, 16 pixels high, in dark blue
    // on a transparent 26x24 pixmap.
    QPixmap pixmap(26, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(32, 64, 128));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, strGlyph);
    return QIcon(pixmap);
}

CCommandTable::CCommandTable(CMainFrame& frame, std::span<const CCommand> commands,
                             std::span<const CAccelerator> keys)
    : m_frame(frame) {
    // Commands before keys, since a key whose id has no action yet is skipped.
    for (const CCommand& command : commands)
        Add(command);
    for (const CAccelerator& key : keys)
        AddKey(key);
}

void CCommandTable::Add(const CCommand& command) {
    // Only a pointer to the entry is kept. A later entry with the same id replaces the earlier one
    // in both maps.
    m_commands[command.m_nId] = &command;
    // Only the text before the first tab is used, so "&Open...\tCtrl+O" gives "&Open...". Real
    // shortcuts come from the accelerator list, not from this hint.
    auto* pAction = new QAction(QString::fromUtf8(command.m_pszText).section('\t', 0, 0), &m_frame);
    pAction->setCheckable(command.m_checked != nullptr);
    if (command.m_pszGlyph) pAction->setIcon(CommandGlyph(QString::fromUtf8(command.m_pszGlyph)));
    // A prompt "Rotate the image\nRotate left" gives the status tip "Rotate the image" and the
    // tooltip "Rotate left". Without a newline only the status tip is set.
    if (command.m_pszPrompt) {
        const QString strPrompt = QString::fromUtf8(command.m_pszPrompt);
        pAction->setStatusTip(strPrompt.section('\n', 0, 0));
        if (strPrompt.contains('\n')) pAction->setToolTip(strPrompt.section('\n', 1));
    }
    // No window given: the action acts on whichever window is active when it fires.
    Connect(pAction, command.m_nId, nullptr);
    m_frame.addAction(pAction);
    m_actions[command.m_nId] = pAction;
}

void CCommandTable::AddKey(const CAccelerator& key) {
    QAction* pAction = Action(key.m_nId);
    if (!pAction) return;
    // Stored with its modifiers combined, the same way RunKeypadKey() looks the key up.
    if (key.m_key.keyboardModifiers() & Qt::KeypadModifier) m_keypadKeys[key.m_key.toCombined()] = key.m_nId;
    // Appended, so a command listed under several accelerators answers to all of them.
    QList<QKeySequence> sequences = pAction->shortcuts();
    sequences << QKeySequence(key.m_key);
    pAction->setShortcuts(sequences);
}

void CCommandTable::Connect(QAction* pAction, int nId, CChildFrame* pChild) {
    // A checkable action must not flip itself: the command decides the check mark.
    const QPointer<CChildFrame> pWindow(pChild);
    // bOwn tells a window-bound action from a frame action. Once the bound window is destroyed,
    // its QPointer is null, and the action does nothing instead of falling back to the active
    // window. The frame as receiver ends the connection with the frame.
    QObject::connect(pAction, &QAction::triggered, &m_frame, [this, nId, pWindow, bOwn = pChild != nullptr] {
        if (bOwn && !pWindow) return;
        Run(nId, pWindow);
    });
}

QAction* CCommandTable::Action(int nId) const {
    const auto it = m_actions.find(nId);
    return it == m_actions.end() ? nullptr : it->second;
}

int CCommandTable::IdOf(const QAction* pAction) const {
    // Linear search over the frame actions only; window button actions give 0 here.
    for (const auto& [nId, pKnown] : m_actions)
        if (pKnown == pAction) return nId;
    return 0;
}

int CCommandTable::CommandOf(const QAction* pAction) const {
    // Window actions first. An entry whose action was destroyed holds a null QPointer and cannot
    // match a live action.
    for (const CWindowAction& known : m_windowActions)
        if (known.m_pAction == pAction) return known.m_nId;
    return IdOf(pAction);
}

bool CCommandTable::HasHandler(int nId) const {
    const CCommand* pCommand = Find(nId);
    return pCommand && pCommand->m_run;
}

QAction* CCommandTable::NewWindowAction(int nId, CChildFrame* pChild) {
    const CCommand* pCommand = Find(nId);
    if (!pCommand || !pChild) return nullptr;
    const QString strText = QString::fromUtf8(pCommand->m_pszText).section('\t', 0, 0);
    auto* pAction = new QAction(strText, pChild);
    pAction->setIconText(strText); // keeps the "..." a button text would lose
    if (pCommand->m_pszGlyph) pAction->setIcon(CommandGlyph(QString::fromUtf8(pCommand->m_pszGlyph)));
    pAction->setCheckable(pCommand->m_checked != nullptr);
    Connect(pAction, nId, pChild);
    // Entries of destroyed actions are pruned here as well as in UpdateActions(), so the list does
    // not keep growing as windows open and close.
    std::erase_if(m_windowActions, [](const CWindowAction& known) { return !known.m_pAction; });
    m_windowActions.push_back({pAction, nId, pChild});
    // The button shows its window's state at once rather than waiting for the next
    // UpdateActions().
    UpdateWindowAction(m_windowActions.back());
    return pAction;
}

const CCommand* CCommandTable::Find(int nId) const {
    const auto it = m_commands.find(nId);
    return it == m_commands.end() ? nullptr : it->second;
}

CCommandContext CCommandTable::ContextOf(int nId, CChildFrame* pChild) const {
    if (!pChild) pChild = m_frame.ActiveChild();
    // During print preview the context carries the window but no pane, so rules that need a pane
    // see none.
    CStitchView* pPane = pChild && !m_frame.m_bPrintPreview ? pChild->ActivePane() : nullptr;
    return CCommandContext{nId, m_frame, pChild, pPane};
}

bool CCommandTable::IsEnabled(const CCommandContext& context) const {
    const CCommand* pCommand = Find(context.m_nId);
    // Unknown id: disabled. No enable rule: enabled.
    return pCommand && (!pCommand->m_enabled || pCommand->m_enabled(context));
}

bool CCommandTable::IsChecked(const CCommandContext& context) const {
    const CCommand* pCommand = Find(context.m_nId);
    // Unknown id or no check rule: unchecked.
    return pCommand && pCommand->m_checked && pCommand->m_checked(context);
}

void CCommandTable::Run(int nId, CChildFrame* pChild) {
    // An accelerator of a disabled command does nothing.
    if (IsEnabled(ContextOf(nId, pChild))) {
        // The one gate: a worker still running after Cancel ends first (at its next progress
        // report, so the wait is short). Serving its last requests meanwhile may change what is
        // active, so the rules are asked again afterwards.
        const QPointer<CChildFrame> pWindow(pChild);
        m_frame.Jobs().WaitIdle();
        const CCommandContext context = ContextOf(nId, pWindow);
        const CCommand* pCommand = Find(nId);
        // If a window was given and is gone after the wait, pWindow is null. Running then would
        // fall back to the active window, so nothing runs. A frame action (pChild null) always
        // gets its fresh context.
        if ((pWindow || !pChild) && IsEnabled(context) && pCommand->m_run) pCommand->m_run(context);
    }
    // Called whether or not the handler ran.
    m_frame.UpdateCommandUI();
}

bool CCommandTable::RunKeypadKey(const QKeyEvent& event) {
    if (!(event.modifiers() & Qt::KeypadModifier)) return false;
    // The combined code includes every modifier, so the same keypad key with, say, Ctrl added
    // finds no entry unless that combination was registered.
    const auto it = m_keypadKeys.find(event.keyCombination().toCombined());
    if (it == m_keypadKeys.end()) return false;
    // Keypad keys always act on the active window.
    Run(it->second);
    return true;
}

void CCommandTable::UpdateActions() {
    for (const auto& [nId, pAction] : m_actions) {
        const CCommandContext context = ContextOf(nId);
        pAction->setEnabled(IsEnabled(context));
        if (pAction->isCheckable()) pAction->setChecked(IsChecked(context));
    }
    // Dead entries are dropped before UpdateWindowAction dereferences their action and window.
    std::erase_if(m_windowActions,
                  [](const CWindowAction& known) { return !known.m_pAction || !known.m_pChild; });
    for (const CWindowAction& known : m_windowActions)
        UpdateWindowAction(known);
}

void CCommandTable::UpdateWindowAction(const CWindowAction& known) const {
    // Enabled and checked by the state of its own window, also while another one is active.
    const CCommandContext context = ContextOf(known.m_nId, known.m_pChild);
    known.m_pAction->setEnabled(IsEnabled(context));
    if (known.m_pAction->isCheckable()) known.m_pAction->setChecked(IsChecked(context));
}
