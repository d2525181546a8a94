// CxView: a pane showing one CRasterImage at a zoom, placed, scrolled and panned by the view itself.
//
// Coordinates: image (pixels of the image, origin top-left, y down), zoomed (image x zoom, in
// screen pixels, origin at the image's top-left corner) and client (pixels of the viewport).
// The view never owns its image: it points to a slot image of its document. GUI thread only.
// Painting samples only the exposed part of the screen from the image rows (nearest pixel), so a
// paint costs what the screen costs whatever the image size.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <array>
#include <cstdint>

class CRasterImage;
class CxDoc;
class CxView;
class IViewHost;
class QPainter;
class QPrinter;
class CSelRectDlg;

// Where the cursor is, sent with every cursor notification. Points are (-1, -1) when not over the
// image (the client point too when the mouse is captured and outside the view).
struct CCursorInfo {
    CxView* m_pView = nullptr;
    QPoint m_ptZoomed{-1, -1};
    QPoint m_ptClient{-1, -1};
    QPoint m_ptImage{-1, -1};
};

// Document update hints.
enum UpdateHint : int {
    HINT_SET_IMAGE = 1,    // show the given image, or the document's current one
    HINT_REPAINT = 2,      // repaint the whole view
    HINT_REPAINT_RECT = 4, // repaint the given image rectangle (inclusive corners)
};

class CxView : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // The host may be none (a stand-alone view); it receives activation and is asked for tools.
    explicit CxView(IViewHost* pHost = nullptr, QWidget* pParent = nullptr);
    ~CxView() override;

    // The document the view belongs to; the view shows an image only while it has one.
    void SetDocument(CxDoc* pDoc);
    CxDoc* Document() const { return m_pDoc; }
    // Called by the document for each update hint.
    void OnUpdate(int nHint, CRasterImage* pImage, const QRect& rcImage);

    // Shows pImage (not owned), resetting zoom and scroll. With isUpdateExistImageOnly the image
    // must be the one shown already: only zoom and bars are reset. Returns the previous image.
    CRasterImage* SetImage(CRasterImage* pImage, bool isUpdateExistImageOnly);
    CRasterImage* Image() const { return m_pImage; }
    bool HasImage() const { return m_bHasImage; }

    // Zoom in screen pixels per image pixel.
    double Zoom() const { return m_dZoom; }
    void SetZoom(double dZoom);                          // keeps the current centre
    void SetZoomAt(double dZoom, QPointF ptCentreImage); // centre in image coordinates
    void ZoomIn();
    void ZoomOut();
    void ZoomInAt(QPointF ptImage); // ptImage stays under the cursor
    void ZoomOutAt(QPointF ptImage);
    void FitToWindow();
    static double NextZoomIn(double dZoom);
    static double NextZoomOut(double dZoom);

    // Scrolling, in zoomed coordinates.
    QPoint ScrollPosition() const { return m_ptScroll; }
    void ScrollTo(QPoint ptZoomed); // the zoomed point for the client's top-left corner
    void CenterOn(QPoint ptZoomed);
    void UpdateScrollBars();
    void SetScrollBarsMode(bool bOn);
    void SetImageAlignment(int nAlign); // 0..8, see PlacementOffset
    void SetBackgroundColor(const QColor& color);

    void SetPanMode(bool bOn);
    // Sets the cursor again for where the mouse is now (after a tool change).
    void RefreshCursor();
    bool IsPanMode() const { return m_bPanMode; }
    int PanState() const { return m_nPanState; }
    // The crop rectangle: dragged with the mouse, adjusted by its handles or in the coordinates
    // dialog; cutting the image to it is the stitch view's. Corners are inclusive image pixels.
    void SetCropMode(bool bOn);
    void SetShowCropDialog(bool bOn);
    bool IsCropMode() const { return m_bCropMode; }
    bool IsShowCropDialog() const { return m_bShowCropDialog; }
    void SetCropRectFromDialog(int x1, int y1, int x2, int y2);
    // 1 none, 2 pressed without drag, 3 dragging a new rectangle, 4 shown, 5 resizing or moving,
    // 6 pressed outside the shown rectangle.
    int CropState() const { return m_nCropState; }
    QRect CropRect() const { return m_rcCrop; } // normalised, image coordinates
    QRect CropRectDrawn() const;                // zoomed coordinates, as drawn
    int CropHitTest(QPoint ptZoomed) const;     // 0 outside .. 9 inside, see CropCursor
    static Qt::CursorShape CropCursor(int nHit);
    CSelRectDlg* CropDialog() const { return m_pCropDlg; }
    // Escape: the rectangle goes, whatever its state.
    void CancelCrop();
    void SetKeyZoom(bool bOn) { m_bKeyZoom = bOn; }
    void SetWheelZoom(bool bOn) { m_bWheelZoom = bOn; }

    // Conversions between the three coordinate systems.
    QSize ZoomedSize() const { return m_sizeZoomed; }
    QSize ClientSize() const;
    QPoint PlacementOffset() const; // client position of a zoomed image smaller than the client
    QPoint ImageToZoomed(QPoint ptImage) const;
    QPoint ZoomedToClient(QPoint ptZoomed) const;
    QPoint ClientToZoomed(QPoint ptClient) const;
    QPoint ZoomedToImage(QPoint ptZoomed) const; // whole pixels, rounded towards minus infinity
    QPointF ZoomedToImageF(QPoint ptZoomed) const;
    QPoint CentreZoomed() const; // the zoomed point in the middle of the client
    bool IsOverImage(QPoint ptClient) const;
    const CCursorInfo& CursorInfo() const { return m_cursorInfo; }

    // Prints the whole image fitted into the printable area, keeping its proportions.
    virtual void Print(QPrinter* pPrinter);

    static constexpr std::array<double, 20> m_zoomLevels = {
        0.03, 0.05, 0.075, 0.1, 0.15, 0.25, 0.33, 0.5, 0.75, 1, 2, 3, 4, 6, 8, 10, 12, 15, 20, 25};
    static constexpr double m_dMinZoom = 0.03;
    static constexpr double m_dMaxZoom = 25;

  signals:
    void zoomChanged(double dZoom);
    void cursorChanged(const CCursorInfo& info);
    void scrollChanged(QPoint ptScroll);
    void cropCompleted(CxView* pView);

  protected:
    // Drawn over the image on every paint, in client coordinates; empty here.
    virtual void DrawOverlay(QPainter& painter, const QRect& rcPaint, double dZoom);
    // Sets the cursor for client point ptClient (pan tool hands or the arrow).
    virtual void UpdateCursor(QPoint ptClient);
    // Activation as the frame's active view.
    virtual void OnActivateView(bool bActivate);
    // SetImage showed a new image or none.
    virtual void OnImageChanged() {}
    // Image corner of a zoomed crop corner, and the zoomed rectangle covering an image rectangle.
    QPoint CropZoomedToImage(QPoint ptZoomed) const;
    QRect CropImageToZoomed(const QRect& rcImage) const;
    // The click filter: false for the press that merely activated the view.
    bool IsClickAfterActivation() const;
    // Paints the image part of rcPaint (client coordinates), without margins or overlay.
    void PaintImage(QPainter& painter, const QRect& rcPaint);
    int LineStep(Qt::Orientation orientation) const;

    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    bool viewportEvent(QEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;

    IViewHost* m_pHost = nullptr;
    CxDoc* m_pDoc = nullptr;
    CRasterImage* m_pImage = nullptr;
    bool m_bHasImage = false;
    double m_dZoom = 1.0;
    QSize m_sizeZoomed{0, 0};
    QPoint m_ptScroll{0, 0};
    int m_nAlign = 5;
    bool m_bScrollBars = false;
    int m_nLineDivisor = 10;
    bool m_bPanMode = false;
    int m_nPanState = 1; // 1 idle, 2 hand over a draggable image, 3 dragging
    QPoint m_ptPanAnchor;
    bool m_bCropMode = false;
    bool m_bShowCropDialog = true;
    bool m_bCropCross = true;
    int m_nCropState = 1;
    QPoint m_ptCrop1z, m_ptCrop2z; // corner 1 fixed, corner 2 moving; zoomed
    QPoint m_ptCrop1, m_ptCrop2;   // the same in image coordinates
    QPoint m_ptCropAnchorZ, m_ptCropAnchor;
    QRect m_rcCropZ, m_rcCrop; // normalised corners
    QSize m_sizeCrop;          // right - left, bottom - top of the image rectangle at a move's start
    int m_nCropHit = 0;
    QPoint m_ptCropLast;               // zoomed, for moving the whole rectangle
    CSelRectDlg* m_pCropDlg = nullptr; // a child of the view
    QTimer m_timerCropScroll;
    bool m_bKeyZoom = true;
    bool m_bWheelZoom = true;
    QColor m_clrBackground;
    bool m_bMarginsFirst = false;
    qint64 m_nActivationMs = 0; // milliseconds since the epoch of the last activation
    CCursorInfo m_cursorInfo;
    QCursor m_cursorHand;
    QCursor m_cursorGrab;

  private:
    void SyncScrollBars();
    void CropPress(QPoint ptClient);
    void CropMove(QPoint ptClient);
    void CropRelease();
    void CropAutoScroll();
    void SetCropCorner2(QPoint ptZoomed);   // zoomed and image, limited to the image
    void NormaliseCrop();                   // m_rcCropZ and m_rcCrop from the corners
    void InvalidateCrop();                  // repaint the area of the drawn rectangle
    void DrawCrop(QPainter& painter) const; // client coordinates
    void ShowCropDialogNear(QPoint ptClient);
    void ClearCrop();                       // state 1, no rectangle, dialog hidden
    void UpdateCursorInfo(QPoint ptClient); // and sends it
    bool CanPan(QPoint ptClient) const;     // over the image and the image larger than the client

    QImage m_imgPaint;           // reused sampling buffer of the painted area
    bool m_bSyncingBars = false; // bar values are being set from m_ptScroll
    int m_nWheelDelta = 0;       // wheel turn not yet used for a zoom step, eighths of a degree
};

// A 0x00BBGGRR colour as a QColor.
QColor ColorFromRef(int nColorRef);
