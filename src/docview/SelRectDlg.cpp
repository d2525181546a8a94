/*
 * Keeps the crop rectangle as six integers (the inclusive corners plus width and height) and
 * mirrors them into spin boxes and corner labels, which are found by object name. SetRectFromView
 * loads the numbers from the view and writes the controls with their signals blocked. A user edit
 * goes through OnEdit, which clamps the changed value, recomputes what depends on it, rewrites
 * every control and hands the rectangle to the view. Placement is a pure helper for positioning
 * the dialog, and closing only asks the view to stop showing it.
 */
#include "SelRectDlg.h"

#include "XView.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

namespace {

QString CornerText(int x, int y) {
    return QStringLiteral("(%1, %2)").arg(x).arg(y);
}

} // namespace

CSelRectDlg::CSelRectDlg(CxView* pView) : QDialog(pView, Qt::Tool), m_pView(pView) {
    setWindowTitle(QStringLiteral("Crop Rectangle"));
    setAttribute(Qt::WA_ShowWithoutActivating); // the view keeps the focus while dragging
    auto* pLayout = new QGridLayout(this);
    // Each control's object name is its id, which is how Edit and CornerLabel find it later; the
    // spin range is wide, and the image limits are applied in OnEdit.
    auto addEdit = [&](int nId, const char* pszLabel, int nRow, int nColumn) {
        auto* pEdit = new QSpinBox(this);
        pEdit->setObjectName(QString::number(nId));
        pEdit->setRange(0, m_nMaxValue);
        pLayout->addWidget(new QLabel(QString::fromLatin1(pszLabel), this), nRow, nColumn);
        pLayout->addWidget(pEdit, nRow, nColumn + 1);
        // The lambda captures the id, so one slot serves all six numbers.
        connect(pEdit, &QSpinBox::valueChanged, this, [this, nId](int nValue) { OnEdit(nId, nValue); });
    };
    auto addCorner = [&](int nId, int nRow, int nColumn, Qt::Alignment align) {
        auto* pLabel = new QLabel(CornerText(0, 0), this);
        pLabel->setObjectName(QString::number(nId));
        pLabel->setAlignment(align);
        pLayout->addWidget(pLabel, nRow, nColumn, 1, 2);
    };
    addCorner(IDC_TOP_LEFT, 0, 0, Qt::AlignLeft);
    addCorner(IDC_TOP_RIGHT, 0, 2, Qt::AlignRight);
    addEdit(IDC_TOP, "Top:", 1, 0);
    addEdit(IDC_LEFT, "Left:", 2, 0);
    addEdit(IDC_RIGHT, "Right:", 2, 2);
    addEdit(IDC_BOTTOM, "Bottom:", 3, 0);
    addEdit(IDC_WIDTH, "Width:", 4, 0);
    addEdit(IDC_HEIGHT, "Height:", 4, 2);
    addCorner(IDC_BOTTOM_LEFT, 5, 0, Qt::AlignLeft);
    addCorner(IDC_BOTTOM_RIGHT, 5, 2, Qt::AlignRight);
    adjustSize();
    hide();
}

QSpinBox* CSelRectDlg::Edit(int nId) const {
    return findChild<QSpinBox*>(QString::number(nId));
}

QLabel* CSelRectDlg::CornerLabel(int nId) const {
    return findChild<QLabel*>(QString::number(nId));
}

void CSelRectDlg::SetLimits(int nWidth, int nHeight) {
    m_nLimitW = nWidth;
    m_nLimitH = nHeight;
}

void CSelRectDlg::SetRectFromView(const QRect& rcImage) {
    m_x1 = rcImage.left();
    m_y1 = rcImage.top();
    m_x2 = rcImage.right();
    m_y2 = rcImage.bottom();
    // Edges are inclusive: left 10 and right 19 give a width of 10.
    m_nWidth = m_x2 - m_x1 + 1;
    m_nHeight = m_y2 - m_y1 + 1;
    WriteBack();
}

void CSelRectDlg::WriteBack() {
    const std::pair<int, int> values[] = {{IDC_TOP, m_y1},  {IDC_RIGHT, m_x2},     {IDC_BOTTOM, m_y2},
                                          {IDC_LEFT, m_x1}, {IDC_WIDTH, m_nWidth}, {IDC_HEIGHT, m_nHeight}};
    for (const auto& [nId, nValue] : values) {
        QSpinBox* pEdit = Edit(nId);
        // Written without change events, so an edit never loops back into itself.
        const QSignalBlocker block(pEdit);
        if (pEdit->value() != nValue) pEdit->setValue(nValue);
    }
    CornerLabel(IDC_TOP_LEFT)->setText(CornerText(m_x1, m_y1));
    CornerLabel(IDC_TOP_RIGHT)->setText(CornerText(m_x2, m_y1));
    CornerLabel(IDC_BOTTOM_LEFT)->setText(CornerText(m_x1, m_y2));
    CornerLabel(IDC_BOTTOM_RIGHT)->setText(CornerText(m_x2, m_y2));
}

void CSelRectDlg::OnEdit(int nId, int v) {
    switch (nId) {
    case IDC_TOP:
        if (v == m_y1) return;
        // Top stays between 0 and the bottom edge, so the height never drops below 1.
        m_y1 = std::clamp(v, 0, m_y2);
        m_nHeight = m_y2 - m_y1 + 1;
        break;
    case IDC_RIGHT:
        if (v == m_x2) return;
        // The upper bound is raised to m_x1 when the limit is smaller (0 without an image), which
        // keeps std::clamp's low bound at or below its high bound.
        m_x2 = std::clamp(v, m_x1, std::max(m_x1, m_nLimitW - 1));
        m_nWidth = m_x2 - m_x1 + 1;
        break;
    case IDC_BOTTOM:
        if (v == m_y2) return;
        m_y2 = std::clamp(v, m_y1, std::max(m_y1, m_nLimitH - 1));
        m_nHeight = m_y2 - m_y1 + 1;
        break;
    case IDC_LEFT:
        if (v == m_x1) return;
        m_x1 = std::clamp(v, 0, m_x2);
        m_nWidth = m_x2 - m_x1 + 1;
        break;
    case IDC_WIDTH:
        if (v == m_nWidth) return;
        // A new width keeps the left edge unless the right edge would leave the image; then the
        // rectangle slides left. With limit 100, left 80 and width 30, right becomes 99 and left
        // 70.
        m_nWidth = std::clamp(v, 1, std::max(1, m_nLimitW));
        m_x2 = std::min(m_x1 + m_nWidth - 1, m_nLimitW - 1);
        m_x1 = m_x2 + 1 - m_nWidth;
        break;
    case IDC_HEIGHT:
        if (v == m_nHeight) return;
        m_nHeight = std::clamp(v, 1, std::max(1, m_nLimitH));
        m_y2 = std::min(m_y1 + m_nHeight - 1, m_nLimitH - 1);
        m_y1 = m_y2 + 1 - m_nHeight;
        break;
    default:
        return;
    }
    // Rewriting all controls also puts a clamped value back into the box the user typed in.
    WriteBack();
    m_pView->SetCropRectFromDialog(m_x1, m_y1, m_x2, m_y2);
}

QPoint CSelRectDlg::Placement(const QRect& rcView, QPoint ptPress, QSize sizeDialog, QSize sizeScreen) {
    // Window rectangles here have exclusive right and bottom edges.
    const int nRight = rcView.x() + rcView.width();
    const int nBottom = rcView.y() + rcView.height();
    // Vertically, the dialog goes 30 pixels above the view's bottom when that fits, otherwise 20
    // pixels above the screen's bottom.
    const int y = nBottom < sizeScreen.height() - sizeDialog.height() - 30
                      ? nBottom - 30
                      : sizeScreen.height() - sizeDialog.height() - 20;
    int x;
    // Horizontally the choices are tried in order: right of the view, then at the view's left edge
    // when the press lies far enough right of it, then left of the view, then against the screen's
    // right edge. With screen 1920, dialog 300, view 100..1700 and a press at x 800, the result is
    // x 100.
    if (nRight < sizeScreen.width() - sizeDialog.width() - 20)
        x = nRight + 20;
    else if (rcView.left() + sizeDialog.width() + 20 < ptPress.x())
        x = rcView.left();
    else if (sizeDialog.width() + 20 < rcView.left())
        x = rcView.left() - sizeDialog.width();
    else
        x = sizeScreen.width() - sizeDialog.width() - 20;
    return QPoint(x, y);
}

void CSelRectDlg::closeEvent(QCloseEvent* pEvent) {
    // The close is ignored so the dialog object survives; the view's own setting decides whether
    // it is shown.
    pEvent->ignore();
    m_pView->SetShowCropDialog(false);
}
