/*
 * Builds the Resample dialog's controls and keeps them consistent. The factor and pixel radio
 * buttons enable only their own inputs, and while the aspect ratio is kept, an edit of either
 * pixel box recomputes the other from the ratio fixed at construction. After the dialog closes,
 * the getters read the controls and ResultSize turns them into the target size. ChooseResample
 * maps a list entry to a resize kind.
 */
#include "ResampleDlg.h"

#include "RasterImage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

CResampleChoice ChooseResample(int nMethod, QSize sizeFrom, QSize sizeTo) {
    switch (nMethod) {
    case 0:
        return {CResampleChoice::NEAREST_FAST, 0};
    case 1:
        if (sizeTo.width() < sizeFrom.width() && sizeTo.height() < sizeFrom.height())
            return {CResampleChoice::SHRINK_FAST, 0};
        return {CResampleChoice::FILTERED, RESAMPLE_BILINEAR};
    case 2:
        return {CResampleChoice::FILTERED, RESAMPLE_BICUBIC};
    case 3:
        return {CResampleChoice::FILTERED, RESAMPLE_BICUBIC2};
    case 4:
        return {CResampleChoice::FILTERED, RESAMPLE_BSPLINE};
    default:
        return {CResampleChoice::FILTERED, RESAMPLE_LANCZOS};
    }
}

// The smaller of the two side ratios is cut to a whole number before the multiplication: 3000 x
// 2000 gives min(10, 15) = 10, so 1000 %. A side above 30000 gives 0, which the constructor raises
// to 1.
int CResampleDlg::MaxFactor(int nWidth, int nHeight) {
    return int(std::min(double(m_nMaxSide) / nWidth, double(m_nMaxSide) / nHeight)) * 100;
}

// Sides below 1 are raised to 1 before the ratio is taken, so m_dRatio and MaxFactor never divide
// by zero.
CResampleDlg::CResampleDlg(int nWidth, int nHeight, int nMode, bool bKeepRatio, int nMethod, QWidget* pParent)
    : QDialog(pParent), m_nWidth(std::max(1, nWidth)), m_nHeight(std::max(1, nHeight)),
      m_dRatio(double(m_nWidth) / m_nHeight) {
    setWindowTitle(QStringLiteral("Resample"));
    // Each control's object name is its control id in decimal, so the control can be found by that
    // name.
    auto named = [](QWidget* pWidget, int nId) {
        pWidget->setObjectName(QString::number(nId));
        return pWidget;
    };
    auto* pLayout = new QGridLayout(this);
    m_pFactorMode = new QRadioButton(QStringLiteral("Size factor (%)"), this);
    m_pPixelMode = new QRadioButton(QStringLiteral("Pixel Width x Height"), this);
    named(m_pFactorMode, IDC_MODE_FACTOR);
    named(m_pPixelMode, IDC_MODE_PIXELS);
    m_pFactor = new QSpinBox(this);
    named(m_pFactor, IDC_FACTOR);
    m_pFactor->setRange(1, std::max(1, MaxFactor(m_nWidth, m_nHeight)));
    m_pFactor->setValue(100);
    m_pNewWidth = new QSpinBox(this);
    m_pNewHeight = new QSpinBox(this);
    named(m_pNewWidth, IDC_WIDTH);
    named(m_pNewHeight, IDC_HEIGHT);
    for (QSpinBox* pEdit : {m_pNewWidth, m_pNewHeight})
        pEdit->setRange(1, m_nMaxSide);
    m_pNewWidth->setValue(nWidth);
    m_pNewHeight->setValue(nHeight);
    m_pKeepRatio = new QCheckBox(QStringLiteral("Maintain original aspect ratio"), this);
    named(m_pKeepRatio, IDC_KEEP_RATIO);
    m_pKeepRatio->setChecked(bKeepRatio);
    m_pMethod = new QComboBox(this);
    named(m_pMethod, IDC_METHOD);
    m_pMethod->addItems({QStringLiteral("Nearest neighbour"), QStringLiteral("Bilinear 2 (pixel center)"),
                         QStringLiteral("Bicubic (hard)"), QStringLiteral("Bicubic 2 (soft)"),
                         QStringLiteral("BSpline (blur)"), QStringLiteral("Lanzcos (sharp)")});
    // An out-of-range method selects the nearest end of the list.
    m_pMethod->setCurrentIndex(std::clamp(nMethod, 0, 5));
    (nMode == 1 ? m_pPixelMode : m_pFactorMode)->setChecked(true);

    pLayout->addWidget(m_pFactorMode, 0, 0, 1, 4);
    pLayout->addWidget(m_pFactor, 1, 1);
    pLayout->addWidget(new QLabel(QStringLiteral("%"), this), 1, 2);
    pLayout->addWidget(m_pPixelMode, 2, 0, 1, 4);
    pLayout->addWidget(m_pNewWidth, 3, 1);
    pLayout->addWidget(new QLabel(QStringLiteral("x"), this), 3, 2);
    pLayout->addWidget(m_pNewHeight, 3, 3);
    pLayout->addWidget(m_pKeepRatio, 4, 1, 1, 3);
    pLayout->addWidget(new QLabel(QStringLiteral("Interpolation:"), this), 5, 0);
    pLayout->addWidget(m_pMethod, 5, 1, 1, 3);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    pLayout->addWidget(pButtons, 6, 0, 1, 4);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Only the factor button is watched: the two radio buttons share a parent and are
    // auto-exclusive, so checking either one toggles this one.
    connect(m_pFactorMode, &QRadioButton::toggled, this, &CResampleDlg::UpdateEnabled);
    connect(m_pNewWidth, &QSpinBox::valueChanged, this, &CResampleDlg::OnWidthEdited);
    connect(m_pNewHeight, &QSpinBox::valueChanged, this, &CResampleDlg::OnHeightEdited);
    // Ticking the box snaps the height to the current width; unticking returns at once inside
    // OnWidthEdited.
    connect(m_pKeepRatio, &QCheckBox::toggled, this, &CResampleDlg::OnWidthEdited);
    UpdateEnabled();
}

void CResampleDlg::UpdateEnabled() {
    const bool bFactor = m_pFactorMode->isChecked();
    m_pFactor->setEnabled(bFactor);
    m_pNewWidth->setEnabled(!bFactor);
    m_pNewHeight->setEnabled(!bFactor);
    m_pKeepRatio->setEnabled(!bFactor);
}

void CResampleDlg::OnWidthEdited() {
    if (!m_pKeepRatio->isChecked()) return;
    // The blocker keeps the height's own valueChanged from running OnHeightEdited, which would
    // recompute the width from the rounded height and could move it. With 4000 x 3000 (ratio
    // 1.333), width 1001 gives 750.75 + 0.5, so 751; a result above 30000 is clamped by the spin
    // box's range.
    const QSignalBlocker block(m_pNewHeight);
    m_pNewHeight->setValue(int(m_pNewWidth->value() / m_dRatio + 0.5));
}

void CResampleDlg::OnHeightEdited() {
    if (!m_pKeepRatio->isChecked()) return;
    const QSignalBlocker block(m_pNewWidth);
    m_pNewWidth->setValue(int(m_pNewHeight->value() * m_dRatio + 0.5));
}

int CResampleDlg::Mode() const {
    return m_pPixelMode->isChecked() ? 1 : 0;
}

int CResampleDlg::Factor() const {
    return m_pFactor->value();
}

bool CResampleDlg::KeepRatio() const {
    return m_pKeepRatio->isChecked();
}

int CResampleDlg::Method() const {
    return m_pMethod->currentIndex();
}

QSize CResampleDlg::ResultSize() const {
    if (Mode() == 1) return QSize(m_pNewWidth->value(), m_pNewHeight->value());
    // Never below one pixel: a tiny image at a small factor would otherwise round to nothing.
    return QSize(std::max(1L, std::lround(double(m_nWidth) * Factor() / 100)),
                 std::max(1L, std::lround(double(m_nHeight) * Factor() / 100)));
}
