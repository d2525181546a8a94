// CStitchView: the view of one pane of a document window. Adds to CxView the pane's two reference
// points (integer image coordinates, (-1, -1) while not set) with their marks and the stitch line,
// point placing, the image transforms that carry the points along, the modified flag, the open
// button of an empty pane and the named points published for the demonstration player.
// Every pane is in the host's pane list from construction to destruction. GUI thread only.
#pragma once

#include "XView.h"

#include <QCursor>
#include <QPoint>
#include <QSize>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class IDocFrame;
class QPolygon;
class QPushButton;

// Outline of the digit 1 or 2 drawn beside a reference point, in screen pixels from its top left.
const QPolygon& PointDigitOutline(int nPoint);

class CStitchView : public CxView {
    Q_OBJECT
  public:
    // The host is required: it holds the pane list, the settings and the tools.
    explicit CStitchView(IViewHost* pHost, QWidget* pParent = nullptr);
    ~CStitchView() override;

    // The window and the pane number (1 or 2) this view shows; the veil side depends on it.
    void SetFrame(IDocFrame* pFrame, int nPane);
    int PaneNumber() const { return m_nPane; }

    void SetFirstPoint(QPoint pt);
    void SetSecondPoint(QPoint pt);
    void ClearFirstPoint();
    void ClearSecondPoint();
    void ResetPoints(); // both cleared, without repainting
    QPoint FirstPoint() const { return m_ptRef1; }
    QPoint SecondPoint() const { return m_ptRef2; }
    bool IsFirstPointSet() const { return m_bRef1Set; }
    bool IsSecondPointSet() const { return m_bRef2Set; }

    void SetModified(bool bModified) { m_bModified = bModified; }
    bool IsModified() const { return m_bModified; }

    // The double-click / Ctrl+click of the point tools at image point pt.
    void PlaceReferencePoint(QPoint pt);

    // Image transforms keeping the points on the same content and the same content in the middle.
    // False (with a message box) when the image could not be changed.
    bool RotateLeftImage();
    bool RotateRightImage();
    bool Rotate180Image();
    bool FlipImage();
    bool MirrorImage();
    // Resizes the image to nWidth x nHeight with `operation`; the points keep their coordinates,
    // the pixel at the window centre, scaled, stays in the middle.
    bool ResizeImage(const std::function<bool(CRasterImage&)>& operation, int nWidth, int nHeight);
    // The double-click of the crop tool: cuts the image to the rectangle when ptImage lies in it.
    void CropAt(QPoint ptImage);
    // Cuts the image to rcImage (inclusive corners); points outside it are cleared, the others
    // move with the picture; resolution, zoom and window centre are kept.
    void ApplyCrop(const QRect& rcImage);
    // Uncovered pixels (mask bit 0) become white and the alpha plane goes; only with a mask.
    void FillTransparentWhite();

    // 1: "Open 1'st image", 2: "Open 2'nd image"; the button takes the size of its text.
    void SetOpenButtonText(int nKind);
    QPushButton* OpenButton() const { return m_btnOpen; }
    // While a tutorial runs the open button stays hidden, whatever the image does, and has no
    // tooltip; otherwise it shows on an empty pane in manual mode.
    void SetOpenButtonHidden(bool bHidden);

    void AddNamedPoint(const QString& strName, QPoint ptImage);
    // The named points in the order they were added, in image coordinates.
    const std::vector<std::pair<QString, QPoint>>& NamedPoints() const { return m_namedPoints; }
    void ClearNamedPoints(bool bPublish);

    void Print(QPrinter* pPrinter) override;

  signals:
    // The open button of the empty pane was pressed.
    void openRequested(CStitchView* pView);
    // The crop tool is about to change the image (connected directly: the image changes only
    // after the receivers return), and has changed it.
    void cropStarting(CStitchView* pView);
    void cropped(CStitchView* pView);

  protected:
    void DrawOverlay(QPainter& painter, const QRect& rcPaint, double dZoom) override;
    void UpdateCursor(QPoint ptClient) override;
    void OnActivateView(bool bActivate) override;
    void OnImageChanged() override;

    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;

  private:
    CStitchView* Pane(int nPane);
    void InvalidateMarks(); // the squares around the set points and the line between them
    void DrawStitchLine(QPainter& painter, QPoint z1, QPoint z2, QPoint ptShift);
    // Runs an image operation and maps the points and the view centre with `map` (image
    // coordinates of the image before the operation).
    bool TransformImage(const std::function<bool(CRasterImage&)>& operation,
                        const std::function<QPoint(QPoint, int, int)>& map, bool bMovePoints = true);
    void RestoreView(double dZoom, QPoint ptCentreZoomed);
    void CentreOpenButton();

    IDocFrame* m_pFrame = nullptr;
    int m_nPane = 1;
    QPoint m_ptRef1{-1, -1};
    QPoint m_ptRef2{-1, -1};
    bool m_bRef1Set = false;
    bool m_bRef2Set = false;
    bool m_bModified = false;
    QPushButton* m_btnOpen = nullptr;
    bool m_bOpenButtonHidden = false;
    QSize m_sizeButton{220, 60};
    QCursor m_cursorPoint1;
    QCursor m_cursorPoint2;
    std::vector<std::pair<QString, QPoint>> m_namedPoints;
    bool m_bPublish = false;
};
