/*
 * Shows a magnified, grid-lined neighbourhood of each pane's image so a reference point can be put
 * on an exact pixel. The dialog builds one cell per pane, gives it the image, a centre and copies
 * of both points (SetSource), then sets the zoom (SetZoomStep), which fixes the shown area and
 * builds the picture (BuildBitmap). Painting lays markers and a cross-hair over that picture. A
 * left click maps the cell position to an image pixel (PixelAt) and stores it (ChoosePixel).
 * RunMicroView runs the dialog modally and, on OK, reads each cell's chosen pixel.
 */
#include "MicroView.h"

#include "Options.h"
#include "RasterImage.h"
#include "StitchView.h"
#include "Strings.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

namespace {

// Pairs of {screen pixels per image pixel, image pixels across}; the cell side is span * zoom + 1,
// e.g. 8*41+1 = 329, 12*27+1 = 325, 16*21+1 = 337.
constexpr CMicroZoom kZoomSteps[3] = {{8, 41}, {12, 27}, {16, 21}};
// Marks "no point" and "outside the shown area" in results and unset point copies.
constexpr QPoint kUnset(-1, -1);

} // namespace

CMicroZoom MicroViewZoomOf(int nStep) {
    return kZoomSteps[nStep >= 1 && nStep <= 3 ? nStep - 1 : 1];
}

// Example: centre (195, 10), span 27, a 200 x 300 image: left 195-13 = 182 ends at 209 > 200, so
// left becomes 173; top 10-13 = -3 becomes 0.
QRect MicroViewArea(QPoint ptCentre, int nSpan, int nWidth, int nHeight) {
    int nLeft = ptCentre.x() - nSpan / 2;
    int nTop = ptCentre.y() - nSpan / 2;
    if (nLeft < 0) nLeft = 0;
    if (nLeft + nSpan > nWidth) nLeft = nWidth - nSpan;
    if (nTop < 0) nTop = 0;
    if (nTop + nSpan > nHeight) nTop = nHeight - nSpan;
    return QRect(nLeft, nTop, nSpan, nSpan);
}

CMicroViewBitmapRect::CMicroViewBitmapRect(int nPane, int nPoint, QWidget* pParent)
    : QWidget(pParent), m_nPane(nPane), m_nPoint(nPoint) {
    // The pointer's hot spot is at (7, 7) of the cursor picture of the point being set.
    m_cursor = QCursor(QPixmap(nPoint == 1 ? ":/docview/point1.xpm" : ":/docview/point2.xpm"), 7, 7);
    setMouseTracking(true);
    // paintEvent covers every pixel (the window colour, or a bitmap exactly the cell's fixed
    // size), so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMicroViewBitmapRect::SetSource(const CRasterImage* pImage, bool bHasCentre, QPoint ptCentre, QPoint pt1,
                                     bool bSet1, QPoint pt2, bool bSet2) {
    // An invalid image counts as none, so HasPicture is false and nothing reads it.
    m_pImage = pImage && pImage->IsValid() ? pImage : nullptr;
    m_bHasCentre = bHasCentre;
    m_ptCentre = ptCentre;
    m_pt1 = pt1;
    m_pt2 = pt2;
    m_bSet1 = bSet1;
    m_bSet2 = bSet2;
    // A new source forgets any pixel chosen before.
    m_ptResult = kUnset;
}

void CMicroViewBitmapRect::SetZoomStep(int nStep) {
    const CMicroZoom zoom = MicroViewZoomOf(nStep);
    m_nZoom = zoom.m_nZoom;
    // The extra pixel is the closing grid line on the right and bottom; step 2 gives 27*12+1 =
    // 325.
    const int nSide = zoom.m_nSpan * zoom.m_nZoom + 1;
    setFixedSize(nSide, nSide);
    // A cross-hair belongs to the old grid, so it is dropped and redrawn on the next mouse move.
    m_rcCross = QRect();
    m_bPointerPending = false;
    if (HasPicture()) {
        m_rcArea = MicroViewArea(m_ptCentre, zoom.m_nSpan, int(m_pImage->Width()), int(m_pImage->Height()));
        setCursor(m_cursor);
    } else {
        m_rcArea = QRect();
        unsetCursor();
    }
    // BuildBitmap reads m_rcArea and m_nZoom, so both must be set before it.
    BuildBitmap();
    update();
}

void CMicroViewBitmapRect::BuildBitmap() {
    if (!HasPicture()) {
        m_bitmap = QImage();
        return;
    }
    const int nSpan = m_rcArea.width();
    const int z = m_nZoom;
    const int nSide = nSpan * z + 1;
    // One colour per image pixel first; PixelColor gives the outside colour beyond the image.
    std::vector<QRgb> colours(size_t(nSpan) * size_t(nSpan));
    for (int y = 0; y < nSpan; ++y)
        for (int x = 0; x < nSpan; ++x) {
            const RGBQUAD c = m_pImage->PixelColor(m_rcArea.left() + x, m_rcArea.top() + y);
            colours[size_t(y) * size_t(nSpan) + size_t(x)] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
    m_bitmap = QImage(nSide, nSide, QImage::Format_RGB32);
    // Screen rows and columns that are multiples of z are grid lines; the others copy the colour
    // of image pixel (j / z, i / z). With z = 12, column 25 shows image column 2 and columns 0,
    // 12, 24 are grid.
    for (int i = 0; i < nSide; ++i) {
        auto* pRow = reinterpret_cast<QRgb*>(m_bitmap.scanLine(i));
        const bool bGridRow = i % z == 0;
        // The last row (i = nSpan * z) is a grid row whose i / z would be nSpan, one past the end;
        // the clamp keeps the row pointer inside the colours.
        const QRgb* pColours = colours.data() + size_t(std::min(i / z, nSpan - 1)) * size_t(nSpan);
        for (int j = 0; j < nSide; ++j) {
            // (i + j) % 2 alternates the two greys, so the grid reads as a checkered line on any
            // image colour.
            if (bGridRow || j % z == 0)
                pRow[j] = (i + j) % 2 == 0 ? qRgb(0x80, 0x80, 0x80) : qRgb(0xC0, 0xC0, 0xC0);
            else
                pRow[j] = pColours[j / z];
        }
    }
}

void CMicroViewBitmapRect::OpenOnCentre() {
    if (!HasPicture()) return;
    if (!IsPointSet(m_nPoint)) ChoosePixel(m_ptCentre);
    // The pointer is moved at the next paint, once the cell's place on the screen is known.
    m_bPointerPending = true;
}

QPoint CMicroViewBitmapRect::PixelAt(QPoint ptClient) const {
    if (!HasPicture()) return kUnset;
    // Positions up to width + 1 pass here; the area check below then refuses the last grid line.
    // With z = 12, area left 100, span 27: x = 25 gives 102; x = 324 gives 127, outside 100..126.
    const int nLimit = m_bitmap.width() + 1;
    if (ptClient.x() < 0 || ptClient.y() < 0 || ptClient.x() > nLimit || ptClient.y() > nLimit) return kUnset;
    const QPoint pt(m_rcArea.left() + ptClient.x() / m_nZoom, m_rcArea.top() + ptClient.y() / m_nZoom);
    return m_rcArea.contains(pt) ? pt : kUnset;
}

QPoint CMicroViewBitmapRect::ClientOf(QPoint ptImage) const {
    // Adds half a zoom step to reach the middle: z = 12, area left 100, image x 102 gives 2*12+6 =
    // 30.
    return QPoint((ptImage.x() - m_rcArea.left()) * m_nZoom + m_nZoom / 2,
                  (ptImage.y() - m_rcArea.top()) * m_nZoom + m_nZoom / 2);
}

bool CMicroViewBitmapRect::ChoosePixel(QPoint ptImage) {
    if (!HasPicture() || !m_rcArea.contains(ptImage)) return false;
    // A point outside the image would be of no use to the stitch (the area may reach beyond a
    // small image).
    if (ptImage.x() < 0 || ptImage.y() < 0 || ptImage.x() >= int(m_pImage->Width()) ||
        ptImage.y() >= int(m_pImage->Height()))
        return false;
    // The two points of one image never share a pixel.
    const bool bOtherSet = m_nPoint == 1 ? m_bSet2 : m_bSet1;
    const QPoint ptOther = m_nPoint == 1 ? m_pt2 : m_pt1;
    if (bOtherSet && ptOther == ptImage) return false;
    // The cell's own point copy moves too, so the marker is drawn at the new pixel.
    m_ptResult = ptImage;
    (m_nPoint == 1 ? m_pt1 : m_pt2) = ptImage;
    (m_nPoint == 1 ? m_bSet1 : m_bSet2) = true;
    update();
    return true;
}

QRect CMicroViewBitmapRect::CrossHairRect(QPoint ptClient) const {
    const int z = m_nZoom;
    // Snaps to the grid line at or before the pointer; the z + 1 wide frame covers both grid lines
    // around a magnified pixel. On the last grid line (width 325, z = 12, x = 324) it would
    // overrun, so it moves back one step to 312.
    int nLeft = ptClient.x() - ptClient.x() % z;
    int nTop = ptClient.y() - ptClient.y() % z;
    if (nLeft + z + 1 > m_bitmap.width()) nLeft -= z;
    if (nTop + z + 1 > m_bitmap.height()) nTop -= z;
    return QRect(nLeft, nTop, z + 1, z + 1);
}

void CMicroViewBitmapRect::DrawMarker(QPainter& painter, QPoint ptImage, int nDigit) const {
    // The marker's top left is the magnified square's corner; a white frame is drawn one pixel
    // outside it, a black one on its edge, and the digit shape 4 pixels right and 1 down.
    const QPoint ptTopLeft((ptImage.x() - m_rcArea.left()) * m_nZoom,
                           (ptImage.y() - m_rcArea.top()) * m_nZoom);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(QRect(ptTopLeft - QPoint(1, 1), QSize(m_nZoom + 2, m_nZoom + 2)));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(QRect(ptTopLeft, QSize(m_nZoom, m_nZoom)));
    painter.setBrush(Qt::white);
    painter.drawPolygon(PointDigitOutline(nDigit).translated(ptTopLeft + QPoint(4, 1)));
}

void CMicroViewBitmapRect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!HasPicture()) {
        painter.fillRect(rect(), palette().window());
        QFont font = this->font();
        font.setWeight(QFont::DemiBold); // 600
        font.setPointSizeF(font.pointSizeF() * 5.0 / 3.0);
        painter.setFont(font);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_strEmpty);
        return;
    }
    if (m_bPointerPending) {
        // Cleared first so later paints never move the pointer again.
        m_bPointerPending = false;
        QCursor::setPos(mapToGlobal(ClientOf(m_ptCentre)));
    }
    painter.drawImage(0, 0, m_bitmap);
    // Only points inside the shown area get a marker.
    if (m_bSet1 && m_rcArea.contains(m_pt1)) DrawMarker(painter, m_pt1, 1);
    if (m_bSet2 && m_rcArea.contains(m_pt2)) DrawMarker(painter, m_pt2, 2);
    if (!m_rcCross.isEmpty()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0xFF, 0x80, 0x80), 1));
        // A 1-pixel pen draws a QRect one pixel wider and taller than the rect, so shrinking by
        // one keeps the frame to its z + 1 pixels.
        painter.drawRect(m_rcCross.adjusted(0, 0, -1, -1));
    }
}

void CMicroViewBitmapRect::mouseMoveEvent(QMouseEvent* pEvent) {
    if (!HasPicture()) return;
    const QRect rcNew = CrossHairRect(pEvent->position().toPoint());
    // The pointer stayed within the same magnified pixel, so nothing needs repainting.
    if (rcNew == m_rcCross) return;
    // Both the old and new frames are repainted with a one-pixel margin to erase the old and show
    // the new.
    update(m_rcCross.adjusted(-1, -1, 1, 1));
    m_rcCross = rcNew;
    update(m_rcCross.adjusted(-1, -1, 1, 1));
}

void CMicroViewBitmapRect::leaveEvent(QEvent*) {
    update(m_rcCross.adjusted(-1, -1, 1, 1));
    m_rcCross = QRect();
}

void CMicroViewBitmapRect::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton) return;
    const QPoint pt = PixelAt(pEvent->position().toPoint());
    // Clicks off the shown area are ignored; ChoosePixel may still refuse the pixel.
    if (pt != kUnset) ChoosePixel(pt);
}

void CMicroViewBitmapRect::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    // The first click of it has chosen the pixel already.
    pEvent->ignore();
}

CMicroViewDlg2::CMicroViewDlg2(const CMicroViewRequest& request, COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    // Any point number but 2 is treated as point 1.
    const int nPoint = request.m_nPoint == 2 ? 2 : 1;
    setWindowTitle(LoadString(nPoint == 1 ? IDS_MICRO_VIEW_POINT1 : IDS_MICRO_VIEW_POINT2));
    CStitchView* panes[2] = {request.m_pPane1, request.m_pPane2};
    const QString titles[2] = {request.m_strTitle1, request.m_strTitle2};
    CMicroViewBitmapRect* cells[2] = {};
    CMicroViewBitmapRect* pClicked = nullptr;
    QLabel* labels[2] = {};
    for (int k = 0; k < 2; ++k) {
        const int nPane = k + 1;
        CStitchView* pPane = panes[k];
        cells[k] = new CMicroViewBitmapRect(nPane, nPoint, this);
        const bool bHasImage = pPane && pPane->HasImage() && pPane->Image();
        labels[k] = new QLabel(bHasImage ? titles[k] : QString(), this);
        labels[k]->setAlignment(Qt::AlignCenter);
        if (!bHasImage) {
            cells[k]->SetSource(nullptr, false, {}, kUnset, false, kUnset, false);
            cells[k]->SetEmptyText(LoadString(nPane == 1 ? IDS_NO_IMAGE1 : IDS_NO_IMAGE2));
            continue;
        }
        // The clicked pane centres on the clicked pixel; the other pane centres on its own point
        // of this number, and without that point its cell stays empty and shows the "no point"
        // text.
        const bool bClicked = nPane == request.m_nClickedPane;
        const bool bOwnSet = nPoint == 1 ? pPane->IsFirstPointSet() : pPane->IsSecondPointSet();
        const QPoint ptOwn = nPoint == 1 ? pPane->FirstPoint() : pPane->SecondPoint();
        cells[k]->SetSource(pPane->Image(), bClicked || bOwnSet, bClicked ? request.m_ptClicked : ptOwn,
                            pPane->FirstPoint(), pPane->IsFirstPointSet(), pPane->SecondPoint(),
                            pPane->IsSecondPointSet());
        cells[k]->SetEmptyText(LoadString(nPoint == 1 ? IDS_NO_POINT1 : IDS_NO_POINT2));
        if (bClicked) pClicked = cells[k];
    }
    m_pCell1 = cells[0];
    m_pCell2 = cells[1];
    m_pTitle1 = labels[0];
    m_pTitle2 = labels[1];

    auto* pCells = new QGridLayout;
    // Side by side puts titles on row 0 and cells on row 1 in two columns; otherwise all four sit
    // stacked in one column.
    if (request.m_bSideBySide) {
        for (int k = 0; k < 2; ++k) {
            pCells->addWidget(labels[k], 0, k);
            pCells->addWidget(cells[k], 1, k, Qt::AlignHCenter | Qt::AlignTop);
            pCells->setColumnStretch(k, 1);
        }
    } else {
        for (int k = 0; k < 2; ++k) {
            pCells->addWidget(labels[k], 2 * k, 0);
            pCells->addWidget(cells[k], 2 * k + 1, 0, Qt::AlignHCenter | Qt::AlignTop);
        }
    }
    auto* pZoomGroup = new QButtonGroup(this);
    auto* pButtons = new QHBoxLayout;
    for (int nStep = 1; nStep <= 3; ++nStep) {
        auto* pButton =
            new QPushButton(QString::asprintf("%li:1", long(MicroViewZoomOf(nStep).m_nZoom)), this);
        pButton->setCheckable(true);
        pButton->setAutoDefault(false);
        // The button id is the step, so idClicked hands the step straight to SetZoomStep.
        pZoomGroup->addButton(pButton, nStep);
        pButtons->addWidget(pButton);
        m_zoomButtons[nStep - 1] = pButton;
    }
    connect(pZoomGroup, &QButtonGroup::idClicked, this, &CMicroViewDlg2::SetZoomStep);
    pButtons->addStretch();
    auto* pBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_pOk = pBox->button(QDialogButtonBox::Ok);
    connect(pBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pButtons->addWidget(pBox);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pCells);
    pLayout->addLayout(pButtons);
    // The dialog keeps a fixed size that follows the cells when a zoom step resizes them.
    pLayout->setSizeConstraint(QLayout::SetFixedSize);

    const int nStep = options.m_nMicroViewCellSizeNum >= 1 && options.m_nMicroViewCellSizeNum <= 3
                          ? options.m_nMicroViewCellSizeNum
                          : 2;
    m_zoomButtons[nStep - 1]->setChecked(true);
    m_pCell1->SetZoomStep(nStep);
    m_pCell2->SetZoomStep(nStep);
    // Must follow SetZoomStep: that call clears a pending pointer move and sets the area that
    // ChoosePixel checks the centre against.
    if (pClicked) pClicked->OpenOnCentre();
}

void CMicroViewDlg2::SetZoomStep(int nStep) {
    // Stored so the next opening starts with this step.
    m_options.m_nMicroViewCellSizeNum = nStep;
    // Checks the button also when the step is set by a call rather than a click.
    m_zoomButtons[nStep - 1]->setChecked(true);
    for (CMicroViewBitmapRect* pCell : {m_pCell1, m_pCell2})
        pCell->SetZoomStep(nStep);
}

bool RunMicroView(const CMicroViewRequest& request, COptions& options, QWidget* pParent, QPoint& ptPane1,
                  QPoint& ptPane2) {
    // Reset first, so Cancel leaves both at (-1, -1).
    ptPane1 = ptPane2 = kUnset;
    CMicroViewDlg2 dlg(request, options, pParent);
    if (dlg.exec() != QDialog::Accepted) return false;
    ptPane1 = dlg.Cell(1)->ResultPoint();
    ptPane2 = dlg.Cell(2)->ResultPoint();
    return true;
}
