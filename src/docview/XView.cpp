/*
 * Shows one raster image in a scroll area, zoomed with nearest-pixel sampling, with optional
 * scroll bars, alignment inside a larger window, wheel and key zoom, a pan tool and a
 * crop-rectangle tool. Points move between image pixels, zoomed pixels (image times m_dZoom) and
 * client pixels (zoomed minus m_ptScroll plus PlacementOffset). m_ptScroll is the single scroll
 * position: the bars are set from it under m_bSyncingBars, and only user moves of a bar come back
 * through scrollContentsBy. m_nPanState runs 1 arrow, 2 hand, 3 dragging; m_nCropState runs 1
 * none, 2 pressed, 3 dragging, 4 finished, 5 adjusting, 6 pressed outside.
 */
#include "XView.h"

#include "ImageSampler.h"
#include "RasterImage.h"
#include "SelRectDlg.h"
#include "ViewHost.h"
#include "XDoc.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// The longest side of the picture handed to a printer: enough for print quality, bounded memory.
constexpr int kMaxPrintSide = 4096;
// Zoomed sizes stay well inside int, with room for offsets and line ends beyond the image.
constexpr double kMaxZoomedSide = 1 << 28;

QCursor LoadCursor(const char* pszResource, int nHotX, int nHotY) {
    return QCursor(QPixmap(QString::fromLatin1(pszResource)), nHotX, nHotY);
}

// Auto-scroll step for a cursor d pixels beyond the client's edge.
int CropScrollStep(int d) {
    const int a = std::abs(d);
    // Speed grows in bands of four pixels: 3 beyond the edge scrolls 8 per tick, 10 beyond scrolls
    // 15, and anything past 20 scrolls 60.
    return a <= 4 ? 8 : a <= 8 ? 10 : a <= 12 ? 15 : a <= 16 ? 22 : a <= 20 ? 30 : 60;
}

// Crop handle squares and hit areas reach this far around a corner (7 x 7 squares).
constexpr int kHandle = 3;

// One notch of a mouse wheel, in the wheel event's eighths of a degree.
constexpr int kWheelNotch = 120;

} // namespace

QColor ColorFromRef(int nColorRef) {
    // Red sits in the lowest byte, green in the next and blue in the third; the top byte is
    // ignored, so 0x0000FF gives pure red.
    return QColor(nColorRef & 0xFF, (nColorRef >> 8) & 0xFF, (nColorRef >> 16) & 0xFF);
}

CxView::CxView(IViewHost* pHost, QWidget* pParent) : QAbstractScrollArea(pParent), m_pHost(pHost) {
    // Registers the compiled-in docview resources before the cursor pixmaps below are loaded from
    // them.
    Q_INIT_RESOURCE(docview);
    m_cursorHand = LoadCursor(":/docview/hand.xpm", 9, 8);
    m_cursorGrab = LoadCursor(":/docview/grab.xpm", 9, 8);
    m_clrBackground = palette().color(QPalette::Dark);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // Both bars start off; UpdateScrollBars turns them on only when an image is shown and
    // m_bScrollBars allows it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every pixel is painted by the view: no background erase.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button pressed still arrive, so the hand and crop cursors and the cursor
    // info follow a hovering mouse.
    viewport()->setMouseTracking(true);
    m_cursorInfo.m_pView = this;
    // The 10 ms timer drives CropAutoScroll; CropPress starts it, and CropRelease and ClearCrop
    // stop it.
    m_timerCropScroll.setInterval(10);
    connect(&m_timerCropScroll, &QTimer::timeout, this, &CxView::CropAutoScroll);
}

CxView::~CxView() {
    // Unregistering takes this view out of the document's list and the host's active-view slot
    // before it goes.
    if (m_pDoc) m_pDoc->RemoveView(this);
    if (m_pHost && m_pHost->ActiveView() == this) m_pHost->SetActiveView(nullptr);
}

void CxView::SetDocument(CxDoc* pDoc) {
    // Setting the same document again does nothing; otherwise the view leaves the old document's
    // list before joining the new one, so it is in at most one list.
    if (m_pDoc == pDoc) return;
    if (m_pDoc) m_pDoc->RemoveView(this);
    m_pDoc = pDoc;
    if (m_pDoc) m_pDoc->AddView(this);
}

void CxView::OnUpdate(int nHint, CRasterImage* pImage, const QRect& rcImage) {
    // A null pImage falls back to the document's current image; this is a full SetImage, so zoom
    // and scroll restart.
    if (nHint & HINT_SET_IMAGE) SetImage(pImage ? pImage : (m_pDoc ? m_pDoc->m_pCurImage : nullptr), false);
    if (nHint & HINT_REPAINT) viewport()->update();
    if ((nHint & HINT_REPAINT_RECT) && m_bHasImage) {
        // Whole magnified pixels of the inclusive image rectangle.
        const QPoint ptTopLeft(int(std::floor(rcImage.left() * m_dZoom)),
                               int(std::floor(rcImage.top() * m_dZoom)));
        // Partly covered magnified pixels count whole: at zoom 2.5 image columns 3..4 become
        // zoomed 7 (floor of 7.5) to 13 (ceil of 12.5).
        const QPoint ptBottomRight(int(std::ceil((rcImage.right() + 1) * m_dZoom)),
                                   int(std::ceil((rcImage.bottom() + 1) * m_dZoom)));
        viewport()->update(QRect(ZoomedToClient(ptTopLeft), ZoomedToClient(ptBottomRight)));
    }
}

CRasterImage* CxView::SetImage(CRasterImage* pImage, bool isUpdateExistImageOnly) {
    // Updating in place requires the very image already shown; anything else is reported and
    // changes nothing, returning the current image.
    if (isUpdateExistImageOnly && (!pImage || pImage != m_pImage)) {
        const QString strText = !pImage
                                    ? QStringLiteral("CxView::SetImage error!\n  isUpdateExistImageOnly = "
                                                     "TRUE and pImage = NULL!")
                                    : QStringLiteral("CxView::SetImage error!\n  pImage != m_pImage");
        QMessageBox::critical(this, QString(), strText);
        return m_pImage;
    }
    // Every path returns the image shown before the call.
    CRasterImage* pPrevious = m_pImage;
    // Any crop rectangle is dropped on every image change, including an in-place update.
    ClearCrop();
    if (!pImage) {
        m_bHasImage = false;
        m_pImage = nullptr;
        UpdateScrollBars();
        m_ptScroll = QPoint(0, 0);
        viewport()->update();
        OnImageChanged();
        return pPrevious;
    }
    m_pImage = pImage;
    m_dZoom = 1.0;
    // An image counts as shown only with a document attached, a valid image and sides up to
    // kMaxZoomedSide; otherwise it is stored but nothing of it is drawn.
    m_bHasImage = m_pDoc != nullptr && pImage->IsValid() && pImage->Width() <= kMaxZoomedSide &&
                  pImage->Height() <= kMaxZoomedSide;
    m_sizeZoomed = m_bHasImage ? QSize(int(pImage->Width()), int(pImage->Height())) : QSize(0, 0);
    UpdateScrollBars();
    if (isUpdateExistImageOnly) {
        // The image may have changed size: keep the scroll position inside the new limits.
        const QSize client = ClientSize();
        // E.g. a scroll of 900 with a new zoomed width of 1000 and a client 300 wide becomes 700.
        m_ptScroll =
            QPoint(std::clamp(m_ptScroll.x(), 0, std::max(0, m_sizeZoomed.width() - client.width())),
                   std::clamp(m_ptScroll.y(), 0, std::max(0, m_sizeZoomed.height() - client.height())));
        SyncScrollBars();
        viewport()->update();
        return pPrevious;
    }
    m_ptScroll = QPoint(0, 0);
    SyncScrollBars();
    if (m_bHasImage) {
        // The crop dialog is made once, at the first shown image, as a child of this view, and
        // then gets each new image's size as its limits.
        if (!m_pCropDlg) m_pCropDlg = new CSelRectDlg(this);
        m_pCropDlg->SetLimits(int(pImage->Width()), int(pImage->Height()));
    }
    viewport()->update();
    OnImageChanged();
    emit zoomChanged(m_dZoom);
    return pPrevious;
}

double CxView::NextZoomIn(double dZoom) {
    // At or above m_dMaxZoom the zoom stays; below m_dMinZoom it jumps to the minimum.
    if (dZoom >= m_dMaxZoom) return dZoom;
    if (dZoom < m_dMinZoom) return m_dMinZoom;
    // From a zoom between two levels the step goes to the next level above: with levels 0.5, 1, 2
    // a zoom of 1.3 stops the downward walk at 1 and returns 2.
    for (size_t i = m_zoomLevels.size(); i-- > 0;)
        if (dZoom >= m_zoomLevels[i]) return m_zoomLevels[i + 1];
    return m_dMinZoom;
}

double CxView::NextZoomOut(double dZoom) {
    if (dZoom <= m_dMinZoom) return dZoom;
    if (dZoom > m_dMaxZoom) return m_dMaxZoom;
    // The mirror of NextZoomIn: walking up, the first level at or above the zoom yields the one
    // before it, so with levels 0.5, 1, 2 a zoom of 1.3 stops at 2 and returns 1.
    for (size_t i = 1; i < m_zoomLevels.size(); ++i)
        if (dZoom <= m_zoomLevels[i]) return m_zoomLevels[i - 1];
    return m_dMaxZoom;
}

QPoint CxView::CentreZoomed() const {
    // On an axis where the zoomed image is narrower than the window the centre is the image's own
    // middle, since it does not scroll there; e.g. width 2000, client 500 and scroll 800 give x =
    // 1050, width 300 gives 150.
    const QSize client = ClientSize();
    const int x = m_sizeZoomed.width() < client.width() ? m_sizeZoomed.width() / 2
                                                        : client.width() / 2 + m_ptScroll.x();
    const int y = m_sizeZoomed.height() < client.height() ? m_sizeZoomed.height() / 2
                                                          : client.height() / 2 + m_ptScroll.y();
    return QPoint(x, y);
}

void CxView::SetZoom(double dZoom) {
    // Keeps the image point now at the window centre at the centre after the change.
    const QPoint ptCentre = CentreZoomed();
    SetZoomAt(dZoom, QPointF(ptCentre.x() / m_dZoom, ptCentre.y() / m_dZoom));
}

void CxView::SetZoomAt(double dZoom, QPointF ptCentreImage) {
    if (!m_bHasImage) return;
    const QPoint ptCentre = CentreZoomed();
    // Returns early when neither zoom nor centre would change, so repeated calls cost no repaint
    // or signals.
    if (dZoom == m_dZoom && ptCentreImage == QPointF(ptCentre.x() / m_dZoom, ptCentre.y() / m_dZoom)) return;
    // The negated test also rejects NaN; a zoom that would make a zoomed side exceed
    // kMaxZoomedSide is refused.
    if (!(dZoom > 0) || m_pImage->Width() * dZoom > kMaxZoomedSide ||
        m_pImage->Height() * dZoom > kMaxZoomedSide)
        return;
    m_dZoom = dZoom;
    m_sizeZoomed = QSize(int(m_pImage->Width() * dZoom), int(m_pImage->Height() * dZoom));
    // With a rectangle present, its zoomed corners are recomputed from its image corners for the
    // new zoom.
    if (m_nCropState != 1) {
        // The rectangle stays on the same image pixels.
        m_ptCrop1z = CropImageToZoomed(QRect(m_ptCrop1, m_ptCrop1)).topLeft();
        m_ptCrop2z = CropImageToZoomed(QRect(m_ptCrop2, m_ptCrop2)).topLeft();
        m_rcCropZ = CropImageToZoomed(m_rcCrop);
    }
    UpdateScrollBars();
    emit zoomChanged(m_dZoom);
    // Painted in one pass with the bars and the status fields when control returns to the event
    // loop: wheel events already waiting are handled first and cost no paint each.
    viewport()->update();
    // Centring comes after UpdateScrollBars because ScrollTo clamps against the new zoomed size
    // and bar layout.
    CenterOn(QPoint(int(dZoom * ptCentreImage.x()), int(dZoom * ptCentreImage.y())));
    RefreshCursor();
    // The image point under a still cursor has changed, so the cursor info is sent again.
    if (viewport()->underMouse()) UpdateCursorInfo(viewport()->mapFromGlobal(QCursor::pos()));
}

void CxView::ZoomIn() {
    if (m_bHasImage) SetZoom(NextZoomIn(m_dZoom));
}

void CxView::ZoomOut() {
    if (m_bHasImage) SetZoom(NextZoomOut(m_dZoom));
}

void CxView::ZoomInAt(QPointF ptImage) {
    if (!m_bHasImage) return;
    const double dNew = NextZoomIn(m_dZoom);
    const QPoint ptCentre = CentreZoomed();
    const QPointF ptC(ptCentre.x() / m_dZoom, ptCentre.y() / m_dZoom);
    // Keeps ptImage at the same screen spot: new centre = p - (p - c) x old/new zoom, e.g. zoom 1
    // to 2 with p = 100 and c = 300 gives 200, so p stays 200 zoomed pixels left of the window
    // centre before and after.
    SetZoomAt(dNew, ptImage - (ptImage - ptC) * (m_dZoom / dNew));
}

void CxView::ZoomOutAt(QPointF ptImage) {
    if (!m_bHasImage) return;
    const double dNew = NextZoomOut(m_dZoom);
    const QPoint ptCentre = CentreZoomed();
    const QPointF ptC(ptCentre.x() / m_dZoom, ptCentre.y() / m_dZoom);
    // Same anchor rule as ZoomInAt; the formula holds for either direction of the change.
    SetZoomAt(dNew, ptImage - (ptImage - ptC) * (m_dZoom / dNew));
}

void CxView::FitToWindow() {
    if (!m_bHasImage) return;
    const QSize client = contentsRect().size(); // the client as it would be without scroll bars
    double dFit =
        std::min(double(client.width()) / m_pImage->Width(), double(client.height()) / m_pImage->Height());
    // Above 1 the fit is floored so every pixel grows by a whole factor: image 300 x 200 in an 800
    // x 600 client gives 2.67, used as 2; below 1 the fraction stays, then the zoom range clamps
    // it.
    if (dFit > 1) dFit = std::floor(dFit);
    SetZoom(std::clamp(dFit, m_dMinZoom, m_dMaxZoom));
}

QSize CxView::ClientSize() const {
    return viewport()->size();
}

QPoint CxView::PlacementOffset() const {
    const QSize client = ClientSize();
    const int nFreeX = client.width() - m_sizeZoomed.width();
    const int nFreeY = client.height() - m_sizeZoomed.height();
    // Horizontal and vertical placement per code: 0 centred, 1 left/top, 2 right/bottom.
    static constexpr int kHorizontal[9] = {0, 0, 0, 1, 2, 1, 2, 1, 2};
    static constexpr int kVertical[9] = {0, 1, 2, 0, 0, 1, 1, 2, 2};
    // Codes outside 0..8 are clamped; e.g. code 4 places the image right and vertically centred,
    // code 0 centred both ways.
    const int nAlign = std::clamp(m_nAlign, 0, 8);
    auto place = [](int nFree, int nMode) {
        // A side that fills or exceeds the window gets no offset and scrolling takes over;
        // otherwise 200 free pixels give 100 when centred, 0 at the start, 200 at the end.
        return nFree <= 0 ? 0 : nMode == 0 ? nFree / 2 : nMode == 1 ? 0 : nFree;
    };
    return QPoint(place(nFreeX, kHorizontal[nAlign]), place(nFreeY, kVertical[nAlign]));
}

QPoint CxView::ImageToZoomed(QPoint ptImage) const {
    // Aims at the middle of the magnified pixel: at zoom 4 image pixel 3 covers zoomed 12..15 and
    // maps to 14; below zoom 2 the half is 0.
    const int nHalf = int(m_dZoom / 2);
    return QPoint(int(ptImage.x() * m_dZoom + nHalf), int(ptImage.y() * m_dZoom + nHalf));
}

QPoint CxView::ZoomedToClient(QPoint ptZoomed) const {
    // Client and zoomed differ by the scroll and the placement offset; ClientToZoomed is the exact
    // inverse.
    return ptZoomed - m_ptScroll + PlacementOffset();
}

QPoint CxView::ClientToZoomed(QPoint ptClient) const {
    return ptClient + m_ptScroll - PlacementOffset();
}

QPoint CxView::ZoomedToImage(QPoint ptZoomed) const {
    return QPoint(int(ZoomedToPixel(ptZoomed.x(), m_dZoom)), int(ZoomedToPixel(ptZoomed.y(), m_dZoom)));
}

// Unlike ZoomedToImage this keeps the fraction, which the zoom-at-point anchors need.
QPointF CxView::ZoomedToImageF(QPoint ptZoomed) const {
    return QPointF(ptZoomed.x() / m_dZoom, ptZoomed.y() / m_dZoom);
}

bool CxView::IsOverImage(QPoint ptClient) const {
    // The margins around a smaller image and points outside the viewport are not over the image.
    if (!m_bHasImage || !viewport()->rect().contains(ptClient)) return false;
    const QPoint ptZoomed = ClientToZoomed(ptClient);
    return ptZoomed.x() >= 0 && ptZoomed.y() >= 0 && ptZoomed.x() < m_sizeZoomed.width() &&
           ptZoomed.y() < m_sizeZoomed.height();
}

bool CxView::CanPan(QPoint ptClient) const {
    const QSize client = ClientSize();
    // Panning needs the cursor over the image and the zoomed image larger than the window on at
    // least one axis.
    const bool bFits = m_sizeZoomed.width() <= client.width() && m_sizeZoomed.height() <= client.height();
    return IsOverImage(ptClient) && !bFits;
}

void CxView::ScrollTo(QPoint ptZoomed) {
    const QSize client = ClientSize();
    // Clamps each axis to 0..(zoomed size - client size), or 0 where the image fits; e.g. zoomed
    // width 1000 in a 300 client allows 0..700.
    const QPoint ptNew(std::clamp(ptZoomed.x(), 0, std::max(0, m_sizeZoomed.width() - client.width())),
                       std::clamp(ptZoomed.y(), 0, std::max(0, m_sizeZoomed.height() - client.height())));
    // An unchanged position emits nothing and moves no pixels.
    if (ptNew == m_ptScroll) return;
    const QPoint ptDelta = ptNew - m_ptScroll;
    m_ptScroll = ptNew;
    SyncScrollBars();
    // Shift what is on screen and repaint only the uncovered strips; children stay in place.
    viewport()->scroll(-ptDelta.x(), -ptDelta.y(), viewport()->rect());
    emit scrollChanged(m_ptScroll);
}

void CxView::CenterOn(QPoint ptZoomed) {
    const QSize client = ClientSize();
    // The scroll is the wanted centre minus half the client; ScrollTo then clamps it, so a centre
    // near the edge stops at the edge.
    ScrollTo(ptZoomed - QPoint(client.width() / 2, client.height() / 2));
}

void CxView::UpdateScrollBars() {
    // With bars switched off or no image both bars are hidden and their ranges are left as they
    // are.
    if (!m_bScrollBars || !m_bHasImage) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return;
    }
    const QSize full = contentsRect().size();
    const int b = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // A bar takes room from the other direction: with a 500 x 400 client, 16-pixel bars and a 510
    // x 390 image the horizontal bar is needed, and then 390 > 384 makes the vertical one needed
    // too.
    bool bHorizontal = full.width() < m_sizeZoomed.width();
    bool bVertical = false;
    if (bHorizontal) {
        bVertical = full.height() - b < m_sizeZoomed.height();
    } else if (full.height() < m_sizeZoomed.height()) {
        bVertical = true;
        bHorizontal = full.width() - b < m_sizeZoomed.width();
    }
    // Page sizes are the visible part once the other bar takes its space, so the range ends
    // exactly at the last visible column or row.
    const int nPageX = bVertical ? full.width() - b : full.width();
    const int nPageY = bHorizontal ? full.height() - b : full.height();
    {
        // Changing the range can clamp the bar value and emit its signal; blocking keeps that from
        // reaching scrollContentsBy and moving m_ptScroll.
        const QSignalBlocker blockH(horizontalScrollBar());
        const QSignalBlocker blockV(verticalScrollBar());
        horizontalScrollBar()->setRange(0, std::max(0, m_sizeZoomed.width() - nPageX));
        horizontalScrollBar()->setPageStep(std::max(1, nPageX));
        verticalScrollBar()->setRange(0, std::max(0, m_sizeZoomed.height() - nPageY));
        verticalScrollBar()->setPageStep(std::max(1, nPageY));
    }
    // Showing or hiding a bar resizes the viewport and may move bar values; the flag makes
    // scrollContentsBy ignore those moves.
    m_bSyncingBars = true;
    setHorizontalScrollBarPolicy(bHorizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(bVertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_bSyncingBars = false;
    // The bars then get m_ptScroll and fresh line steps.
    SyncScrollBars();
}

void CxView::SyncScrollBars() {
    // m_ptScroll leads and the bars follow; the flag keeps the setValue calls from feeding back
    // through scrollContentsBy.
    m_bSyncingBars = true;
    horizontalScrollBar()->setSingleStep(LineStep(Qt::Horizontal));
    verticalScrollBar()->setSingleStep(LineStep(Qt::Vertical));
    horizontalScrollBar()->setValue(m_ptScroll.x());
    verticalScrollBar()->setValue(m_ptScroll.y());
    m_bSyncingBars = false;
}

void CxView::scrollContentsBy(int, int) {
    // A bar moved by the user (line, page or track): the bar's value is the new scroll position.
    if (m_bSyncingBars) return;
    // A hidden bar's value can be stale, so that axis keeps its current scroll.
    ScrollTo(QPoint(horizontalScrollBar()->isVisible() ? horizontalScrollBar()->value() : m_ptScroll.x(),
                    verticalScrollBar()->isVisible() ? verticalScrollBar()->value() : m_ptScroll.y()));
}

int CxView::LineStep(Qt::Orientation orientation) const {
    const QSize client = ClientSize();
    const int nZoomed = orientation == Qt::Horizontal ? m_sizeZoomed.width() : m_sizeZoomed.height();
    const int nClient = orientation == Qt::Horizontal ? client.width() : client.height();
    // One line is the smaller of the zoomed size over m_nLineDivisor and a hundredth of the
    // client, at least 1: an 800-wide client caps it at 8, a client under 200 gives 1.
    return std::max(1, std::min(nZoomed / m_nLineDivisor, nClient / 100));
}

void CxView::SetScrollBarsMode(bool bOn) {
    m_bScrollBars = bOn;
    UpdateScrollBars();
    // Bars appearing or vanishing change the viewport size, so the scroll is clamped again.
    ScrollTo(m_ptScroll);
    viewport()->update();
}

void CxView::SetImageAlignment(int nAlign) {
    m_nAlign = nAlign;
    if (!m_bHasImage) return;
    const QSize client = ClientSize();
    // The alignment only moves the image where it is smaller than the window; otherwise nothing on
    // screen changes.
    if (m_sizeZoomed.width() < client.width() || m_sizeZoomed.height() < client.height()) {
        viewport()->update();
        RefreshCursor();
    }
}

void CxView::SetBackgroundColor(const QColor& color) {
    m_clrBackground = color;
    viewport()->update();
}

void CxView::SetPanMode(bool bOn) {
    if (bOn == m_bPanMode) return;
    m_bPanMode = bOn;
    if (bOn) {
        SetCropMode(false); // a rectangle left behind would stay drawn with no way to end it
        // The hand appears at once when the cursor already rests over a pannable image, without
        // waiting for a move.
        const QPoint ptClient = viewport()->mapFromGlobal(QCursor::pos());
        if (CanPan(ptClient)) {
            viewport()->setCursor(m_cursorHand);
            m_nPanState = 2;
        }
    } else {
        // Leaving pan mode ends any drag, and the cursor is recomputed for the tools now in force.
        m_nPanState = 1;
        RefreshCursor();
    }
}

void CxView::UpdateCursor(QPoint ptClient) {
    // Outside pan mode this base version shows the arrow.
    if (!m_bPanMode) {
        viewport()->setCursor(Qt::ArrowCursor);
        return;
    }
    // State 1 becomes 2 only over a pannable image; state 2 keeps the hand anywhere over the image
    // and drops back to 1 off it; state 3, a drag, leaves the grab cursor untouched.
    if (m_nPanState == 1) {
        if (CanPan(ptClient)) {
            viewport()->setCursor(m_cursorHand);
            m_nPanState = 2;
        } else {
            viewport()->setCursor(Qt::ArrowCursor);
        }
    } else if (m_nPanState == 2) {
        if (IsOverImage(ptClient)) {
            viewport()->setCursor(m_cursorHand);
        } else {
            m_nPanState = 1;
            viewport()->setCursor(Qt::ArrowCursor);
        }
    }
}

void CxView::RefreshCursor() {
    const QPoint ptClient = viewport()->mapFromGlobal(QCursor::pos());
    UpdateCursor(ptClient);
}

bool CxView::IsClickAfterActivation() const {
    const qint64 nNow = QDateTime::currentMSecsSinceEpoch();
    // A press counts unless it comes within 10 ms of the activation in the same second, so a press
    // arriving together with the activation is ignored: activation at 5.003 s and press at 5.008 s
    // give false.
    return nNow / 1000 != m_nActivationMs / 1000 || nNow - m_nActivationMs > 10;
}

void CxView::OnActivateView(bool bActivate) {
    // In crop mode the crop dialog hides with the view's deactivation and comes back on activation
    // if a rectangle exists.
    if (m_bHasImage && m_pCropDlg && m_bShowCropDialog) {
        if (!bActivate && m_bCropMode) m_pCropDlg->hide();
        if (bActivate && m_bCropMode && m_nCropState != 1) m_pCropDlg->show();
    }
    if (!bActivate) return;
    // The activation time feeds IsClickAfterActivation; re-emitting zoom and scroll lets receivers
    // show this view's values.
    m_nActivationMs = QDateTime::currentMSecsSinceEpoch();
    emit zoomChanged(m_dZoom);
    emit scrollChanged(m_ptScroll);
}

void CxView::focusInEvent(QFocusEvent* pEvent) {
    QAbstractScrollArea::focusInEvent(pEvent);
    // Focus passed on while this view's window is being hidden (a new window taking the MDI
    // area's maximised place) is nobody's choice: it must not make this the active view.
    if (!m_pHost || !isVisible()) return;
    // The host records this view before the previous one is told it lost activation and this one
    // that it gained it.
    CxView* pPrevious = m_pHost->ActiveView();
    if (pPrevious == this) return;
    m_pHost->SetActiveView(this);
    if (pPrevious) pPrevious->OnActivateView(false);
    OnActivateView(true);
}

void CxView::mousePressEvent(QMouseEvent* pEvent) {
    // Only the left button acts, and not a press at the moment of activation.
    if (pEvent->button() != Qt::LeftButton || !IsClickAfterActivation()) return;
    const QPoint ptClient = pEvent->position().toPoint();
    // Ctrl+click skips the crop tool even in crop mode.
    if (m_bCropMode && m_bHasImage && !(pEvent->modifiers() & Qt::ControlModifier)) {
        CropPress(ptClient);
        return;
    }
    // A drag starts only from the hand state over a pannable image; the anchor is the client point
    // the next move is measured from.
    if (m_bPanMode && m_nPanState == 2 && CanPan(ptClient)) {
        m_nPanState = 3;
        viewport()->setCursor(m_cursorGrab);
        m_ptPanAnchor = ptClient;
    }
}

void CxView::mouseMoveEvent(QMouseEvent* pEvent) {
    const QPoint ptClient = pEvent->position().toPoint();
    // An active crop rectangle takes the move first, a pan drag comes next; otherwise only the
    // cursor shape is updated.
    if (m_bCropMode && m_bHasImage && m_nCropState != 1) {
        CropMove(ptClient);
    } else if (m_nPanState == 3) {
        // The picture follows the cursor: moving it 10 pixels right lowers the scroll by 10,
        // clamped by ScrollTo.
        ScrollTo(m_ptScroll + m_ptPanAnchor - ptClient);
        m_ptPanAnchor = ptClient;
    } else {
        UpdateCursor(ptClient);
    }
    // The cursor info is sent on every move, whichever branch ran.
    UpdateCursorInfo(ptClient);
}

void CxView::UpdateCursorInfo(QPoint ptClient) {
    const bool bOver = IsOverImage(ptClient);
    // Each field is (-1, -1) where it does not apply: a client point outside the viewport, zoomed
    // and image points off the image.
    m_cursorInfo.m_ptClient = viewport()->rect().contains(ptClient) ? ptClient : QPoint(-1, -1);
    m_cursorInfo.m_ptZoomed = bOver ? ClientToZoomed(ptClient) : QPoint(-1, -1);
    m_cursorInfo.m_ptImage = bOver ? ZoomedToImage(m_cursorInfo.m_ptZoomed) : QPoint(-1, -1);
    emit cursorChanged(m_cursorInfo);
}

void CxView::mouseReleaseEvent(QMouseEvent* pEvent) {
    // A left release while a crop rectangle exists ends the crop step and never the pan.
    if (pEvent->button() == Qt::LeftButton && m_nCropState != 1) {
        CropRelease();
        return;
    }
    if (pEvent->button() != Qt::LeftButton || m_nPanState != 3) return;
    const QPoint ptClient = pEvent->position().toPoint();
    // After a drag the hand stays only if the cursor is still over a pannable image.
    if (CanPan(ptClient)) {
        m_nPanState = 2;
        viewport()->setCursor(m_cursorHand);
    } else {
        m_nPanState = 1;
        viewport()->setCursor(Qt::ArrowCursor);
    }
}

bool CxView::viewportEvent(QEvent* pEvent) {
    // The scroll area does not hand the viewport's leave event to leaveEvent.
    if (pEvent->type() == QEvent::Leave) {
        // Leaving clears all three points so receivers see no position.
        m_cursorInfo.m_ptClient = m_cursorInfo.m_ptZoomed = m_cursorInfo.m_ptImage = QPoint(-1, -1);
        emit cursorChanged(m_cursorInfo);
    }
    return QAbstractScrollArea::viewportEvent(pEvent);
}

void CxView::wheelEvent(QWheelEvent* pEvent) {
    // Accepted even when ignored, so the wheel event is not passed on to a parent.
    pEvent->accept();
    // Only the vertical wheel zooms; a sideways wheel or swipe is not a zoom request.
    if (!m_bHasImage || !m_bWheelZoom || pEvent->angleDelta().y() == 0) return;
    // Fine-stepped wheels and touchpads send parts of a notch: one zoom step per whole notch, so
    // every wheel zooms as far per notch. A turn the other way drops what was left over.
    const int nDelta = pEvent->angleDelta().y();
    if ((nDelta > 0) != (m_nWheelDelta > 0)) m_nWheelDelta = 0;
    // E.g. three steps of +40 add up to 120 and give one zoom in; a following -40 resets the sum
    // before adding, leaving -40.
    m_nWheelDelta += nDelta;
    // All steps of this event anchor on the same image point under the cursor, which ZoomInAt and
    // ZoomOutAt keep in place.
    const QPointF ptImage = ZoomedToImageF(ClientToZoomed(pEvent->position().toPoint()));
    for (; m_nWheelDelta >= kWheelNotch; m_nWheelDelta -= kWheelNotch)
        ZoomInAt(ptImage);
    for (; m_nWheelDelta <= -kWheelNotch; m_nWheelDelta += kWheelNotch)
        ZoomOutAt(ptImage);
}

void CxView::keyPressEvent(QKeyEvent* pEvent) {
    // Escape first cancels a crop rectangle, with an image shown.
    if (m_bHasImage && pEvent->key() == Qt::Key_Escape && m_nCropState != 1) {
        CancelCrop();
        return;
    }
    if (!m_bHasImage) {
        QAbstractScrollArea::keyPressEvent(pEvent);
        return;
    }
    // Arrows and the keypad digits 4, 6, 8, 2 scroll one line step; keypad plus and minus zoom
    // only when m_bKeyZoom is set; other keys go to the base class.
    const bool bKeypad = pEvent->modifiers() & Qt::KeypadModifier;
    const int nKey = pEvent->key();
    const int nStepX = LineStep(Qt::Horizontal);
    const int nStepY = LineStep(Qt::Vertical);
    if (nKey == Qt::Key_Left || (bKeypad && nKey == Qt::Key_4))
        ScrollTo(m_ptScroll - QPoint(nStepX, 0));
    else if (nKey == Qt::Key_Right || (bKeypad && nKey == Qt::Key_6))
        ScrollTo(m_ptScroll + QPoint(nStepX, 0));
    else if (nKey == Qt::Key_Up || (bKeypad && nKey == Qt::Key_8))
        ScrollTo(m_ptScroll - QPoint(0, nStepY));
    else if (nKey == Qt::Key_Down || (bKeypad && nKey == Qt::Key_2))
        ScrollTo(m_ptScroll + QPoint(0, nStepY));
    else if (bKeypad && nKey == Qt::Key_Plus && m_bKeyZoom)
        ZoomIn();
    else if (bKeypad && nKey == Qt::Key_Minus && m_bKeyZoom)
        ZoomOut();
    else
        QAbstractScrollArea::keyPressEvent(pEvent);
}

void CxView::resizeEvent(QResizeEvent* pEvent) {
    QAbstractScrollArea::resizeEvent(pEvent);
    if (!m_bHasImage) return;
    // A new size changes the bars and the scroll limits, so both are worked out again.
    UpdateScrollBars();
    ScrollTo(m_ptScroll);
}

// Draws nothing; derived views paint their marks over the image here.
void CxView::DrawOverlay(QPainter&, const QRect&, double) {}

void CxView::PaintImage(QPainter& painter, const QRect& rcPaint) {
    // Where the zoomed image lies in client coordinates; only its intersection with the rectangle
    // to paint is sampled.
    const QRect rcImage(PlacementOffset() - m_ptScroll, m_sizeZoomed);
    const QRect rcArea = rcPaint & rcImage;
    if (rcArea.isEmpty()) return;
    // The buffer only grows and is reused across paints; only its top-left part the size of rcArea
    // is drawn.
    if (m_imgPaint.width() < rcArea.width() || m_imgPaint.height() < rcArea.height())
        m_imgPaint = QImage(std::max(rcArea.width(), m_imgPaint.width()),
                            std::max(rcArea.height(), m_imgPaint.height()), QImage::Format_RGB32);
    // Sampling starts at the zoomed point under the area's top-left, so a scrolled view samples
    // the matching part of the image.
    const QPoint ptZoomed = ClientToZoomed(rcArea.topLeft());
    SampleNearest(*m_pImage, m_dZoom, ptZoomed.x(), ptZoomed.y(), rcArea.width(), rcArea.height(),
                  m_imgPaint.bits(), size_t(m_imgPaint.bytesPerLine()));
    painter.drawImage(rcArea.topLeft(), m_imgPaint, QRect(QPoint(0, 0), rcArea.size()));
}

void CxView::paintEvent(QPaintEvent* pEvent) {
    QPainter painter(viewport());
    // Without an image the whole rectangle gets the background colour.
    if (!m_bHasImage) {
        painter.fillRect(pEvent->rect(), m_clrBackground);
        return;
    }
    for (const QRect& rc : pEvent->region())
        PaintImage(painter, rc);
    // The margins are the painted region minus the image's client rectangle.
    const QRegion margins = pEvent->region() - QRegion(QRect(PlacementOffset() - m_ptScroll, m_sizeZoomed));
    auto fillMargins = [&] {
        for (const QRect& rc : margins)
            painter.fillRect(rc, m_clrBackground);
    };
    // With m_bMarginsFirst the overlay is drawn over the margins; otherwise the margins are filled
    // last and hide any overlay outside the image.
    if (m_bMarginsFirst) fillMargins();
    DrawOverlay(painter, pEvent->rect(), m_dZoom);
    if (!m_bMarginsFirst) fillMargins();
    // The crop rectangle is drawn last, above image, overlay and margins.
    if (m_nCropState != 1) DrawCrop(painter);
}

void CxView::Print(QPrinter* pPrinter) {
    if (!m_bHasImage) return;
    QPainter painter(pPrinter);
    // A printer that could not start painting prints nothing.
    if (!painter.isActive()) return;
    const QRect rcPage = painter.viewport();
    const double dImageW = m_pImage->Width();
    const double dImageH = m_pImage->Height();
    // Fitted into the page keeping proportions; equal margins on the two free sides.
    QRect rcTarget;
    // The wider proportion decides: page 1000 x 1400 and image 3000 x 2000 take the second branch,
    // a height of 667 and a top margin of 366.
    if (rcPage.width() * dImageH > rcPage.height() * dImageW) {
        const int nWidth = int(std::lround(rcPage.height() * dImageW / dImageH));
        rcTarget =
            QRect(rcPage.left() + (rcPage.width() - nWidth) / 2, rcPage.top(), nWidth, rcPage.height());
    } else {
        const int nHeight = int(std::lround(rcPage.width() * dImageH / dImageW));
        rcTarget =
            QRect(rcPage.left(), rcPage.top() + (rcPage.height() - nHeight) / 2, rcPage.width(), nHeight);
    }
    // Sampled once at no more than the target's and the image's resolution, then stretched.
    const double dScale =
        std::min({1.0, double(rcTarget.width()) / dImageW, double(rcTarget.height()) / dImageH,
                  kMaxPrintSide / std::max(dImageW, dImageH)});
    // Continuing that example: dScale = min(1, 0.333, 0.3335, 1.365) = 0.333, a 1000 x 666
    // picture; the scale stays at or below 1, so no more pixels than the image has.
    const int nWidth = std::max(1, int(dImageW * dScale));
    const int nHeight = std::max(1, int(dImageH * dScale));
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    // A failed allocation prints nothing.
    if (picture.isNull()) return;
    SampleNearest(*m_pImage, dScale, 0, 0, nWidth, nHeight, picture.bits(), size_t(picture.bytesPerLine()));
    // No smoothing when stretching, so the printed pixels stay sharp as on screen.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rcTarget, picture);
}

void CxView::SetCropMode(bool bOn) {
    if (bOn == m_bCropMode) return;
    m_bCropMode = bOn;
    if (bOn) {
        // Crop and pan exclude each other; a finished rectangle's dialog shows again.
        SetPanMode(false);
        if (m_pCropDlg && m_bShowCropDialog && m_nCropState != 1) m_pCropDlg->show();
    } else {
        // The area is invalidated before ClearCrop, since InvalidateCrop needs the rectangle and
        // does nothing in state 1.
        InvalidateCrop();
        ClearCrop();
    }
}

void CxView::SetShowCropDialog(bool bOn) {
    if (bOn == m_bShowCropDialog) return;
    m_bShowCropDialog = bOn;
    if (!m_pCropDlg) return;
    // The dialog shows only in crop mode with a rectangle; switching it off hides it at once.
    if (bOn && m_bCropMode && m_nCropState != 1)
        m_pCropDlg->show();
    else if (!bOn)
        m_pCropDlg->hide();
}

void CxView::ClearCrop() {
    // Resets to state 1 and hides the dialog but repaints nothing: callers invalidate the old area
    // first.
    m_timerCropScroll.stop();
    m_nCropState = 1;
    m_ptCrop1z = m_ptCrop2z = m_ptCrop1 = m_ptCrop2 = m_ptCropAnchorZ = m_ptCropAnchor = QPoint();
    m_rcCropZ = m_rcCrop = QRect();
    m_nCropHit = 0;
    if (m_pCropDlg) m_pCropDlg->hide();
}

void CxView::CancelCrop() {
    // Erases the drawn rectangle, forgets it and lets the cursor shape match the tools again.
    if (m_nCropState != 1) InvalidateCrop();
    ClearCrop();
    RefreshCursor();
}

QPoint CxView::CropZoomedToImage(QPoint ptZoomed) const {
    // At zoom 1 or more the zoomed position is divided and truncated; below 1 it is scaled end to
    // end so the last zoomed pixel reaches the last image pixel: an image 1000 wide at zoom 0.25
    // (250 zoomed) maps z = 249 to 999, where division would give 996.
    auto axis = [this](int z, int nZoomedSize, uint32_t nImageSize) {
        long v;
        if (m_dZoom >= 1)
            v = long(z / m_dZoom);
        else
            v = nZoomedSize > 1 ? std::lround(double(z) / (nZoomedSize - 1) * (nImageSize - 1)) : 0;
        return int(std::clamp(v, 0L, long(nImageSize) - 1));
    };
    return QPoint(axis(ptZoomed.x(), m_sizeZoomed.width(), m_pImage->Width()),
                  axis(ptZoomed.y(), m_sizeZoomed.height(), m_pImage->Height()));
}

QRect CxView::CropImageToZoomed(const QRect& rcImage) const {
    QPoint ptTopLeft = ImageToZoomed(rcImage.topLeft());
    QPoint ptBottomRight = ImageToZoomed(rcImage.bottomRight());
    // Above zoom 1 the corners snap outward to whole magnified pixels: at zoom 3 pixels 2..4 map
    // to centres 7 and 13, then to 6 and 14, covering all nine zoomed columns.
    if (m_dZoom > 1) {
        // Whole magnified pixels.
        const int l = int(m_dZoom);
        ptTopLeft = QPoint(ptTopLeft.x() / l * l, ptTopLeft.y() / l * l);
        ptBottomRight = QPoint(ptBottomRight.x() / l * l + l - 1, ptBottomRight.y() / l * l + l - 1);
    }
    return QRect(ptTopLeft, ptBottomRight);
}

QRect CxView::CropRectDrawn() const {
    // At zoom 1 or less the zoomed rectangle is drawn as dragged; above 1 it is rebuilt from the
    // image rectangle on whole magnified pixels.
    return m_dZoom <= 1 ? m_rcCropZ : CropImageToZoomed(m_rcCrop);
}

int CxView::CropHitTest(QPoint z) const {
    // Codes: 1 top-left, 2 top, 3 top-right, 4 left, 5 right, 6 bottom-left, 7 bottom, 8
    // bottom-right, 9 inside, 0 elsewhere or no rectangle.
    if (m_nCropState == 1) return 0;
    const QRect r = CropRectDrawn();
    // A point counts as near an edge from 3 before it to 4 after it, covering the 7 x 7 handle
    // squares.
    auto near = [](int v, int nEdge) { return v >= nEdge - kHandle && v <= nEdge + kHandle + 1; };
    auto within = [](int v, int nLow, int nHigh) { return v >= nLow - kHandle && v <= nHigh + kHandle + 1; };
    const bool bLeft = near(z.x(), r.left()), bRight = near(z.x(), r.right());
    const bool bTop = near(z.y(), r.top()), bBottom = near(z.y(), r.bottom());
    // Corners are tested before edges, so where two edges meet the corner wins.
    if (bLeft && bTop) return 1;
    if (bRight && bTop) return 3;
    if (bLeft && bBottom) return 6;
    if (bRight && bBottom) return 8;
    const bool bInX = within(z.x(), r.left(), r.right()), bInY = within(z.y(), r.top(), r.bottom());
    if (bTop && bInX) return 2;
    if (bBottom && bInX) return 7;
    if (bLeft && bInY) return 4;
    if (bRight && bInY) return 5;
    return r.contains(z) ? 9 : 0;
}

Qt::CursorShape CxView::CropCursor(int nHit) {
    static constexpr Qt::CursorShape kCursors[10] = {
        Qt::ArrowCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
        Qt::SizeHorCursor, Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeAllCursor};
    // Indexed by the hit code; diagonal cursors follow the corner's slant, and any code outside
    // 0..9 is clamped.
    return kCursors[std::clamp(nHit, 0, 9)];
}

void CxView::SetCropCorner2(QPoint ptZoomed) {
    m_ptCrop2z = ptZoomed;
    // The image corner is derived from the zoomed one with the crop mapping, clamped inside the
    // image.
    m_ptCrop2 = CropZoomedToImage(ptZoomed);
}

void CxView::NormaliseCrop() {
    auto sorted = [](QPoint a, QPoint b) {
        return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                     QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    };
    // Sorted corners give a valid rectangle for a drag in any direction: corners (50, 40) and (10,
    // 70) give (10, 40)-(50, 70).
    m_rcCropZ = sorted(m_ptCrop1z, m_ptCrop2z);
    m_rcCrop = sorted(m_ptCrop1, m_ptCrop2);
}

void CxView::InvalidateCrop() {
    if (m_nCropState == 1 || !m_bHasImage) return;
    const QRect r = CropRectDrawn().translated(PlacementOffset() - m_ptScroll);
    // Repaints only a band of kHandle + 2 pixels either side of the outline and a square at the
    // centre for the cross, not the inside.
    const int m = kHandle + 2;
    QRegion region = QRegion(r.adjusted(-m, -m, m, m)) - QRegion(r.adjusted(m, m, -m, -m));
    region += QRect(r.center() - QPoint(m, m), QSize(2 * m + 1, 2 * m + 1));
    viewport()->update(region);
}

void CxView::DrawCrop(QPainter& painter) const {
    const QRect r = CropRectDrawn().translated(PlacementOffset() - m_ptScroll);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A dashed line on black stays visible on any picture.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::black);
    painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
    // The vertical lines already drew the corner pixels, so the horizontal ones start one in; a
    // rectangle 2 pixels wide or less needs none.
    if (r.width() > 2) {
        painter.drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
        painter.drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    }
    painter.setBackgroundMode(Qt::TransparentMode);
    for (const QPoint& pt : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
        // Each handle is a 7 x 7 black square with a 5 x 5 white one inside, centred on the
        // corner.
        painter.fillRect(QRect(pt - QPoint(kHandle, kHandle), QSize(7, 7)), Qt::black);
        painter.fillRect(QRect(pt - QPoint(kHandle - 1, kHandle - 1), QSize(5, 5)), Qt::white);
    }
    if (m_bCropCross) {
        // The cross spans 8 pixels each way through the integer centre.
        const QPoint c((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(c.x() - kHandle, c.y(), c.x() + kHandle + 1, c.y());
        painter.drawLine(c.x(), c.y() - kHandle, c.x(), c.y() + kHandle + 1);
    }
    painter.restore();
}

void CxView::ShowCropDialogNear(QPoint ptClient) {
    if (!m_pCropDlg) return;
    // The dialog gets the current image rectangle before it is moved next to the cursor.
    m_pCropDlg->SetRectFromView(m_rcCrop);
    const QRect rcView(viewport()->mapToGlobal(QPoint(0, 0)), viewport()->size());
    // Without a known screen a 1024 x 768 screen is assumed for placing the dialog.
    const QSize sizeScreen = screen() ? screen()->geometry().size() : QSize(1024, 768);
    m_pCropDlg->move(CSelRectDlg::Placement(rcView, viewport()->mapToGlobal(ptClient),
                                            m_pCropDlg->frameGeometry().size(), sizeScreen));
    if (m_bShowCropDialog) m_pCropDlg->show();
}

void CxView::CropPress(QPoint ptClient) {
    const QPoint z = ClientToZoomed(ptClient);
    // A press in the margin is pulled onto the nearest edge pixel, while the hit test below uses
    // the unclamped point.
    const QPoint zc(std::clamp(z.x(), 0, m_sizeZoomed.width() - 1),
                    std::clamp(z.y(), 0, m_sizeZoomed.height() - 1));
    // From no rectangle a press makes a one-point rectangle in state 2; it becomes a drag at the
    // first move.
    if (m_nCropState == 1) {
        m_ptCrop1z = m_ptCrop2z = zc;
        m_ptCrop1 = m_ptCrop2 = CropZoomedToImage(zc);
        m_nCropState = 2;
    } else if (m_nCropState == 4) {
        m_nCropHit = CropHitTest(z);
        // A press outside a finished rectangle only remembers the anchor; the old rectangle stays
        // until the mouse moves (state 6).
        if (m_nCropHit == 0) {
            m_ptCropAnchorZ = zc;
            m_ptCropAnchor = CropZoomedToImage(zc);
            m_nCropState = 6;
        } else {
            const QRect rz = CropRectDrawn();
            const QRect ri = m_rcCrop;
            // The grabbed corner moves, the opposite one stays.
            switch (m_nCropHit) {
            // Corner 2 is the one that moves; for the top and left edges it is the top-left, and
            // CropMove then changes only its y or x, so the other extent stays.
            case 1:
            case 2:
            case 4:
                m_ptCrop1z = rz.bottomRight(), m_ptCrop1 = ri.bottomRight();
                m_ptCrop2z = rz.topLeft(), m_ptCrop2 = ri.topLeft();
                break;
            case 3:
                m_ptCrop1z = rz.bottomLeft(), m_ptCrop1 = ri.bottomLeft();
                m_ptCrop2z = rz.topRight(), m_ptCrop2 = ri.topRight();
                break;
            case 6:
                m_ptCrop1z = rz.topRight(), m_ptCrop1 = ri.topRight();
                m_ptCrop2z = rz.bottomLeft(), m_ptCrop2 = ri.bottomLeft();
                break;
            // Bottom-right, bottom and right edges and the inside keep the top-left as the fixed
            // corner.
            default:
                m_ptCrop1z = rz.topLeft(), m_ptCrop1 = ri.topLeft();
                m_ptCrop2z = rz.bottomRight(), m_ptCrop2 = ri.bottomRight();
                break;
            }
            // The size as a difference of corners is kept while the whole rectangle moves;
            // m_ptCropLast is where the next move's delta starts.
            m_sizeCrop = QSize(ri.right() - ri.left(), ri.bottom() - ri.top());
            m_ptCropLast = zc;
            m_nCropState = 5;
        }
    } else {
        // A press during a drag step changes nothing and does not restart the timer.
        return;
    }
    // Auto-scroll runs while the button is held; CropRelease stops it.
    m_timerCropScroll.start();
}

void CxView::CropMove(QPoint ptClient) {
    const QPoint z = ClientToZoomed(ptClient);
    const QPoint zc(std::clamp(z.x(), 0, m_sizeZoomed.width() - 1),
                    std::clamp(z.y(), 0, m_sizeZoomed.height() - 1));
    // Falling diagonal when the moving corner is right-and-below or left-and-above the fixed one.
    auto directionCursor = [this] {
        const bool bFalling = (m_ptCrop2z.x() >= m_ptCrop1z.x()) == (m_ptCrop2z.y() >= m_ptCrop1z.y());
        viewport()->setCursor(bFalling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    };
    // A drag that ends here leaves a finished rectangle with its dialog.
    auto finishDrag = [&] {
        SetCropCorner2(zc);
        NormaliseCrop();
        m_nCropState = 3;
        InvalidateCrop();
        ShowCropDialogNear(ptClient);
    };
    switch (m_nCropState) {
    // The first move after a press turns it into a drag with its dialog.
    case 2:
        finishDrag();
        return;
    case 3:
        InvalidateCrop();
        SetCropCorner2(zc);
        directionCursor();
        break;
    case 4:
        viewport()->setCursor(CropCursor(CropHitTest(z)));
        return;
    case 5:
        InvalidateCrop();
        // Edges move one coordinate only, so the rectangle keeps its other extent.
        if (m_nCropHit == 2 || m_nCropHit == 7) {
            m_ptCrop2z.setY(zc.y());
            m_ptCrop2.setY(CropZoomedToImage(zc).y());
        } else if (m_nCropHit == 4 || m_nCropHit == 5) {
            m_ptCrop2z.setX(zc.x());
            m_ptCrop2.setX(CropZoomedToImage(zc).x());
        } else if (m_nCropHit == 9) {
            const QPoint delta = zc - m_ptCropLast;
            m_ptCropLast = zc;
            m_ptCrop1z += delta;
            m_ptCrop2z += delta;
            // At zoom 1 or less the image corners move by the zoomed delta over the zoom, rounded:
            // at zoom 0.5 a move of 3 zoomed pixels moves 6 image pixels.
            if (m_dZoom <= 1) {
                const QPoint d(int(std::lround(delta.x() / m_dZoom)), int(std::lround(delta.y() / m_dZoom)));
                m_ptCrop1 += d;
                m_ptCrop2 += d;
            } else {
                // Above 1, corner 1 comes from its zoomed position and corner 2 follows at the
                // stored size, so the size does not drift.
                m_ptCrop1 = CropZoomedToImage(m_ptCrop1z);
                m_ptCrop2 = m_ptCrop1 + QPoint(m_sizeCrop.width(), m_sizeCrop.height());
            }
            // Back inside the image, keeping the size.
            const int nW = int(m_pImage->Width()), nH = int(m_pImage->Height());
            const QPoint ptLow(std::min(m_ptCrop1.x(), m_ptCrop2.x()),
                               std::min(m_ptCrop1.y(), m_ptCrop2.y()));
            const QPoint ptHigh(std::max(m_ptCrop1.x(), m_ptCrop2.x()),
                                std::max(m_ptCrop1.y(), m_ptCrop2.y()));
            // With width 100, a rectangle at x 90..109 gets a shift of 99 - 109 = -10 and lands at
            // 80..99; the zoomed corners are then rebuilt from the image ones.
            const QPoint shift(ptLow.x() < 0         ? -ptLow.x()
                               : ptHigh.x() > nW - 1 ? nW - 1 - ptHigh.x()
                                                     : 0,
                               ptLow.y() < 0         ? -ptLow.y()
                               : ptHigh.y() > nH - 1 ? nH - 1 - ptHigh.y()
                                                     : 0);
            if (!shift.isNull()) {
                m_ptCrop1 += shift;
                m_ptCrop2 += shift;
                m_ptCrop1z = ImageToZoomed(m_ptCrop1);
                m_ptCrop2z = ImageToZoomed(m_ptCrop2);
            }
        } else {
            // Corners follow the cursor with both coordinates.
            SetCropCorner2(zc);
        }
        // Edge and move drags keep their fixed cursor; corner drags show the diagonal of the
        // current direction.
        if (m_nCropHit == 9 || m_nCropHit == 2 || m_nCropHit == 7 || m_nCropHit == 4 || m_nCropHit == 5)
            viewport()->setCursor(CropCursor(m_nCropHit));
        else
            directionCursor();
        break;
    case 6:
        InvalidateCrop();
        // The first move after pressing outside a rectangle starts a new one at the press point.
        m_ptCrop1z = m_ptCropAnchorZ;
        m_ptCrop1 = m_ptCropAnchor;
        finishDrag();
        return;
    default:
        return;
    }
    // Invalidating before the change and again here erases the old outline and draws the new; the
    // dialog shows the rectangle as it now is.
    NormaliseCrop();
    InvalidateCrop();
    if (m_pCropDlg) m_pCropDlg->SetRectFromView(m_rcCrop);
}

void CxView::CropRelease() {
    m_timerCropScroll.stop();
    if (m_nCropState == 2) {
        ClearCrop(); // a click makes no rectangle
        return;
    }
    // Drag states 3, 5 and 6 end in the finished state 4 and cropCompleted is emitted; a release
    // from 6 with no move keeps the old rectangle.
    if (m_nCropState == 3 || m_nCropState == 5 || m_nCropState == 6) m_nCropState = 4;
    if (m_nCropState == 4) emit cropCompleted(this);
}

void CxView::CropAutoScroll() {
    // Runs only during a press or drag of the crop tool.
    if (m_nCropState != 2 && m_nCropState != 3 && m_nCropState != 5 && m_nCropState != 6) return;
    const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
    QRect rcDesktop = screen() ? screen()->geometry() : QRect();
    rcDesktop.moveTopLeft(viewport()->mapFromGlobal(rcDesktop.topLeft()));
    // v is the viewport's part on the desktop, one pixel in, so scrolling starts on the last two
    // pixels inside an edge and speeds up beyond it: a cursor 10 pixels past v gives a step of 15.
    const QRect v = (viewport()->rect() & rcDesktop).adjusted(1, 1, -1, -1);
    // Beyond an edge that is also the desktop's, the cursor cannot go further: full speed.
    auto distance = [](int d, bool bOnDesktopEdge) { return bOnDesktopEdge && d == 0 ? 9999 : d; };
    auto step = [](int d) { return d >= 0 ? CropScrollStep(d) : 0; };
    const int nRight = step(distance(p.x() - v.right(), p.x() == rcDesktop.right()));
    const int nLeft = step(distance(v.left() - p.x(), p.x() == rcDesktop.left()));
    const int nTop = step(distance(v.top() - p.y(), p.y() == rcDesktop.top()));
    const int nBottom = step(distance(p.y() - v.bottom(), p.y() == rcDesktop.bottom()));
    // Opposite edges cancel; the step is the scroll direction, right and down positive.
    const QPoint ptStep(nRight - nLeft, nBottom - nTop);
    if (ptStep.isNull()) return;
    const QPoint ptOld = m_ptScroll;
    // Recentring on the centre plus the step scrolls by the step, clamped at the image's edges.
    CenterOn(ClientToZoomed(viewport()->rect().center() + ptStep));
    // When the view did scroll, a dragged corner or rectangle follows the newly shown content
    // through CropMove at the same client point.
    if (m_ptScroll != ptOld && (m_nCropState == 3 || m_nCropState == 5)) CropMove(p);
}

void CxView::SetCropRectFromDialog(int x1, int y1, int x2, int y2) {
    // Only in crop mode with an image shown.
    if (!m_bCropMode || !m_bHasImage) return;
    const bool bNew = m_nCropState == 1;
    // A dialog value without a rectangle creates one straight in the finished state and announces
    // it; an existing one is erased first.
    if (bNew)
        m_nCropState = 4;
    else
        InvalidateCrop();
    m_ptCrop1 = QPoint(x1, y1);
    m_ptCrop2 = QPoint(x2, y2);
    m_rcCrop = QRect(m_ptCrop1, m_ptCrop2);
    // The zoomed corners come from the image rectangle, snapped to whole magnified pixels above
    // zoom 1.
    m_rcCropZ = CropImageToZoomed(m_rcCrop);
    m_ptCrop1z = m_rcCropZ.topLeft();
    m_ptCrop2z = m_rcCropZ.bottomRight();
    InvalidateCrop();
    if (bNew) emit cropCompleted(this);
}
