/*
 * Builds the main toolbar and the menu bar for auto or manual mode from static command tables,
 * taking every QAction from the shared CCommandTable so toolbar and menus show the same actions.
 * The constructor creates the toolbar and calls ApplyToolbar, which filters g_mainToolbar through
 * the mode's removal list, sets the button labels, measures the labelled width and calls
 * FitToolbar. FitToolbar later switches manual mode between text and icon-only buttons as the
 * frame width changes. ApplyMenus rebuilds the whole menu bar from MenusFor, but only when its
 * three flags change. ShowRecentFiles and ShowWindowList relabel fixed action slots inside those
 * menus.
 */
#include "ModeLayout.h"

#include "CommandTable.h"
#include "Commands.h"
#include "MainFrame.h"
#include "Strings.h"

#include <QAction>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>

namespace {

// The main toolbar in button order, 0 for a separator.
// clang-format off
constexpr int g_mainToolbar[] = {
    ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR1, 0,
    ID_FILE_NEW, ID_PANEL_THUMB_ADD_IMAGES, 0,
    ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE, 0,
    ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP, 0,
    ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP, 0,
    ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, 0,
    ID_VIEW_SETTINGS, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR2, 0, ID_VIEW_ARM_MODE, 0,
    ID_STITCH_SIDE_BY_SIDE, 0, ID_MAINFRAME_TOOLBAR_SEPARATOR3, 0,
    ID_STITCH_SET_PIXEL_1, ID_STITCH_SET_PIXEL_2, ID_STITCH_SET_PIXEL_AUTO, 0, ID_STITCH_GO, 0,
    ID_FILE_OPEN_1, ID_FILE_SAVE_RESULT, ID_TWAIN_ACQUIRE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};

// Ids left off the toolbar in manual mode; g_autoRemoved below lists the far fewer ids dropped in
// auto mode.
constexpr int g_manualRemoved[] = {
    ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, ID_MAINFRAME_TOOLBAR_SEPARATOR1, ID_PANEL_THUMB_ADD_IMAGES,
    ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE,
    ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP,
    ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT, ID_EDIT_CROP,
    ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_FIT, ID_VIEW_ZOOM_ORIGINAL, ID_VIEW_ARM_MODE,
    ID_FILE_OPEN_1, ID_FILE_SAVE_1, ID_FILE_SAVE_RESULT, ID_TWAIN_ACQUIRE, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW};

constexpr int g_autoRemoved[] = {ID_FILE_MODE_MANUAL, ID_FILE_MODE_AUTO, ID_MAINFRAME_TOOLBAR_SEPARATOR1};

// Labels that complete the glyphs of the manual-mode buttons.
const std::pair<int, const char*> g_manualLabels[] = {
    {ID_FILE_NEW, "New window"}, {ID_VIEW_SETTINGS, "Settings"}, {ID_STITCH_SIDE_BY_SIDE, "Side-by-side"},
    {ID_STITCH_SET_PIXEL_1, "'st point"}, {ID_STITCH_SET_PIXEL_2, "'nd point"},
    {ID_STITCH_SET_PIXEL_AUTO, "uto point"}, {ID_STITCH_GO, "Stitch!"}};
// clang-format on

// Menu items that are not a single command.
enum : int { kSeparator = 0, kRecentFiles = -1, kZoomPopup = -2, kWindowList = -3 };

// A top-level menu: its title and its items, where an item is a command id or one of the special
// markers (separator, recent files, zoom popup, window list).
struct CMenuDef {
    const char* m_pszTitle;
    std::vector<int> m_commands;
};

// Four layouts. Manual without a child: File, View, Demonstration, Help. Manual with a child:
// File, Edit, View, Stitch, Demonstration, Window, Help. Auto without a child: File, Projection,
// Stitch, Help. Auto with a child: File, Edit, View, Projection, Stitch, Window, Help.
std::vector<CMenuDef> MenusFor(bool bAuto, bool bChild) {
    const CMenuDef demo{"&Demonstration", {ID_DEMONSTRATION_BROWSER}};
    const CMenuDef help{"&Help", {ID_HELP, ID_HELP_WEB_PAGE, kSeparator, ID_APP_ABOUT}};
    const CMenuDef window{"&Window", {ID_WINDOW_CASCADE, ID_WINDOW_TILE, ID_WINDOW_DIALOG, kWindowList}};
    const CMenuDef projection{"&Projection",
                              {ID_PROJECTION_SPHERICAL, ID_PROJECTION_CYLINDRICAL, ID_PROJECTION_PLANE}};
    const CMenuDef stitchAuto{"&Stitch", {ID_STITCH_GO}};
    // Manual mode with no child window: only file, view, demonstration and help menus.
    if (!bAuto && !bChild)
        return {{"&File",
                 {ID_FILE_MODE_AUTO, ID_FILE_MODE_MANUAL, kSeparator, ID_FILE_NEW, ID_FILE_OPEN,
                  ID_FILE_BATCH, kSeparator, ID_TWAIN_SELECT_SOURCE, ID_TWAIN_ACQUIRE, kSeparator,
                  kRecentFiles, kSeparator, ID_APP_EXIT}},
                {"&View", {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, kSeparator, ID_VIEW_SETTINGS}},
                demo,
                help};
    // Manual mode with a child window gets the full set, including the Edit, Stitch and Window
    // menus.
    if (!bAuto) {
        // clang-format off
        const std::vector<int> view = {
            ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_ARM_MODE, ID_VIEW_SCROLL_BARS, kSeparator,
            ID_VIEW_SPLIT_VERTICAL, ID_VIEW_SPLIT_HORIZONTAL, ID_VIEW_SWAP, kSeparator, kZoomPopup, kSeparator,
            ID_VIEW_SETTINGS};
        const std::vector<int> file = {
            ID_FILE_MODE_AUTO, ID_FILE_MODE_MANUAL, kSeparator, ID_FILE_NEW, ID_FILE_OPEN_1, ID_FILE_OPEN_2, ID_FILE_BATCH, kSeparator,
            ID_FILE_SAVE_1, ID_FILE_SAVE_AS_1, ID_FILE_SAVE_2, ID_FILE_SAVE_AS_2, kSeparator,
            ID_TWAIN_SELECT_SOURCE, ID_TWAIN_ACQUIRE, kSeparator,
            ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_SETUP, kSeparator, ID_FILE_CLOSE, kSeparator,
            kRecentFiles, kSeparator, ID_APP_EXIT};
        // clang-format on
        return {{"&File", file},
                {"&Edit",
                 {ID_EDIT_UNDO, ID_EDIT_REDO, kSeparator, ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT,
                  ID_EDIT_ROTATE_180, ID_EDIT_FLIP, ID_EDIT_MIRROR, kSeparator, ID_EDIT_CROP, ID_EDIT_RESIZE,
                  kSeparator, ID_EDIT_COPY, ID_EDIT_PASTE}},
                {"&View", view},
                {"&Stitch",
                 {ID_STITCH_SET_PIXEL_1, ID_STITCH_SET_PIXEL_2, ID_STITCH_SET_PIXEL_AUTO, kSeparator,
                  ID_STITCH_GO, ID_STITCH_SIDE_BY_SIDE}},
                demo,
                window,
                help};
    }
    // Auto mode with no child window: the menus hold no print, close or Edit entries.
    if (!bChild)
        return {{"&File",
                 {ID_FILE_MODE_AUTO, ID_FILE_MODE_MANUAL, kSeparator, ID_PANEL_THUMB_ADD_IMAGES,
                  ID_FILE_SAVE_RESULT, ID_FILE_SAVE_RESULT_AS, kSeparator, ID_APP_EXIT}},
                projection,
                stitchAuto,
                help};
    const std::vector<int> view = {ID_VIEW_TOOLBAR,     ID_VIEW_STATUS_BAR, ID_VIEW_ARM_MODE,
                                   ID_VIEW_SCROLL_BARS, kSeparator,         kZoomPopup};
    return {{"&File",
             {ID_FILE_MODE_AUTO, ID_FILE_MODE_MANUAL, kSeparator, ID_PANEL_THUMB_ADD_IMAGES,
              ID_FILE_SAVE_RESULT, ID_FILE_SAVE_RESULT_AS, kSeparator, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW,
              ID_FILE_PRINT_SETUP, kSeparator, ID_FILE_CLOSE, kSeparator, ID_APP_EXIT}},
            {"&Edit",
             {ID_EDIT_UNDO, ID_EDIT_REDO, kSeparator, ID_EDIT_ROTATE_LEFT, ID_EDIT_ROTATE_RIGHT,
              ID_EDIT_ROTATE_180, ID_EDIT_FLIP, ID_EDIT_MIRROR, kSeparator, ID_EDIT_CROP, ID_EDIT_RESIZE}},
            {"&View", view},
            projection,
            stitchAuto,
            window,
            help};
}

// Linear search over a fixed-size id table; N comes from the array type, so no length is passed.
template <size_t N> bool Contains(const int (&ids)[N], int nId) {
    return std::find(std::begin(ids), std::end(ids), nId) != std::end(ids);
}

} // namespace

CModeLayout::CModeLayout(CMainFrame& frame, const CCommandTable& commands, bool bAuto)
    : m_frame(frame), m_commands(commands) {
    // Qt needs an object name on the toolbar for the main window's saveState and restoreState to
    // identify it.
    m_pToolBar = new QToolBar(QString::fromUtf8(LoadString(IDS_TOOLBAR_STANDARD)));
    m_pToolBar->setObjectName(QStringLiteral("Standard"));
    m_pToolBar->setIconSize(QSize(26, 24));
    frame.addToolBar(Qt::TopToolBarArea, m_pToolBar);
    // ApplyToolbar runs only after the toolbar is added to the frame, since it ends by fitting to
    // m_frame.width().
    ApplyToolbar(bAuto);
}

void CModeLayout::ApplyToolbar(bool bAuto) {
    // Starts from an empty toolbar, so calling this again for the other mode does not stack
    // buttons.
    m_pToolBar->clear();
    // A separator goes with a removed neighbour: never two in a row, none at either end.
    bool bPendingSeparator = false;
    bool bAny = false;
    for (int nId : g_mainToolbar) {
        if (nId == 0) {
            // A separator is only kept pending once a button has been added, so none can lead.
            // Repeated separators just set the same flag. One is emitted only before a button that
            // follows, so none can trail. In manual mode, FILE_NEW is added with no separator,
            // ADD_IMAGES and the next five groups are removed, and VIEW_SETTINGS then gets a
            // single separator.
            bPendingSeparator = bAny;
            continue;
        }
        if (bAuto ? Contains(g_autoRemoved, nId) : Contains(g_manualRemoved, nId)) continue;
        if (bPendingSeparator) m_pToolBar->addSeparator();
        bPendingSeparator = false;
        m_pToolBar->addAction(m_commands.Action(nId));
        bAny = true;
    }
    // Set in both modes, even though this action is on both removal lists and so never appears on
    // this toolbar.
    m_commands.Action(ID_FILE_MODE_MANUAL)->setIconText(QStringLiteral("Manual mode"));
    for (const auto& [nId, pszLabel] : g_manualLabels) {
        QAction* pAction = m_commands.Action(nId);
        // In auto mode the icon text goes back to the action's own text, so no manual-mode label
        // is left over.
        pAction->setIconText(bAuto ? pAction->text() : QString::fromUtf8(pszLabel));
    }
    m_bAuto = bAuto;
    // The style is set before sizeHint is read, so in manual mode m_nLabelledWidth is the width
    // with text beside every icon.
    m_pToolBar->setToolButtonStyle(bAuto ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    m_nLabelledWidth = m_pToolBar->sizeHint().width();
    FitToolbar(m_frame.width());
}

void CModeLayout::FitToolbar(int nWidth) {
    // Auto mode always stays icon-only. In manual mode, labels are shown only if the measured
    // labelled width fits the given width; otherwise the toolbar falls back to icons.
    if (m_bAuto) return;
    m_pToolBar->setToolButtonStyle(m_nLabelledWidth <= nWidth ? Qt::ToolButtonTextBesideIcon
                                                              : Qt::ToolButtonIconOnly);
}

// Uses the encoding of g_mainToolbar: 0 for a separator, otherwise the command id of the action.
std::vector<int> CModeLayout::ToolbarCommands() const {
    std::vector<int> commands;
    for (QAction* pAction : m_pToolBar->actions())
        commands.push_back(pAction->isSeparator() ? 0 : m_commands.IdOf(pAction));
    return commands;
}

void CModeLayout::ApplyMenus(bool bAuto, bool bChild, bool bRecentFiles) {
    // Packs the three flags into 0..7; auto, no child and recent files gives 4+0+1=5. Unchanged
    // flags skip the rebuild, so calling this repeatedly is cheap.
    const int nState = (bAuto ? 4 : 0) + (bChild ? 2 : 0) + (bRecentFiles ? 1 : 0);
    if (nState == m_nMenuState) return;
    m_nMenuState = nState;
    // The New command is labelled "New Window" whenever a child window exists.
    m_commands.Action(ID_FILE_NEW)->setText(bChild ? QStringLiteral("&New Window") : QStringLiteral("&New"));
    QMenuBar* pBar = m_frame.menuBar();
    // The menu bar is cleared and rebuilt from scratch, and every menu refreshes the command UI
    // just before it opens.
    pBar->clear();
    for (const CMenuDef& def : MenusFor(bAuto, bChild)) {
        QMenu* pMenu = pBar->addMenu(QString::fromLatin1(def.m_pszTitle));
        QObject::connect(pMenu, &QMenu::aboutToShow, &m_frame, &CMainFrame::UpdateCommandUI);
        for (int nItem : def.m_commands) {
            if (nItem == kSeparator) {
                pMenu->addSeparator();
            } else if (nItem == kRecentFiles) {
                QMenu* pRecent = pMenu->addMenu(QStringLiteral("Recent File"));
                for (int i = 0; i < kRecentFileCount; ++i)
                    pRecent->addAction(m_commands.Action(ID_FILE_MRU_FIRST + i));
                // The Recent File submenu always holds kRecentFileCount slots; it is disabled
                // rather than removed when there are no recent files.
                pRecent->setEnabled(bRecentFiles);
            } else if (nItem == kWindowList) {
                // The window list always begins with its own separator, then kWindowListCount
                // fixed slots that ShowWindowList fills.
                pMenu->addSeparator();
                for (int i = 0; i < kWindowListCount; ++i)
                    pMenu->addAction(m_commands.Action(ID_WINDOW_CHILD_FIRST + i));
            } else if (nItem == kZoomPopup) {
                QMenu* pZoom = pMenu->addMenu(QStringLiteral("Zoom"));
                for (int nZoom : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ZOOM_ORIGINAL, ID_VIEW_ZOOM_FIT})
                    pZoom->addAction(m_commands.Action(nZoom));
            } else {
                pMenu->addAction(m_commands.Action(nItem));
            }
        }
    }
}

void CModeLayout::ShowRecentFiles(const QStringList& files) {
    // Only the first kRecentFileCount files get a slot; extra files are ignored and unused slots
    // are hidden. Slot 0 with "a.png" reads "&1 a.png", with its number as mnemonic.
    for (int i = 0; i < kRecentFileCount; ++i) {
        QAction* pAction = m_commands.Action(ID_FILE_MRU_FIRST + i);
        const bool bUsed = i < files.size();
        pAction->setVisible(bUsed);
        if (bUsed) pAction->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(files[i]));
    }
}

void CModeLayout::ShowWindowList(const QStringList& titles) {
    // Same scheme for open windows: one numbered slot per title up to kWindowListCount, the rest
    // hidden.
    for (int i = 0; i < kWindowListCount; ++i) {
        QAction* pAction = m_commands.Action(ID_WINDOW_CHILD_FIRST + i);
        const bool bUsed = i < titles.size();
        pAction->setVisible(bUsed);
        if (bUsed) pAction->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(titles[i]));
    }
}

void CModeLayout::ShowSwapImage(bool bSideBySide) {
    // Swaps the swap command's icon to match the current layout, so toolbar and menu both show it.
    m_commands.Action(ID_VIEW_SWAP)->setIcon(SwapImage(bSideBySide));
}

QIcon CModeLayout::SwapImage(bool bSideBySide) {
    // Loads the side-by-side or stacked glyph by name through CommandGlyph.
    return CommandGlyph(bSideBySide ? QStringLiteral("swap-side-by-side") : QStringLiteral("swap-stacked"));
}
