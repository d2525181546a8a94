// The main window's command table: one entry per command with its texts, enable rule, check rule
// and handler. Menus, the main toolbar, the accelerators and the document windows' own toolbar
// buttons all run these entries through CCommandTable.
#include "AppContext.h"
#include "BatchDlg.h"
#include "ChildFrame.h"
#include "CommandTable.h"
#include "Commands.h"
#include "Demonstration.h"
#include "EditCommands.h"
#include "MainFrame.h"
#include "Options.h"
#include "OptionsStore.h"
#include "PanelThumb.h"
#include "SettingsDlg.h"
#include "StitchView.h"
#include "ToolModes.h"

#include <QMdiArea>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>

namespace {

using C = const CCommandContext&;

// Enable rules.
bool Never(C) {
    // Enable rule for the entries that have no handler (Cut and the three toolbar spacers), so
    // those entries always show as disabled.
    return false;
}
bool NoWindow(C c) {
    // Used only by the plain Open command. It is offered only while no document window exists;
    // Open 1 and Open 2 need a window.
    return !c.m_pChild;
}
bool HasWindow(C c) {
    // The pointer converts to bool, so this is true exactly when the context carries a document
    // window.
    return c.m_pChild;
}
bool HasPane(C c) {
    // Unlike PaneHasImage, a pane without an image passes here. Pan View and Scroll Bars use this
    // rule.
    return c.m_pPane;
}
bool PaneHasImage(C c) {
    // Tests the context's current pane, whichever of the two it is. Save 1 and Save 2 use the
    // numbered rules below instead.
    return CMainFrame::HasValidImage(c.m_pPane);
}
bool PaneNHasImage(C c, int nPane) {
    // Asks the window for pane nPane (1 or 2 in every call here) and tests that pane's image. With
    // no window the result is false before PaneView is reached.
    return c.m_pChild && CMainFrame::HasValidImage(c.m_pChild->PaneView(nPane));
}
bool Pane1HasImage(C c) {
    return PaneNHasImage(c, 1);
}
bool Pane2HasImage(C c) {
    return PaneNHasImage(c, 2);
}
bool BothHaveImages(C c) {
    // Both panes of the current window need an image; when pane 1 fails, pane 2 is not asked. Fit
    // All, AutoSearch and manual-mode stitching use this rule.
    return Pane1HasImage(c) && Pane2HasImage(c);
}
bool ManualMode(C c) {
    // Serves as the enable rule of Batch and the scanner commands, and also as the check rule of
    // the Manual Mode entry.
    return !c.m_frame.IsAutoMode();
}
bool CanStitch(C c) {
    // While a print preview shows, stitching is disabled in either mode.
    if (c.m_frame.m_bPrintPreview) return false;
    // Auto mode counts the thumbnail list: 1 photograph disables Stitch!, 2 or more enable it.
    // Manual mode needs images in both panes of the current window.
    return c.m_frame.IsAutoMode() ? c.m_frame.Thumbnails()->Count() >= 2 : BothHaveImages(c);
}
bool HasSelectedThumbnail(C c) {
    // Auto mode is tested first, so the thumbnail panel is asked for its selection only in auto
    // mode.
    return c.m_frame.IsAutoMode() && c.m_frame.Thumbnails()->HasSelection();
}
bool CanStitchSideBySide(C c) {
    // Unlike CanStitch, auto mode needs no thumbnail count here. In auto mode the Stitch handler
    // ignores this entry's id.
    return !c.m_frame.m_bPrintPreview && (c.m_frame.IsAutoMode() || BothHaveImages(c));
}
bool CanPaste(C c) {
    // Paste needs a target pane and a copy source that still holds an image. Copy records only the
    // pane, so this checks the source pane's image as it is now.
    return c.m_pPane && CMainFrame::HasValidImage(c.m_frame.m_pCopySource);
}
bool CanUndo(C c) {
    // The edit history is kept per pane, so Undo and Redo follow whichever pane is current.
    return c.m_pPane && c.m_frame.EditHistory().CanUndo(c.m_pPane);
}
bool CanRedo(C c) {
    return c.m_pPane && c.m_frame.EditHistory().CanRedo(c.m_pPane);
}
bool HasRecentFile(C c) {
    // The entry number comes from the command id. ID_FILE_MRU_FIRST + 3 gives 3, which is enabled
    // only when the list holds at least four files. This way the twelve recent-file entries follow
    // the list's length.
    return c.m_nId - ID_FILE_MRU_FIRST < c.m_frame.RecentFiles().size();
}
// The document window a Window menu item lists; none past the last window.
CChildFrame* ListedWindow(C c) {
    // Fetches a fresh copy of the window list on each call. Its order decides which window each
    // Window menu entry stands for.
    const std::vector<CChildFrame*> children = c.m_frame.Children();
    // ID_WINDOW_CHILD_FIRST + 2 gives index 2, the third window. With only two windows open this
    // yields none. The nine table entries reach at most nine windows.
    const size_t nIndex = size_t(c.m_nId - ID_WINDOW_CHILD_FIRST);
    return nIndex < children.size() ? children[nIndex] : nullptr;
}
bool HasListedWindow(C c) {
    // Enabled while the entry's index names an open window.
    return ListedWindow(c);
}

// Check rules.
bool InAutoMode(C c) {
    // The check mark of Auto Mode. ManualMode above serves as its counterpart for the Manual Mode
    // entry.
    return c.m_frame.IsAutoMode();
}
bool IsChosenProjection(C c) {
    // Spherical, Cylindrical and Plane map, by their offset from ID_PROJECTION_SPHERICAL, to the
    // application's projection names. Those ids must therefore be consecutive and in the same
    // order as m_arrProjectionNames.
    const auto& names = c.m_frame.App().m_arrProjectionNames;
    const size_t nIndex = size_t(c.m_nId - ID_PROJECTION_SPHERICAL);
    // An index past the name list gives no check mark. Otherwise the entry is checked when the
    // stored warp name equals its name.
    return nIndex < names.size() && c.m_frame.Options().m_strOCVwarp == names[nIndex];
}
bool IsSideBySide(C c) {
    // Both split check rules are false without a window, so neither split entry is checked then.
    return c.m_pChild && c.m_pChild->IsSideBySide();
}
bool IsOneAboveTheOther(C c) {
    return c.m_pChild && !c.m_pChild->IsSideBySide();
}
bool IsCropTool(C c) {
    // The crop and pan check marks read the shared options flags, not a per-pane state.
    return c.m_frame.Options().m_bIsCropMode;
}
bool IsPanTool(C c) {
    return c.m_frame.Options().m_bIsArmMode;
}
bool IsFirstPointTool(C c) {
    // The point tools are read from CToolModes rather than from the options.
    return c.m_frame.Tools().IsFirstPointMode();
}
bool IsSecondPointTool(C c) {
    return c.m_frame.Tools().IsSecondPointMode();
}
bool IsScrollBars(C c) {
    return c.m_frame.Options().m_bIsSBMode;
}
bool IsPreviewShowing(C c) {
    return c.m_frame.m_bPrintPreview;
}
bool IsToolbarShown(C c) {
    // Reads the toolbar's current visibility, so the check mark matches however the toolbar was
    // shown or hidden.
    return c.m_frame.MainToolBar()->isVisible();
}
bool IsStatusBarShown(C c) {
    return c.m_frame.statusBar()->isVisible();
}
bool IsListedWindowActive(C c) {
    CChildFrame* pChild = ListedWindow(c);
    // Checked only for the entry that names the current document window.
    return pChild && pChild == c.m_frame.ActiveChild();
}

// Handlers.
void SwitchMode(C c) {
    // Both mode entries share this handler. ID_FILE_MODE_AUTO asks for auto mode, the other entry
    // for manual mode. The result of SwitchMode is not used here.
    c.m_frame.SwitchMode(c.m_nId == ID_FILE_MODE_AUTO);
}
void NewWindow(C c) {
    // Layout 0: the new window's panes are side by side.
    c.m_frame.NewDocumentWindow(0);
}
void Open(C c) {
    c.m_frame.OpenCommand();
}
void SetProjection(C c) {
    // Stores the projection name of the clicked entry, using the same offset as
    // IsChosenProjection. at() checks the index and throws when it is past the name list.
    c.m_frame.Options().m_strOCVwarp =
        c.m_frame.App().m_arrProjectionNames.at(size_t(c.m_nId - ID_PROJECTION_SPHERICAL));
}
void Split(C c) {
    // Split Vertical gives orientation 0 (side by side) and Split Horizontal gives 1 (one above
    // the other), matching SplitWindow's numbering.
    c.m_frame.SplitWindow(c.m_pChild, c.m_nId == ID_VIEW_SPLIT_VERTICAL ? 0 : 1);
}
void Swap(C c) {
    // Dereferences the window without a check of its own; this entry's enable rule is HasWindow.
    c.m_pChild->SwapPanes();
}
void CropTool(C c) {
    c.m_frame.Tools().ToggleCrop();
}
void PointTool(C c) {
    // Set Pixel 1 toggles point tool 1. Set Pixel 2, the only other entry using this handler,
    // toggles tool 2.
    c.m_frame.Tools().TogglePoint(c.m_nId == ID_STITCH_SET_PIXEL_1 ? 1 : 2);
}
void PanTool(C c) {
    c.m_frame.Tools().TogglePan();
}
void ZoomFit(C c) {
    // Acts on the current pane only; Fit All below fits both panes.
    c.m_pPane->FitToWindow();
}
void ZoomFitAll(C c) {
    // Pane 1 and pane 2 are fitted separately. This entry's enable rule, BothHaveImages, requires
    // both panes to exist and hold an image.
    c.m_pChild->PaneView(1)->FitToWindow();
    c.m_pChild->PaneView(2)->FitToWindow();
}
void ZoomIn(C c) {
    c.m_pPane->ZoomIn();
}
void ZoomOut(C c) {
    c.m_pPane->ZoomOut();
}
void ZoomOriginal(C c) {
    // A zoom factor of 1.0 shows the image at its original size, the 100% entry.
    c.m_pPane->SetZoom(1.0);
}
void ScrollBars(C c) {
    // Flips the shared option first, so that every pane gets the same new state.
    COptions& options = c.m_frame.Options();
    options.m_bIsSBMode = !options.m_bIsSBMode;
    // Only panes with an image get the new mode; this call does not update panes without one.
    for (CStitchView* pView : c.m_frame.Panes())
        if (CMainFrame::HasValidImage(pView)) pView->SetScrollBarsMode(options.m_bIsSBMode);
}
// One batch dialog at a time; it stays open beside the document windows its results open in.
void Batch(C c) {
    CMainFrame& frame = c.m_frame;
    // A batch dialog already parented to the frame is raised and focused instead of opening a
    // second one.
    if (CBatchDlg* pOpen = frame.findChild<CBatchDlg*>()) {
        pOpen->raise();
        pOpen->activateWindow();
        return;
    }
    // Parenting to the frame lets findChild above see the dialog and ties its life to the frame's.
    auto* pDlg = new CBatchDlg(frame.Options(), &frame);
    // On close the dialog is deleted, so findChild no longer finds it and the next Batch command
    // opens a new one.
    pDlg->setAttribute(Qt::WA_DeleteOnClose);
    // Each result path opens in pane 1 of a new side-by-side window. The frame is captured by
    // reference, which holds because the dialog is the frame's child.
    pDlg->SetOpenResultFn([&frame](const QString& strPath) {
        CChildFrame* pChild = frame.NewDocumentWindow(0);
        pChild->OpenImageFile(pChild->PaneView(1), strPath);
    });
    // show() is modeless, so the handler returns at once and the dialog stays open beside the
    // document windows.
    pDlg->show();
}
void OpenPane(C c) {
    // Open 1 targets pane 1 and Open 2 targets pane 2. Unlike the call in Batch, no path is passed
    // here.
    c.m_pChild->OpenImageFile(c.m_pChild->PaneView(c.m_nId == ID_FILE_OPEN_1 ? 1 : 2));
}
void SavePane(C c) {
    CStitchView* pView = c.m_pChild->PaneView(c.m_nId == ID_FILE_SAVE_1 ? 1 : 2);
    // Saves to the pane's current path. Save As below passes no path.
    c.m_pChild->SaveImageFile(pView, c.m_pChild->GetPanePath(pView));
}
void SavePaneAs(C c) {
    c.m_pChild->SaveImageFile(c.m_pChild->PaneView(c.m_nId == ID_FILE_SAVE_AS_1 ? 1 : 2));
}
void SaveResult(C c) {
    // Save Result always takes pane 1 as the result.
    CStitchView* pView = c.m_pChild->PaneView(1);
    c.m_pChild->SaveImageFile(pView, c.m_pChild->GetPanePath(pView));
}
void SaveResultAs(C c) {
    c.m_pChild->SaveImageFile(c.m_pChild->PaneView(1));
}
void Print(C c) {
    // Print and the direct print entry both pass false; only Print Preview passes true.
    c.m_frame.Print(c.m_nId == ID_FILE_PRINT_PREVIEW);
}
void PrintSetup(C c) {
    // The printer is local to this handler, so it is discarded when the dialog returns. This
    // handler keeps none of the chosen page settings.
    QPrinter printer;
    QPageSetupDialog(&printer, &c.m_frame).exec();
}
void CloseWindow(C c) {
    c.m_pChild->close();
}
void Cascade(C c) {
    c.m_frame.MdiArea()->cascadeSubWindows();
}
void Tile(C c) {
    c.m_frame.MdiArea()->tileSubWindows();
}
void WindowsDialog(C c) {
    c.m_frame.ShowWindowsDialog();
}
void ActivateListedWindow(C c) {
    // ListedWindow's CChildFrame goes straight to the MDI area as the subwindow to activate.
    c.m_frame.MdiArea()->setActiveSubWindow(ListedWindow(c));
}
void OtherPane(C c) {
    // Next Pane and Previous Pane share this handler: with two panes, either direction lands on
    // the other pane.
    c.m_frame.ActivateOtherPane();
}
void ToggleToolbar(C c) {
    c.m_frame.MainToolBar()->setVisible(!c.m_frame.MainToolBar()->isVisible());
}
void ToggleStatusBar(C c) {
    c.m_frame.statusBar()->setVisible(!c.m_frame.statusBar()->isVisible());
}
void About(C c) {
    c.m_frame.ShowAbout();
}
void Help(C c) {
    c.m_frame.ShowManual();
}
void WebPage(C c) {
    c.m_frame.OpenWebPage();
}
void Exit(C c) {
    // close() goes through the frame's closeEvent override, where its closing steps run.
    c.m_frame.close();
}
void Search(C c) {
    c.m_frame.Search(c.m_pChild);
}
void Stitch(C c) {
    // In auto mode only Stitch! does anything, as AutoStitch on the thumbnail list. Stitch
    // side-by-side does nothing there.
    if (c.m_frame.IsAutoMode()) {
        if (c.m_nId == ID_STITCH_GO) c.m_frame.AutoStitch();
    } else if (c.m_pChild) {
        // In manual mode the window is checked here, and the side-by-side variant is chosen by the
        // entry's id.
        c.m_frame.Stitch(c.m_pChild, c.m_nId == ID_STITCH_SIDE_BY_SIDE);
    }
}
void AddImages(C c) {
    // Add Images has no enable rule, so the mode is checked here. In manual mode, for example when
    // Ctrl+O reaches it, nothing happens.
    if (c.m_frame.IsAutoMode()) c.m_frame.AddImagesCommand();
}
void DeleteThumbnails(C c) {
    // No mode test is needed; the enable rule HasSelectedThumbnail already requires auto mode and
    // a selection.
    c.m_frame.Thumbnails()->DeleteSelected();
}
void SelectAllThumbnails(C c) {
    // Select All has no enable rule, hence the mode test here.
    if (c.m_frame.IsAutoMode()) c.m_frame.Thumbnails()->SelectAll();
}
void Settings(C c) {
    // The frame is both the dialog parent and the settings host. The sheet calls the host back to
    // retitle, relayout and recolour the windows.
    RunSettingsCommand(&c.m_frame, c.m_frame.Options(), c.m_frame);
}
void HiddenParameters(C c) {
    // A temporary options store is passed along with the same options object the Settings sheet
    // edits.
    RunHiddenParamsCommand(&c.m_frame, c.m_frame.Options(), COptionsStore());
}
void DemonstrationBrowser(C c) {
    c.m_frame.Demonstration().OpenBrowser();
}
void DemonstrationTask(C c) {
    // Each task id maps to its task number, 0, 1, 3 or 4. ID_DEMO_TASK_4 takes the fallback
    // branch.
    const int nTask = c.m_nId == ID_DEMO_TASK_0   ? 0
                      : c.m_nId == ID_DEMO_TASK_1 ? 1
                      : c.m_nId == ID_DEMO_TASK_3 ? 3
                                                  : 4;
    c.m_frame.Demonstration().StartTask(nTask);
}
void Transform(C c) {
    // Every rotate, flip and mirror entry shares this handler; the command id tells TransformPane
    // which change to apply.
    TransformPane(c.m_frame, *c.m_pChild, *c.m_pPane, c.m_nId);
}
void Resize(C c) {
    ResizePane(c.m_frame, *c.m_pChild, *c.m_pPane);
}
void Copy(C c) {
    // Stores only the pane pointer, no image data. Paste reads the source pane as it is at paste
    // time. CanPaste stops offering Paste once that pane lacks an image.
    c.m_frame.m_pCopySource = c.m_pPane;
}
void Paste(C c) {
    PasteIntoPane(c.m_frame, *c.m_pChild, *c.m_pPane);
}
void Undo(C c) {
    // Undo and Redo share this handler; the last argument is true only for Redo.
    UndoPane(c.m_frame, *c.m_pChild, *c.m_pPane, c.m_nId == ID_EDIT_REDO);
}
void OpenRecent(C c) {
    // Recent entry ID_FILE_MRU_FIRST + n opens list index n.
    c.m_frame.OpenRecentFile(c.m_nId - ID_FILE_MRU_FIRST);
}
void SelectScanSource(C c) {
    const COptionsStore store;
    // The scanner settings are loaded fresh from the store on each use. They are saved only when
    // SelectSource reports that a source was chosen.
    CScannerSettings scanner = store.LoadScanner();
    if (c.m_frame.Acquisition().SelectSource(&c.m_frame, scanner)) store.SaveScanner(scanner);
}
void Acquire(C c) {
    const COptionsStore store;
    CScannerSettings scanner = store.LoadScanner();
    // This copy lets the settings be written back only when the acquisition changed them.
    const CScannerSettings before = scanner;
    CMainFrame& frame = c.m_frame;
    // Pages are held to the options' pixel limit, and each page goes to PlaceAcquiredImage. A
    // false return from it means the page was not placed.
    frame.Acquisition().Acquire(&frame, scanner, ImagePixelLimit(frame.Options()),
                                [&frame](CRasterImage& image) { return frame.PlaceAcquiredImage(image); });
    if (scanner != before) store.SaveScanner(scanner);
}

// The commands without a handler (Cut, the toolbar's spacers) are never enabled.
// clang-format off
const CCommand g_commands[] = {
    // id                          text                          glyph           prompt  enabled         checked             handler
    {ID_FILE_MODE_AUTO,            "Auto Mode",                  "mode-auto",    nullptr, nullptr,       InAutoMode,         SwitchMode},
    {ID_FILE_MODE_MANUAL,          "Manual Mode",                "mode-manual",  nullptr, nullptr,       ManualMode,         SwitchMode},
    {ID_FILE_NEW,                  "&New Window",                "new-window",   nullptr, nullptr,       nullptr,            NewWindow},
    {ID_FILE_OPEN,                 "&Open...",                   nullptr,        nullptr, NoWindow,      nullptr,            Open},
    {ID_FILE_OPEN_1,               "Open 1...",                  "open",         nullptr, HasWindow,     nullptr,            OpenPane},
    {ID_FILE_OPEN_2,               "Open 2...",                  nullptr,        nullptr, HasWindow,     nullptr,            OpenPane},
    {ID_FILE_SAVE_1,               "Save 1",                     nullptr,        nullptr, Pane1HasImage, nullptr,            SavePane},
    {ID_FILE_SAVE_2,               "Save 2",                     nullptr,        nullptr, Pane2HasImage, nullptr,            SavePane},
    {ID_FILE_SAVE_AS_1,            "Save As 1...",               nullptr,        nullptr, Pane1HasImage, nullptr,            SavePaneAs},
    {ID_FILE_SAVE_AS_2,            "Save As 2...",               nullptr,        nullptr, Pane2HasImage, nullptr,            SavePaneAs},
    {ID_FILE_SAVE_RESULT,          "Save Result",                "save",         nullptr, HasWindow,     nullptr,            SaveResult},
    {ID_FILE_SAVE_RESULT_AS,       "Save Result As...",          nullptr,        nullptr, HasWindow,     nullptr,            SaveResultAs},
    {ID_FILE_BATCH,                "Batch Processing...",        nullptr,        nullptr, ManualMode,    nullptr,            Batch},
    {ID_FILE_PRINT,                "&Print...\tCtrl+P",          "print",        nullptr, PaneHasImage,  nullptr,            Print},
    {ID_FILE_PRINT_DIRECT,         "",                           nullptr,        nullptr, PaneHasImage,  nullptr,            Print},
    {ID_FILE_PRINT_PREVIEW,        "Print Pre&view",             "print-preview", nullptr, PaneHasImage,  IsPreviewShowing,   Print},
    {ID_FILE_PRINT_SETUP,          "P&rint Setup...",            nullptr,        nullptr, nullptr,       nullptr,            PrintSetup},
    {ID_FILE_CLOSE,                "&Close",                     nullptr,        nullptr, HasWindow,     nullptr,            CloseWindow},
    {ID_APP_EXIT,                  "E&xit",                      nullptr,        nullptr, nullptr,       nullptr,            Exit},
    {ID_TWAIN_SELECT_SOURCE,       "Select TWAIN Source...",     nullptr,        nullptr, ManualMode,    nullptr,            SelectScanSource},
    {ID_TWAIN_ACQUIRE,             "TWAIN Acquire...",           "acquire",      nullptr, ManualMode,    nullptr,            Acquire},
    {ID_PANEL_THUMB_ADD_IMAGES,    "Add Images...",              "add-images",   nullptr, nullptr,       nullptr,            AddImages},
    {ID_PANEL_THUMB_DELETE,        "Delete From List",           nullptr,        nullptr, HasSelectedThumbnail, nullptr,     DeleteThumbnails},
    {ID_PANEL_THUMB_SELECT_ALL,    "",                           nullptr,        nullptr, nullptr,       nullptr,            SelectAllThumbnails},
    {ID_PROJECTION_SPHERICAL,      "Spherical",                  "projection-spherical", nullptr, nullptr,       IsChosenProjection, SetProjection},
    {ID_PROJECTION_CYLINDRICAL,    "Cylindrical",                "projection-cylindrical", nullptr, nullptr,       IsChosenProjection, SetProjection},
    {ID_PROJECTION_PLANE,          "Plane",                      "projection-plane", nullptr, nullptr,       IsChosenProjection, SetProjection},
    {ID_EDIT_ROTATE_LEFT,          "Rotate Left 90\u00b0",       "rotate-left",  nullptr, PaneHasImage,  nullptr,            Transform},
    {ID_EDIT_ROTATE_RIGHT,         "Rotate Right 90\u00b0",      "rotate-right", nullptr, PaneHasImage,  nullptr,            Transform},
    {ID_EDIT_ROTATE_180,           "Rotate 180\u00b0",           nullptr,        nullptr, PaneHasImage,  nullptr,            Transform},
    {ID_EDIT_FLIP,                 "Flip",                       nullptr,        nullptr, PaneHasImage,  nullptr,            Transform},
    {ID_EDIT_MIRROR,               "Mirror",                     nullptr,        nullptr, PaneHasImage,  nullptr,            Transform},
    {ID_EDIT_RESIZE,               "Resize...",                  nullptr,        nullptr, PaneHasImage,  nullptr,            Resize},
    {ID_EDIT_CROP,                 "Crop Tool",                  "crop",         nullptr, PaneHasImage,  IsCropTool,         CropTool},
    {ID_EDIT_COPY,                 "&Copy",                      nullptr,        nullptr, PaneHasImage,  nullptr,            Copy},
    {ID_EDIT_PASTE,                "&Paste",                     nullptr,        nullptr, CanPaste,      nullptr,            Paste},
    {ID_EDIT_CUT,                  "",                           nullptr,        nullptr, Never,         nullptr,            nullptr},
    {ID_EDIT_UNDO,                 "&Undo\tCtrl+Z",              nullptr,        nullptr, CanUndo,       nullptr,            Undo},
    {ID_EDIT_REDO,                 "&Redo\tCtrl+Y",              nullptr,        nullptr, CanRedo,       nullptr,            Undo},
    {ID_VIEW_TOOLBAR,              "&Toolbar",                   nullptr,        nullptr, nullptr,       IsToolbarShown,     ToggleToolbar},
    {ID_VIEW_STATUS_BAR,           "&Status Bar",                nullptr,        nullptr, nullptr,       IsStatusBarShown,   ToggleStatusBar},
    {ID_VIEW_ARM_MODE,             "Pan View",                   "pan",          nullptr, HasPane,       IsPanTool,          PanTool},
    {ID_VIEW_SCROLL_BARS,          "Scroll Bars",                nullptr,        nullptr, HasPane,       IsScrollBars,       ScrollBars},
    {ID_VIEW_SPLIT_VERTICAL,       "Split Vertical\tAlt+V",      "split-vertical", nullptr, HasWindow,     IsSideBySide,       Split},
    {ID_VIEW_SPLIT_HORIZONTAL,     "Split Horizontal\tAlt+H",    "split-horizontal", nullptr, HasWindow,     IsOneAboveTheOther, Split},
    {ID_VIEW_SWAP,                 "Swap\tAlt+U",                "swap-side-by-side", nullptr, HasWindow,     nullptr,            Swap},
    {ID_VIEW_ZOOM_IN,              "Zoom In\tNumPad +",          "zoom-in",      nullptr, PaneHasImage,  nullptr,            ZoomIn},
    {ID_VIEW_ZOOM_OUT,             "Zoom Out\tNumPad -",         "zoom-out",     nullptr, PaneHasImage,  nullptr,            ZoomOut},
    {ID_VIEW_ZOOM_ORIGINAL,        "100%\tNumPad /",             "zoom-original", nullptr, PaneHasImage,  nullptr,            ZoomOriginal},
    {ID_VIEW_ZOOM_FIT,             "Fit\tNumPad *",              "zoom-fit",     nullptr, PaneHasImage,  nullptr,            ZoomFit},
    {ID_VIEW_ZOOM_FIT_ALL,         "Fit All",                    "zoom-fit-all", nullptr, BothHaveImages, nullptr,           ZoomFitAll},
    {ID_VIEW_SETTINGS,             "Settings...",                "settings",     nullptr, nullptr,       nullptr,            Settings},
    {ID_HIDDEN_PARAMETERS,         "",                           nullptr,        nullptr, nullptr,       nullptr,            HiddenParameters},
    {ID_STITCH_SET_PIXEL_1,        "1-st ref. point",            "point-1",      nullptr, PaneHasImage,  IsFirstPointTool,   PointTool},
    {ID_STITCH_SET_PIXEL_2,        "2-nd ref. point",            "point-2",      nullptr, PaneHasImage,  IsSecondPointTool,  PointTool},
    {ID_STITCH_SET_PIXEL_AUTO,     "AutoSearch ref. points",     "auto-point",   nullptr, BothHaveImages, nullptr,           Search},
    {ID_STITCH_GO,                 "Stitch!",                    "stitch",
     "Start the stitching of the images\nStart Stitching",                                CanStitch,     nullptr,            Stitch},
    {ID_STITCH_SIDE_BY_SIDE,       "Stitch side-by-side",        "side-by-side", nullptr, CanStitchSideBySide, nullptr,      Stitch},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR1, "",                        "spacer",       nullptr, Never,         nullptr,            nullptr},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR2, "",                        "spacer",       nullptr, Never,         nullptr,            nullptr},
    {ID_MAINFRAME_TOOLBAR_SEPARATOR3, "",                        "spacer",       nullptr, Never,         nullptr,            nullptr},
    {ID_WINDOW_CASCADE,            "&Cascade",                   nullptr,        nullptr, HasWindow,     nullptr,            Cascade},
    {ID_WINDOW_TILE,               "&Tile",                      nullptr,        nullptr, HasWindow,     nullptr,            Tile},
    {ID_WINDOW_DIALOG,             "&Windows...",                nullptr,        nullptr, nullptr,       nullptr,            WindowsDialog},
    {ID_NEXT_PANE,                 "",                           nullptr,        nullptr, HasWindow,     nullptr,            OtherPane},
    {ID_PREV_PANE,                 "",                           nullptr,        nullptr, HasWindow,     nullptr,            OtherPane},
    {ID_DEMONSTRATION_BROWSER,     "Demonstration Browser...",   nullptr,        nullptr, nullptr,       nullptr,            DemonstrationBrowser},
    {ID_DEMO_TASK_0,               "",                           nullptr,        nullptr, nullptr,       nullptr,            DemonstrationTask},
    {ID_DEMO_TASK_1,               "",                           nullptr,        nullptr, nullptr,       nullptr,            DemonstrationTask},
    {ID_DEMO_TASK_3,               "",                           nullptr,        nullptr, nullptr,       nullptr,            DemonstrationTask},
    {ID_DEMO_TASK_4,               "",                           nullptr,        nullptr, nullptr,       nullptr,            DemonstrationTask},
    {ID_HELP,                      "&Help",                      nullptr,        nullptr, nullptr,       nullptr,            Help},
    {ID_HELP_WEB_PAGE,             "Web Page",                   nullptr, "Visit Brenholt web site\nWeb Page", nullptr, nullptr,  WebPage},
    {ID_APP_ABOUT,                 "&About...",                  nullptr,        nullptr, nullptr,       nullptr,            About},
    {ID_FILE_MRU_FIRST + 0,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 1,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 2,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 3,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 4,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 5,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 6,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 7,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 8,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 9,        "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 10,       "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_FILE_MRU_FIRST + 11,       "",                           nullptr,        nullptr, HasRecentFile, nullptr,            OpenRecent},
    {ID_WINDOW_CHILD_FIRST + 0,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 1,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 2,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 3,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 4,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 5,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 6,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 7,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
    {ID_WINDOW_CHILD_FIRST + 8,    "",                           nullptr,        nullptr, HasListedWindow, IsListedWindowActive, ActivateListedWindow},
};

// Several keys can run one command; for example, Ctrl+C and Ctrl+Insert both copy. The keypad keys
// carry Qt::KeypadModifier, so they differ from the main keyboard keys; Shift with keypad * fits
// both panes. Ctrl+O runs Add Images, which acts only in auto mode. The Cut keys reach an entry
// that is never enabled.
const CAccelerator g_accelerators[] = {
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_C},
    {ID_EDIT_COPY, Qt::CTRL | Qt::Key_Insert},
    {ID_EDIT_CUT, Qt::SHIFT | Qt::Key_Delete},
    {ID_EDIT_CUT, Qt::CTRL | Qt::Key_X},
    {ID_EDIT_PASTE, Qt::CTRL | Qt::Key_V},
    {ID_EDIT_PASTE, Qt::SHIFT | Qt::Key_Insert},
    {ID_EDIT_UNDO, Qt::ALT | Qt::Key_Backspace},
    {ID_EDIT_UNDO, Qt::CTRL | Qt::Key_Z},
    {ID_EDIT_REDO, Qt::CTRL | Qt::Key_Y},
    {ID_FILE_NEW, Qt::CTRL | Qt::Key_N},
    {ID_FILE_SAVE_RESULT, Qt::CTRL | Qt::Key_S},
    {ID_HIDDEN_PARAMETERS, Qt::CTRL | Qt::Key_H},
    {ID_HELP, QKeyCombination(Qt::Key_F1)},
    {ID_FILE_BATCH, Qt::CTRL | Qt::Key_B},
    {ID_NEXT_PANE, QKeyCombination(Qt::Key_Tab)},
    {ID_PANEL_THUMB_ADD_IMAGES, Qt::CTRL | Qt::Key_O},
    {ID_PANEL_THUMB_DELETE, QKeyCombination(Qt::Key_Delete)},
    {ID_PREV_PANE, Qt::SHIFT | Qt::Key_F6},
    {ID_STITCH_GO, QKeyCombination(Qt::Key_F5)},
    {ID_STITCH_SET_PIXEL_AUTO, Qt::CTRL | Qt::Key_A},
    {ID_VIEW_SETTINGS, QKeyCombination(Qt::Key_F4)},
    {ID_VIEW_ZOOM_FIT, Qt::KeypadModifier | Qt::Key_Asterisk},
    {ID_VIEW_ZOOM_FIT_ALL, Qt::KeypadModifier | Qt::ShiftModifier | Qt::Key_Asterisk},
    {ID_VIEW_ZOOM_IN, Qt::KeypadModifier | Qt::Key_Plus},
    {ID_VIEW_ZOOM_ORIGINAL, Qt::KeypadModifier | Qt::Key_Slash},
    {ID_VIEW_ZOOM_OUT, Qt::KeypadModifier | Qt::Key_Minus},
    {ID_FILE_PRINT, Qt::CTRL | Qt::Key_P},
};
// clang-format on

} // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const CCommand> MainFrameCommands() {
    return g_commands;
}

// Returns the accelerators in the same way; each one names a command id from the table above.
std::span<const CAccelerator> MainFrameAccelerators() {
    return g_accelerators;
}
