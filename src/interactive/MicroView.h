// The micro view: a magnified neighbourhood of a reference point on both images at once, so a
// point can be put on an exact pixel. CMicroViewDlg2 holds two CMicroViewBitmapRect cells, one per
// pane. Image coordinates are top-down pixels of the pane's image; cell (client) coordinates are
// screen pixels of the magnified picture, whose top left is the cell's top left.
// The cells read the panes' images (not owned) while the dialog is open. GUI thread only.
#pragma once

#include <QCursor>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class COptions;
class CRasterImage;
class CStitchView;
class QPushButton;
class QLabel;

// A zoom step: screen pixels per image pixel and image pixels shown across and down.
struct CMicroZoom {
    int m_nZoom;
    int m_nSpan;
};
// Steps 1, 2, 3; any other step reads as 2.
CMicroZoom MicroViewZoomOf(int nStep);
// The nSpan x nSpan area around ptCentre moved (not clipped) into a nWidth x nHeight image: right
// when it starts left of 0, then left when it ends past the width; the same downwards. An image
// smaller than the span therefore gets an area starting before 0.
QRect MicroViewArea(QPoint ptCentre, int nSpan, int nWidth, int nHeight);

class CMicroViewBitmapRect : public QWidget {
    Q_OBJECT
  public:
    // nPane 1 or 2; nPoint: the reference point being set (1 or 2).
    CMicroViewBitmapRect(int nPane, int nPoint, QWidget* pParent = nullptr);

    // The pane's image (none for a pane without image) and its points; bHasCentre false leaves the
    // cell empty (the pane has no point of the number being set).
    void SetSource(const CRasterImage* pImage, bool bHasCentre, QPoint ptCentre, QPoint pt1, bool bSet1,
                   QPoint pt2, bool bSet2);
    void SetEmptyText(const QString& strText) { m_strEmpty = strText; }
    // Resizes the cell, recomputes the shown area around the centre and rebuilds the picture. A
    // pointer move still pending from OpenOnCentre is dropped.
    void SetZoomStep(int nStep);
    // The cell of the double-clicked pane as the dialog opens: chooses the centre pixel when the
    // cell's copy of the current point is not set yet, so that OK at once takes it whether or not
    // the cell was painted, and moves the mouse pointer onto it when the cell is first painted
    // (only then is its place on the screen known).
    void OpenOnCentre();

    bool HasPicture() const { return m_pImage && m_bHasCentre; }
    QRect ShownArea() const { return m_rcArea; }
    int Zoom() const { return m_nZoom; }
    const QImage& Bitmap() const { return m_bitmap; }
    // The pixel chosen in this cell, (-1, -1) while none was.
    QPoint ResultPoint() const { return m_ptResult; }
    QPoint Point(int nPoint) const { return nPoint == 1 ? m_pt1 : m_pt2; }
    bool IsPointSet(int nPoint) const { return nPoint == 1 ? m_bSet1 : m_bSet2; }
    // A cross-hair frame is drawn around the magnified pixel under the mouse.
    bool HasCrossHair() const { return !m_rcCross.isEmpty(); }
    // The image pixel under cell position ptClient, (-1, -1) outside the shown area.
    QPoint PixelAt(QPoint ptClient) const;
    // The cell position of the middle of image pixel ptImage's magnified square.
    QPoint ClientOf(QPoint ptImage) const;
    // Chooses a pixel as a click does; refused (false) outside the area or on the other point.
    bool ChoosePixel(QPoint ptImage);

  protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

  private:
    void BuildBitmap();
    void DrawMarker(QPainter& painter, QPoint ptImage, int nDigit) const;
    QRect CrossHairRect(QPoint ptClient) const;

    int m_nPane;
    int m_nPoint;
    const CRasterImage* m_pImage = nullptr;
    bool m_bHasCentre = false;
    QPoint m_ptCentre;
    QPoint m_pt1{-1, -1}, m_pt2{-1, -1};
    bool m_bSet1 = false, m_bSet2 = false;
    QPoint m_ptResult{-1, -1};
    int m_nZoom = 12;
    QRect m_rcArea;
    QImage m_bitmap;
    QRect m_rcCross; // empty while no cross-hair is drawn
    bool m_bPointerPending = false;
    QString m_strEmpty;
    QCursor m_cursor;
};

// What the micro view is opened with.
struct CMicroViewRequest {
    CStitchView* m_pPane1 = nullptr;
    CStitchView* m_pPane2 = nullptr;
    QString m_strTitle1; // pane titles shown above the cells
    QString m_strTitle2;
    int m_nClickedPane = 1; // the pane that was double-clicked
    QPoint m_ptClicked;     // the pixel under the double-click, inside the image
    int m_nPoint = 1;       // the point being set
    bool m_bSideBySide = true;
};

class CMicroViewDlg2 : public QDialog {
    Q_OBJECT
  public:
    // Reads and stores the zoom step in options.m_nMicroViewCellSizeNum.
    CMicroViewDlg2(const CMicroViewRequest& request, COptions& options, QWidget* pParent = nullptr);

    CMicroViewBitmapRect* Cell(int nPane) const { return nPane == 1 ? m_pCell1 : m_pCell2; }
    QPushButton* ZoomButton(int nStep) const { return m_zoomButtons[nStep - 1]; }
    QPushButton* OkButton() const { return m_pOk; }
    QLabel* TitleLabel(int nPane) const { return nPane == 1 ? m_pTitle1 : m_pTitle2; }
    void SetZoomStep(int nStep);

  private:
    COptions& m_options;
    CMicroViewBitmapRect* m_pCell1 = nullptr;
    CMicroViewBitmapRect* m_pCell2 = nullptr;
    QLabel* m_pTitle1 = nullptr;
    QLabel* m_pTitle2 = nullptr;
    QPushButton* m_zoomButtons[3] = {};
    QPushButton* m_pOk = nullptr;
};

// Runs the micro view modally. True for OK with the chosen pixel per pane, (-1, -1) where none was
// chosen; the caller sets those points on the panes. The main frame's IViewHost::RunMicroView
// calls this.
bool RunMicroView(const CMicroViewRequest& request, COptions& options, QWidget* pParent, QPoint& ptPane1,
                  QPoint& ptPane2);
