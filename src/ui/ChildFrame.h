// CChildFrame: one document window in the main frame's MDI area. It owns its CStitchDoc (and so
// the two slot images) and shows them in two CStitchView panes held by a CTogSplitterWnd, side by
// side or one above the other; pane 1 shows slot s and pane 2 slot 1 - s, s being the swap flag.
// It keeps each pane's file path and title, carries the per-pane file buttons, the pane toolbar
// and a status bar, and opens and saves the panes' images. Sizes are widget pixels.
// Created and used on the GUI thread only; the main frame outlives every window.
#pragma once

#include "PlaceResult.h"
#include "RasterImage.h"
#include "ViewHost.h"

#include <QMdiSubWindow>
#include <QSize>
#include <QSplitter>
#include <QString>
#include <QToolBar>

#include <memory>

class CMainFrame;
class CStitchDoc;
class CStitchView;
class QAction;
class QLabel;
class QMainWindow;

// The splitter of a document window: two panes with minimum sizes, the program's active pane
// outlined in the highlight colour (a 0x00BBGGRR colour) when this window holds it.
class CTogSplitterWnd : public QSplitter {
    Q_OBJECT
  public:
    explicit CTogSplitterWnd(QWidget* pParent = nullptr);
    void SetHighlightColor(int nColorRef);
    // The pane to outline; none when the active pane is in another window.
    void SetHighlightedPane(QWidget* pPane);
    QWidget* HighlightedPane() const { return m_pHighlighted; }

    int m_nMinWidth1 = 0, m_nMinWidth2 = 0, m_nMinHeight1 = 0, m_nMinHeight2 = 0;
    bool m_bMinSizesSet = false;
    bool m_bAutoMode = false;

  protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void childEvent(QChildEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

  private:
    int m_nHighlightColor = 0;
    QWidget* m_pHighlighted = nullptr;
};

// The per-pane file toolbar: "Open 2..." and "Save 2" stand at the place of "Open 1..." and
// "Save 1" shifted by the pane-2 offset, so they sit beside pane 2. Its window text publishes the
// four button rectangles (toolbar coordinates) for the demonstration player.
class CSmallToolBar : public QToolBar {
    Q_OBJECT
  public:
    CSmallToolBar(const QString& strTitle, QWidget* pParent = nullptr);
    // The four buttons in order: Open 1, Save 1, Open 2, Save 2.
    void SetButtons(QAction* pOpen1, QAction* pSave1, QAction* pOpen2, QAction* pSave2);
    void SetPane2Offset(int nOffset);
    int Pane2Offset() const { return m_nPane2Offset; }
    QRect ButtonRect(int nButton) const; // 0..3
    QAction* Button(int nButton) const { return nButton >= 0 && nButton < 4 ? m_buttons[nButton] : nullptr; }
    // Places the pane-2 buttons and publishes the layout text.
    void PlaceButtons();

  private:
    int m_nPane2Offset = 0;
    QAction* m_buttons[4] = {};
    QWidget* m_pGap = nullptr;
};

class CChildFrame : public QMdiSubWindow, public IDocFrame, public IResultWindow {
    Q_OBJECT
  public:
    // nOrientation: 0 panes side by side, 1 one above the other.
    CChildFrame(CMainFrame* pMain, int nOrientation);
    ~CChildFrame() override;

    // IDocFrame
    CStitchView* PaneView(int nPane) override;
    bool IsSideBySide() const override { return m_nOrientation == 0; }
    bool QuerySaveModified() override;
    // The closing question of one modified pane (Yes saves): false when the user cancelled or the
    // save did not happen, true when the pane may be given up.
    bool QuerySavePane(CStitchView* pView);
    void LayoutPanes() override;

    // IResultWindow (panes by number, 1 or 2)
    CRasterImage* Pane1SlotImage() override { return PaneImage(1); }
    QString PaneTitle(int nPane) const override;
    QString PanePath(int nPane) const override;
    void SetPaneTitle(int nPane, const QString& strTitle) override;
    void SetDocumentTitle(const QString& strTitle) override;
    int Orientation() const override { return m_nOrientation; }
    void ClearPane(int nPane) override { ClearPane(PaneView(nPane)); }
    void ActivatePane(int nPane) override;
    void CloseWindow() override { close(); }

    CStitchDoc* Document() const { return m_pDoc; }
    bool IsSwapped() const { return m_bSwapped; }
    // 1 or 2 for a pane of this window, 0 otherwise.
    int PaneNumberOf(const CxView* pView) const;
    CStitchView* GetOtherView(const CStitchView* pView);
    // The document slot image pane nPane shows.
    CRasterImage* PaneImage(int nPane);
    // The pane last made active in this window (pane 1 at first).
    CStitchView* ActivePane() const { return m_pActivePane; }
    void SetActivePane(CStitchView* pView);
    // Outlines the program's active pane when it is one of this window's, else nothing.
    void UpdateHighlight();

    QString GetPanePath(const CStitchView* pView) const;
    void SetPanePath(const CStitchView* pView, const QString& strPath);
    QString GetPaneTitle(const CStitchView* pView) const;
    // An empty title stores "No File".
    void SetPaneTitle(const CStitchView* pView, const QString& strTitle);

    // Both pane titles again from their paths (a pane without a path keeps its title), the
    // document title from the active pane.
    void RetitlePanes();

    void SetOrientation(int nOrientation) override;
    void SwapPanes();
    // 0, or 2 when pView is not one of the panes.
    int ClearPane(CStitchView* pView);
    void SetMinPaneSizes(bool bEnable);
    QSize GetMinTrackSize() const;

    // 0 opened, 1 dialog cancelled, 2 file not read, 3 pane not given up (its unsaved image kept
    // by Cancel or a failed save), 4 not a pane. A modified pane first asks whether to save it; an
    // empty path runs the open dialog. Only a file that loaded replaces the pane's image, points
    // and titles and enters the recent-file list.
    int OpenImageFile(CStitchView* pView, const QString& strPath = QString());
    // Places a scanned image into the pane, titled "Acquired Image n" and marked modified: 0
    // placed, 2 the image is not valid (reported; the pane keeps what it had), 3 the pane's unsaved
    // image was kept (Cancel or a failed save at its question), 4 not a pane. Takes the pixels.
    int AcquireImage(CStitchView* pView, CRasterImage& image);
    // 0 saved, 1 abandoned, 2 writing failed, 3 not a pane, 4 no extension, 5 unknown extension.
    // An empty path runs the save dialog. A failed write leaves any existing file as it was.
    int SaveImageFile(CStitchView* pView, const QString& strPath = QString());

    // Moves `image` (with its coverage mask) into pane 1 under strTitle: modified, fitted, active.
    void TakeResult(CRasterImage& image, const QString& strTitle);

    void UpdateImageInfoField(CStitchView* pView);
    void ShowZoomField(double dZoom);
    void ShowPixelField(int x, int y);
    QString StatusField(int nField) const; // 341, 342 or 343

    // The per-pane file toolbar of the current orientation.
    CSmallToolBar* ChildToolBar() const {
        return m_nOrientation == 0 ? m_pChildToolBar : m_pVertChildToolBar;
    }
    // Shows the toolbars the mode and orientation call for.
    void ShowToolbars();

    CTogSplitterWnd* m_wndSplitter = nullptr;
    std::unique_ptr<CRasterImage> m_pResult;
    int m_bStitching = 0;
    int m_bSearching = 0;
    int m_nStitchResult = 0;
    int m_nSearchResult = 0;

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

  private:
    void CreatePanes();
    void CreateToolbars();
    void CreateStatusBar();
    void ApplyPlacementCodes();
    void FinishNewImage(CStitchView* pView);
    void OnSplitterMoved();
    void RecalcLayout();
    int SlotOfPane(int nPane) const;

    CMainFrame* m_pMain;
    QMainWindow* m_pInner = nullptr;
    CStitchDoc* m_pDoc = nullptr;
    int m_nOrientation = 0;
    CStitchView* m_pView1 = nullptr;
    CStitchView* m_pView2 = nullptr;
    CStitchView* m_pActivePane = nullptr;
    CStitchView* m_pSinglePane = nullptr; // auto mode: pane 1, laid out over the whole window
    bool m_bSwapped = false;
    QString m_strPath1, m_strPath2;
    QString m_strTitle1, m_strTitle2;
    bool m_bPanesCreated = false;
    bool m_bToolbarsCreated = false;
    bool m_bLayingOut = false;
    CSmallToolBar* m_pChildToolBar = nullptr;     // at the top, panes side by side
    CSmallToolBar* m_pVertChildToolBar = nullptr; // at the left, panes one above the other
    QToolBar* m_pAutoPaneToolBar = nullptr;
    QToolBar* m_pPaneToolBar = nullptr;
    QAction* m_pSwapAction = nullptr;     // this window's Swap button
    QLabel* m_pFields[3] = {};            // image information, zoom, pixel position
    QMetaObject::Connection m_activation; // the MDI area's window activation
};
