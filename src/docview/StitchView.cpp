/*
 * A pane view that shows one slot image and lets the user mark two reference points; the line
 * through them, extended across the image, is drawn as the stitch line with one side veiled. Point
 * placement runs through the host's micro view in first-point or second-point mode and may set
 * points on both panes of the window, which are reached through the frame. Image edits (rotations,
 * flips, resize, crop, filling transparency) share one pattern: remember zoom and centre, change
 * the image, move or drop the points, then restore the view and mark it modified. Named points can
 * be published as screen coordinates in the window title. Every view registers itself in the
 * host's pane list on construction and removes itself on destruction.
 */
#include "StitchView.h"

#include "Options.h"
#include "ParallelRows.h"
#include "RasterImage.h"
#include "StitchLine.h"
#include "Strings.h"
#include "ViewHost.h"

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <algorithm>

namespace {

// (-1, -1) marks an unset point; placement rejects negative coordinates, so it never equals a
// placed point.
constexpr QPoint kUnset(-1, -1);

// Rows of an image whose mask bit is 0 become white; nWhite is the white pixel's index (indexed images).
void FillUncoveredRows(CRasterImage& image, uint8_t nWhite) {
    const CRasterImage& mask = *image.Mask();
    const long nWidth = long(image.Width());
    const long nHeight = long(image.Height());
    const bool bRgb = image.Bpp() == 24;
    // Each row is filled independently, so rows can run in parallel; stored rows run bottom-up,
    // hence nHeight - 1 - y.
    ParallelRows(0, nHeight, [&](int64_t y, int) {
        const uint8_t* pMask = mask.RowBits(uint32_t(nHeight - 1 - y));
        uint8_t* pRow = image.RowBits(uint32_t(nHeight - 1 - y));
        for (long x = 0; x < nWidth; ++x) {
            // Mask bits are read most significant first: pixel x sits in byte x >> 3 at bit 7 - (x
            // & 7), and a set bit keeps the pixel.
            if ((pMask[x >> 3] >> (7 - (x & 7))) & 1) continue;
            if (bRgb)
                std::fill_n(pRow + 3 * x, 3, uint8_t(255));
            else
                image.SetPixelIndex(x, y, nWhite);
        }
    });
}

} // namespace

// Vertices lie within about 9 by 12 pixels from near (1, 1), so once translated to a point the
// digit hangs below and to the right of it. Any number but 1 gives the outline of 2.
const QPolygon& PointDigitOutline(int nPoint) {
    static const QPolygon one(
        {{4, 1}, {6, 1}, {6, 12}, {3, 12}, {3, 4}, {1, 4}, {1, 3}, {2, 2}, {3, 2}, {4, 1}});
    static const QPolygon two({{1, 3},
                               {3, 1},
                               {6, 1},
                               {8, 3},
                               {8, 5},
                               {4, 9},
                               {4, 10},
                               {8, 10},
                               {8, 12},
                               {1, 12},
                               {1, 9},
                               {5, 5},
                               {5, 3},
                               {4, 3},
                               {4, 4},
                               {3, 5},
                               {2, 5},
                               {1, 4},
                               {1, 3}});
    return nPoint == 1 ? one : two;
}

CStitchView::CStitchView(IViewHost* pHost, QWidget* pParent) : CxView(pHost, pParent) {
    m_bMarginsFirst = true;
    // The hotspot (7, 7) is the pixel of the cursor picture that marks the point.
    m_cursorPoint1 = QCursor(QPixmap(QStringLiteral(":/docview/point1.xpm")), 7, 7);
    m_cursorPoint2 = QCursor(QPixmap(QStringLiteral(":/docview/point2.xpm")), 7, 7);
    // Every pane joins the host's list here and leaves it in the destructor, which also tells the
    // host.
    m_pHost->Panes().push_back(this);
    const COptions& options = m_pHost->Options();
    SetScrollBarsMode(options.m_bIsSBMode);
    SetPanMode(options.m_bIsArmMode);
    SetCropMode(options.m_bIsCropMode);
    SetShowCropDialog(options.m_bIsShowCropDialog);

    m_btnOpen = new QPushButton(viewport());
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 5 / 3);
    m_btnOpen->setFont(font);
    m_btnOpen->resize(m_sizeButton);
    connect(m_btnOpen, &QPushButton::clicked, this, [this] { emit openRequested(this); });
    // Sets the open button's first visibility.
    OnImageChanged();
}

CStitchView::~CStitchView() {
    std::vector<CStitchView*>& panes = m_pHost->Panes();
    panes.erase(std::remove(panes.begin(), panes.end(), this), panes.end());
    m_pHost->OnPaneDestroyed(this);
}

void CStitchView::SetFrame(IDocFrame* pFrame, int nPane) {
    m_pFrame = pFrame;
    m_nPane = nPane;
}

// Without a frame, only this pane itself can be reached, under its own number.
CStitchView* CStitchView::Pane(int nPane) {
    if (m_pFrame) return m_pFrame->PaneView(nPane);
    return nPane == m_nPane ? this : nullptr;
}

void CStitchView::InvalidateMarks() {
    // Adding this shift turns zoomed coordinates into client ones.
    const QPoint ptShift = PlacementOffset() - m_ptScroll;
    const QPoint z1 = ImageToZoomed(m_ptRef1);
    const QPoint z2 = ImageToZoomed(m_ptRef2);
    // A 30 by 30 square around each mark covers its dot and its digit outline.
    if (m_bRef1Set) viewport()->update(QRect(z1 + ptShift - QPoint(15, 15), QSize(30, 30)));
    if (m_bRef2Set) viewport()->update(QRect(z2 + ptShift - QPoint(15, 15), QSize(30, 30)));
    QPoint ptA;
    QPoint ptB;
    if (m_bRef1Set && m_bRef2Set &&
        StitchLineEnds(z1, z2, m_sizeZoomed.width(), m_sizeZoomed.height(), ptA, ptB)) {
        // The veil covers a whole side of the line: that is the bounding box of the image part
        // it may cover, clipped by Qt to the viewport.
        const QRect rcLine = QRect(ptA, ptB).normalized().adjusted(-30, -30, 30, 30);
        const QRect rcVeil =
            VeilPolygon(ptA, ptB, m_sizeZoomed.width(), m_sizeZoomed.height(), m_nPane).boundingRect();
        viewport()->update((rcLine | rcVeil).translated(ptShift));
    }
}

// Invalidating before and after repaints both where the mark and line were and where they now are.
void CStitchView::SetFirstPoint(QPoint pt) {
    InvalidateMarks();
    m_ptRef1 = pt;
    m_bRef1Set = true;
    InvalidateMarks();
}

void CStitchView::SetSecondPoint(QPoint pt) {
    InvalidateMarks();
    m_ptRef2 = pt;
    m_bRef2Set = true;
    InvalidateMarks();
}

void CStitchView::ClearFirstPoint() {
    // Only the old place needs repainting once the point is gone.
    InvalidateMarks();
    m_ptRef1 = kUnset;
    m_bRef1Set = false;
}

void CStitchView::ClearSecondPoint() {
    InvalidateMarks();
    m_ptRef2 = kUnset;
    m_bRef2Set = false;
}

void CStitchView::ResetPoints() {
    // Unlike the Clear methods, this invalidates nothing.
    m_ptRef1 = m_ptRef2 = kUnset;
    m_bRef1Set = m_bRef2Set = false;
}

void CStitchView::PlaceReferencePoint(QPoint pt) {
    // Clicks outside the image, or while the view has no image, are ignored.
    if (!m_bHasImage || pt.x() < 0 || pt.y() < 0 || pt.x() >= int(m_pImage->Width()) ||
        pt.y() >= int(m_pImage->Height()))
        return;
    const bool bHadFirst = m_bRef1Set;
    QPoint pt1 = kUnset;
    QPoint pt2 = kUnset;
    bool bFirstChosen = false;
    bool bSecondChosen = false;
    // The clicked spot's screen position is taken now, so the mouse can be put back there after
    // the micro view closes.
    const QPoint ptScreen = viewport()->mapToGlobal(ZoomedToClient(ImageToZoomed(pt)));
    if (m_pHost->IsFirstPointMode()) {
        // RunMicroView fills pt1 and pt2 with the points chosen for panes 1 and 2; (-1, -1) means
        // that pane got none.
        const bool bOk = m_pHost->RunMicroView(this, pt, true, pt1, pt2);
        bFirstChosen = bOk && (pt1 != kUnset || pt2 != kUnset);
        // This pane counts as having a first point only when it really got one, so that a flag is
        // never set on a (-1, -1) point.
        const QPoint ptMine = m_nPane == 1 ? pt1 : pt2;
        const bool bHasFirst = bHadFirst || (bFirstChosen && ptMine != kUnset);
        // 3 - m_nPane gives the other pane: 1 gives 2, and 2 gives 1.
        CStitchView* pOther = Pane(3 - m_nPane);
        // Once this pane newly has a first point and the other pane has a first point but no
        // second, the host moves on to placing second points.
        if (!bHadFirst && bHasFirst && pOther && pOther->m_bRef1Set && !pOther->m_bRef2Set)
            m_pHost->SwitchToSecondPointMode();
        if (bOk) QCursor::setPos(ptScreen);
    } else if (m_pHost->IsSecondPointMode()) {
        // A cancelled micro view in second-point mode changes nothing and leaves the cursor where
        // it is.
        if (!m_pHost->RunMicroView(this, pt, false, pt1, pt2)) return;
        bSecondChosen = pt1 != kUnset || pt2 != kUnset;
        QCursor::setPos(ptScreen);
    } else {
        return;
    }
    CStitchView* pPane1 = Pane(1);
    CStitchView* pPane2 = Pane(2);
    // Points go to both panes, each only where the micro view gave that pane a point.
    if (bFirstChosen) {
        if (pPane1 && pt1 != kUnset) pPane1->SetFirstPoint(pt1);
        if (pPane2 && pt2 != kUnset) pPane2->SetFirstPoint(pt2);
    }
    if (bSecondChosen) {
        if (pPane1 && pt1 != kUnset) pPane1->SetSecondPoint(pt1);
        if (pPane2 && pt2 != kUnset) pPane2->SetSecondPoint(pt2);
    }
    // Both panes repaint, even one whose points did not change.
    if (pPane1) pPane1->viewport()->update();
    if (pPane2) pPane2->viewport()->update();
}

void CStitchView::RestoreView(double dZoom, QPoint ptCentreZoomed) {
    // Reapplies the changed image to the view, then restores the saved zoom and centre.
    SetImage(m_pImage, false);
    SetZoom(dZoom);
    CenterOn(ptCentreZoomed);
    viewport()->update();
}

bool CStitchView::TransformImage(const std::function<bool(CRasterImage&)>& operation,
                                 const std::function<QPoint(QPoint, int, int)>& map, bool bMovePoints) {
    if (!m_bHasImage) return false;
    const int nWidth = int(m_pImage->Width());
    const int nHeight = int(m_pImage->Height());
    const double dZoom = m_dZoom;
    // The centre is mapped with the old size before the image changes. Turning left an image 200
    // wide moves centre pixel (50, 30) to (30, 149).
    const QPoint ptCentre = map(ZoomedToImage(CentreZoomed()), nWidth, nHeight);
    // With updates off, the state between the changed image and the restored view is never
    // painted.
    setUpdatesEnabled(false);
    // The points move only once the image did: a failed operation leaves both as they were.
    if (!operation(*m_pImage)) {
        setUpdatesEnabled(true);
        QMessageBox::warning(this, QString::fromUtf8(LoadString(IDS_APP_TITLE)),
                             QString::fromStdString(m_pImage->LastError()));
        return false;
    }
    if (m_bRef1Set && bMovePoints) m_ptRef1 = map(m_ptRef1, nWidth, nHeight);
    if (m_bRef2Set && bMovePoints) m_ptRef2 = map(m_ptRef2, nWidth, nHeight);
    // This converts back to zoomed coordinates at the middle of the centre pixel: zoom 4 and x 30
    // give 120 + 2 = 122.
    RestoreView(dZoom, QPoint(int(ptCentre.x() * dZoom + int(dZoom / 2)),
                              int(ptCentre.y() * dZoom + int(dZoom / 2))));
    setUpdatesEnabled(true);
    SetModified(true);
    return true;
}

bool CStitchView::RotateLeftImage() {
    // For a left turn, pixel (x, y) of a w-wide image goes to (y, w - 1 - x).
    return TransformImage([](CRasterImage& image) { return image.RotateLeft(); },
                          [](QPoint p, int w, int) { return QPoint(p.y(), w - 1 - p.x()); });
}

bool CStitchView::RotateRightImage() {
    return TransformImage([](CRasterImage& image) { return image.RotateRight(); },
                          [](QPoint p, int, int h) { return QPoint(h - 1 - p.y(), p.x()); });
}

bool CStitchView::Rotate180Image() {
    return TransformImage([](CRasterImage& image) { return image.Rotate180(); },
                          [](QPoint p, int w, int h) { return QPoint(w - 1 - p.x(), h - 1 - p.y()); });
}

bool CStitchView::FlipImage() {
    return TransformImage([](CRasterImage& image) { return image.FlipVertical(); },
                          [](QPoint p, int, int h) { return QPoint(p.x(), h - 1 - p.y()); });
}

bool CStitchView::MirrorImage() {
    return TransformImage([](CRasterImage& image) { return image.MirrorHorizontal(); },
                          [](QPoint p, int w, int) { return QPoint(w - 1 - p.x(), p.y()); });
}

bool CStitchView::ResizeImage(const std::function<bool(CRasterImage&)>& operation, int nWidth, int nHeight) {
    return TransformImage(
        operation,
        [nWidth, nHeight](QPoint p, int w, int h) {
            // The product is computed in 64 bits so it cannot overflow int: going from 200 to 100
            // columns maps x 150 to 75. Only the centre is mapped, because the false below leaves
            // the reference points in place.
            return QPoint(int(int64_t(nWidth) * p.x() / w), int(int64_t(nHeight) * p.y() / h));
        },
        false);
}

void CStitchView::CropAt(QPoint ptImage) {
    // A crop runs only in crop state 4 and only for a point inside the crop rectangle.
    if (m_bHasImage && m_nCropState == 4 && m_rcCrop.contains(ptImage)) ApplyCrop(m_rcCrop);
}

void CStitchView::ApplyCrop(const QRect& rcImage) {
    if (!m_bHasImage) return;
    // cropStarting and cropped bracket the change; when cropping fails, only cropStarting is
    // emitted.
    emit cropStarting(this);
    const QPoint ptCentre = CentreZoomed();
    const double dZoom = m_dZoom;
    // The resolution is read before cropping and written back after the view is reset, so the
    // cropped image keeps it.
    const uint32_t nDpiX = m_pImage->DpiX();
    const uint32_t nDpiY = m_pImage->DpiY();
    setUpdatesEnabled(false);
    if (!m_pImage->Crop(rcImage.left(), rcImage.top(), rcImage.right(), rcImage.bottom())) {
        setUpdatesEnabled(true);
        QMessageBox::warning(this, QString::fromUtf8(LoadString(IDS_APP_TITLE)),
                             QString::fromStdString(m_pImage->LastError()));
        return;
    }
    // The points move with the picture; one that fell outside it is gone.
    const QRect rcNew(0, 0, int(m_pImage->Width()), int(m_pImage->Height()));
    auto shift = [&](QPoint& pt, bool& bSet) {
        if (!bSet) return;
        // Points are made relative to the crop's top-left corner. With the crop at (100, 50),
        // point (120, 40) becomes (20, -10), which lies outside, so the point is unset.
        pt -= rcImage.topLeft();
        if (!rcNew.contains(pt)) {
            pt = kUnset;
            bSet = false;
        }
    };
    shift(m_ptRef1, m_bRef1Set);
    shift(m_ptRef2, m_bRef2Set);
    SetImage(m_pImage, false);
    SetZoom(dZoom);
    // The zoomed centre saved before the crop is reused unchanged.
    CenterOn(ptCentre);
    m_pImage->SetDpi(nDpiX, nDpiY);
    viewport()->update();
    setUpdatesEnabled(true);
    SetModified(true);
    emit cropped(this);
}

void CStitchView::FillTransparentWhite() {
    // Only images with a mask have uncovered pixels to fill.
    if (!m_bHasImage || !m_pImage->HasMask()) return;
    const double dZoom = m_dZoom;
    const QPoint ptCentre = CentreZoomed();
    m_pImage->DeleteAlpha();
    const RGBQUAD white{255, 255, 255, 0};
    // Indexed images get the palette entry nearest white; the 0 passed for RGB images is unused,
    // because those rows are set to 255 directly.
    FillUncoveredRows(*m_pImage, m_pImage->IsIndexed() ? m_pImage->NearestIndex(white) : 0);
    RestoreView(dZoom, ptCentre);
    SetModified(true);
}

void CStitchView::SetOpenButtonText(int nKind) {
    m_btnOpen->setText(
        QString::fromUtf8(LoadString(nKind == 1 ? IDS_OPEN_FIRST_IMAGE : IDS_OPEN_SECOND_IMAGE)));
    // The tooltip repeats the text only while the button is not hidden.
    m_btnOpen->setToolTip(m_bOpenButtonHidden ? QString() : m_btnOpen->text());
    // The new text changes the size hint, so the button is resized and centred again.
    m_sizeButton = m_btnOpen->sizeHint();
    m_btnOpen->resize(m_sizeButton);
    CentreOpenButton();
}

void CStitchView::SetOpenButtonHidden(bool bHidden) {
    m_bOpenButtonHidden = bHidden;
    // A tutorial's caption stands where the tooltip would cover it.
    m_btnOpen->setToolTip(bHidden ? QString() : m_btnOpen->text());
    OnImageChanged();
}

void CStitchView::CentreOpenButton() {
    const QSize client = ClientSize();
    // A client area of 400 by 300 with a 200 by 50 button puts the button at (100, 125).
    m_btnOpen->move((client.width() - m_sizeButton.width()) / 2,
                    (client.height() - m_sizeButton.height()) / 2);
}

void CStitchView::OnImageChanged() {
    // The button shows only with no image, when not hidden and outside auto mode.
    m_btnOpen->setVisible(!m_bOpenButtonHidden && !m_bHasImage && !m_pHost->Options().m_bIsAutoMode);
}

void CStitchView::AddNamedPoint(const QString& strName, QPoint ptImage) {
    m_namedPoints.emplace_back(strName, ptImage);
    // m_bPublish makes each paint write the named points into the window title.
    m_bPublish = true;
    viewport()->update();
}

void CStitchView::ClearNamedPoints(bool bPublish) {
    m_namedPoints.clear();
    setWindowTitle(QString());
    // Clearing may leave publishing on, which then writes an empty title on the next paint.
    m_bPublish = bPublish;
}

void CStitchView::DrawStitchLine(QPainter& painter, QPoint z1, QPoint z2, QPoint ptShift) {
    QPoint ptA;
    QPoint ptB;
    if (StitchLineEnds(z1, z2, m_sizeZoomed.width(), m_sizeZoomed.height(), ptA, ptB)) {
        // On the opaque black background the white dashes alternate with black gaps, so the line
        // stays visible on any image.
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(Qt::black);
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.drawLine(ptA + ptShift, ptB + ptShift);
        painter.setBackgroundMode(Qt::TransparentMode);
        // The veil is half-transparent white over this pane's veiled side of the line.
        const QPolygon veil = VeilPolygon(ptA, ptB, m_sizeZoomed.width(), m_sizeZoomed.height(), m_nPane);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 0x80));
        painter.drawPolygon(veil.translated(ptShift));
    }
    // The segment between the points is drawn thick on top, even when the extended line misses the
    // image.
    painter.setPen(QPen(ColorFromRef(m_pHost->Options().m_nStitchLineColor), 3));
    painter.drawLine(z1 + ptShift, z2 + ptShift);
}

void CStitchView::DrawOverlay(QPainter& painter, const QRect&, double) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPoint ptShift = PlacementOffset() - m_ptScroll;
    const QPoint z1 = ImageToZoomed(m_ptRef1);
    const QPoint z2 = ImageToZoomed(m_ptRef2);
    if (m_bRef1Set && m_bRef2Set) DrawStitchLine(painter, z1, z2, ptShift);
    const COptions& options = m_pHost->Options();
    painter.setPen(QPen(ColorFromRef(options.m_nStitchLineColor), 1));
    painter.setBrush(ColorFromRef(options.m_nStitchPixelFillColor));
    // Each point gets a 6 by 6 dot centred on it.
    if (m_bRef1Set) painter.drawEllipse(QRect(z1 + ptShift - QPoint(3, 3), QSize(6, 6)));
    if (m_bRef2Set) painter.drawEllipse(QRect(z2 + ptShift - QPoint(3, 3), QSize(6, 6)));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    // The digit outlines are drawn after the dots, so they stay on top.
    if (m_bRef1Set) painter.drawPolygon(PointDigitOutline(1).translated(z1 + ptShift));
    if (m_bRef2Set) painter.drawPolygon(PointDigitOutline(2).translated(z2 + ptShift));
    painter.restore();
}

void CStitchView::paintEvent(QPaintEvent* pEvent) {
    CxView::paintEvent(pEvent);
    if (!m_bPublish) return;
    QString strText;
    // Named point "a" at screen (500, 300) and "b" at (640, 300) give "a=500,300;b=640,300".
    // Screen positions change with scrolling, so the text is rebuilt on every paint.
    for (const auto& [strName, ptImage] : m_namedPoints) {
        const QPoint ptScreen = viewport()->mapToGlobal(ZoomedToClient(ImageToZoomed(ptImage)));
        if (!strText.isEmpty()) strText += QLatin1Char(';');
        strText += QStringLiteral("%1=%2,%3").arg(strName).arg(ptScreen.x()).arg(ptScreen.y());
    }
    setWindowTitle(strText);
}

void CStitchView::resizeEvent(QResizeEvent* pEvent) {
    CxView::resizeEvent(pEvent);
    CentreOpenButton();
}

void CStitchView::UpdateCursor(QPoint ptClient) {
    if (m_bHasImage && m_pHost->IsFirstPointMode())
        viewport()->setCursor(m_cursorPoint1);
    else if (m_bHasImage && m_pHost->IsSecondPointMode())
        viewport()->setCursor(m_cursorPoint2);
    else
        CxView::UpdateCursor(ptClient);
}

void CStitchView::mousePressEvent(QMouseEvent* pEvent) {
    // Ctrl with the left button places a reference point, and the press never reaches the base
    // view.
    if (pEvent->button() == Qt::LeftButton && (pEvent->modifiers() & Qt::ControlModifier) && m_bHasImage) {
        // Placement happens only when IsClickAfterActivation returns true; the press is swallowed
        // either way.
        if (IsClickAfterActivation())
            PlaceReferencePoint(ZoomedToImage(ClientToZoomed(pEvent->position().toPoint())));
        return;
    }
    CxView::mousePressEvent(pEvent);
}

void CStitchView::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton || !m_bHasImage) return;
    const QPoint ptZoomed = ClientToZoomed(pEvent->position().toPoint());
    // In crop mode with crop state 4, a double click applies the crop; otherwise it places a
    // reference point.
    if (m_pHost->Options().m_bIsCropMode && m_nCropState == 4)
        CropAt(ZoomedToImage(ptZoomed));
    else
        PlaceReferencePoint(ZoomedToImage(ptZoomed));
}

void CStitchView::contextMenuEvent(QContextMenuEvent* pEvent) {
    // The event is accepted and no menu is shown, so it does not reach a parent.
    pEvent->accept();
}

void CStitchView::focusInEvent(QFocusEvent* pEvent) {
    CxView::focusInEvent(pEvent);
    if (parentWidget()) parentWidget()->update(); // the active-pane highlight follows the focus
}

void CStitchView::focusOutEvent(QFocusEvent* pEvent) {
    CxView::focusOutEvent(pEvent);
    if (parentWidget()) parentWidget()->update();
}

void CStitchView::OnActivateView(bool bActivate) {
    // The host learns of the active pane before the base view handles the activation.
    if (bActivate) m_pHost->OnActivePane(this);
    CxView::OnActivateView(bActivate);
}

void CStitchView::Print(QPrinter* pPrinter) {
    CxView::Print(pPrinter);
    m_pHost->OnPrintEnded(this);
    // After printing, the frame lays out its panes again, except in auto mode.
    if (!m_pHost->Options().m_bIsAutoMode && m_pFrame) m_pFrame->LayoutPanes();
}
