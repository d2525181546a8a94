/*
 * Builds the modal option dialogs for saving GIF, JPEG, PNG and TIFF files from shared helpers.
 * These are a radio group whose button ids are the stored option values, an OK/Cancel button box,
 * and quality controls for the two formats that compress with JPEG. Each dialog copies the
 * settings into its widgets when it is built. Its accept override writes them back only after
 * validation passes, so a refused OK keeps the dialog open and the settings unchanged.
 * RunFormatOptionsDialog picks the dialog by format and reports whether the user confirmed.
 */
#include "FormatOptionsDlg.h"

#include "Options.h"
#include "RasterImage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The quality each preset index sets, from Low to Maximum, on the stored 0..12 scale.
constexpr int g_presetQuality[] = {4, 7, 9, 10};

// A group box of exclusive radio buttons with ids 0, 1, ... in order, `nChecked` checked.
QGroupBox* AddRadioGroup(QVBoxLayout* pLayout, const QString& strTitle, const QStringList& texts,
                         int nChecked, QButtonGroup*& pGroup) {
    auto* pBox = new QGroupBox(strTitle);
    auto* pBoxLayout = new QVBoxLayout(pBox);
    // The button group is parented to the box, so it is deleted with the radios; the radios join
    // the box through its layout.
    pGroup = new QButtonGroup(pBox);
    for (int i = 0; i < texts.size(); ++i) {
        auto* pRadio = new QRadioButton(texts[i]);
        pGroup->addButton(pRadio, i);
        pBoxLayout->addWidget(pRadio);
    }
    // A stored value with no button of that id, negative or too large, leaves nothing checked.
    // checkedId() then gives -1, which the accept overrides raise to 0.
    if (QAbstractButton* pButton = pGroup->button(nChecked)) pButton->setChecked(true);
    pLayout->addWidget(pBox);
    return pBox;
}

void AddButtons(QDialog* pDialog, QVBoxLayout* pLayout) {
    // OK runs the dialog's accept override; Cancel runs reject, which writes nothing.
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(pButtons, &QDialogButtonBox::accepted, pDialog, &QDialog::accept);
    QObject::connect(pButtons, &QDialogButtonBox::rejected, pDialog, &QDialog::reject);
    pLayout->addWidget(pButtons);
}

} // namespace

// 0..4 is Low, 5..7 Medium, 8..9 High, and 10 and above Maximum, with negatives counting as Low.
// Each preset's own quality maps back to it: Medium sets 7, and 7 shows Medium.
int QualityPresetOf(int nQuality) {
    if (nQuality <= 4) return 0;
    if (nQuality <= 7) return 1;
    if (nQuality <= 9) return 2;
    return 3;
}

int QualityOfPreset(int nPreset) {
    // Out-of-range preset indexes are clamped, so -1 gives 4 and 5 gives 10.
    return g_presetQuality[std::clamp(nPreset, 0, 3)];
}

// Parented to pParent, so the object is deleted with it; the widgets are created on pParent and
// placed in a grid by AddQualityRows.
CQualityControls::CQualityControls(QWidget* pParent, int nQuality) : QObject(pParent) {
    m_pLabel = new QLabel(QStringLiteral("Quality:"), pParent);
    m_pEdit = new QLineEdit(QString::number(nQuality), pParent);
    m_pPresets = new QComboBox(pParent);
    m_pPresets->addItems(
        {QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"), QStringLiteral("Maximum")});
    m_pPresets->setCurrentIndex(QualityPresetOf(nQuality));
    m_pSlider = new QSlider(Qt::Horizontal, pParent);
    m_pSlider->setRange(0, 12);
    m_pSlider->setValue(nQuality);
    m_pSmall = new QLabel(QStringLiteral("small file"), pParent);
    m_pLarge = new QLabel(QStringLiteral("large file"), pParent);
    // Slider and presets drive each other and the edit; typing in the edit drives nothing.
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int nValue) {
        // The list's signals are blocked so the index change the slider causes is not reported as
        // a change of its own.
        const QSignalBlocker blocker(m_pPresets);
        m_pPresets->setCurrentIndex(QualityPresetOf(nValue));
        m_pEdit->setText(QString::number(nValue));
    });
    // activated fires only for a user's choice, not for the setCurrentIndex call above. For
    // example, choosing High sets the slider and the edit to 9.
    connect(m_pPresets, &QComboBox::activated, this, [this](int nPreset) {
        const int nValue = QualityOfPreset(nPreset);
        // Blocked so that moving the slider here does not run the slider handler a second time.
        const QSignalBlocker blocker(m_pSlider);
        m_pSlider->setValue(nValue);
        m_pEdit->setText(QString::number(nValue));
    });
}

bool CQualityControls::Validate(QWidget* pDialog, int& nQuality) const {
    bool bOk = false;
    // Surrounding spaces are trimmed: " 7 " passes, while "7.5", an empty edit and "13" fail. The
    // edit, not the slider, is what gets stored.
    const int nValue = m_pEdit->text().trimmed().toInt(&bOk);
    if (!bOk || nValue < 0 || nValue > 12) {
        // The accept overrides return early on false, so the dialog stays open with the focus on
        // the faulty edit.
        QMessageBox::warning(pDialog, pDialog->windowTitle(),
                             QStringLiteral("Please enter an integer between 0 and 12."));
        m_pEdit->setFocus();
        return false;
    }
    nQuality = nValue;
    return true;
}

void CQualityControls::SetEnabled(bool bEnabled) {
    for (QWidget* pWidget :
         {static_cast<QWidget*>(m_pLabel), static_cast<QWidget*>(m_pEdit), static_cast<QWidget*>(m_pPresets),
          static_cast<QWidget*>(m_pSlider), static_cast<QWidget*>(m_pSmall), static_cast<QWidget*>(m_pLarge)})
        pWidget->setEnabled(bEnabled);
}

// The "Quality:" row and the slider row between its size labels.
static void AddQualityRows(QGridLayout* pGrid, CQualityControls* pQuality) {
    pGrid->addWidget(pQuality->m_pLabel, 0, 0);
    pGrid->addWidget(pQuality->m_pEdit, 0, 1);
    pGrid->addWidget(pQuality->m_pPresets, 0, 2);
    pGrid->addWidget(pQuality->m_pSmall, 1, 0);
    pGrid->addWidget(pQuality->m_pSlider, 1, 1);
    pGrid->addWidget(pQuality->m_pLarge, 1, 2);
}

CFormatOptionsGIF::CFormatOptionsGIF(COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    setWindowTitle(QStringLiteral("GIF Options"));
    auto* pLayout = new QVBoxLayout(this);
    AddRadioGroup(pLayout, QStringLiteral("Compression"),
                  {QStringLiteral("LZW (Default)"), QStringLiteral("RLE"), QStringLiteral("NONE")},
                  options.m_nSaveGIFCompression, m_pCompression);
    AddButtons(this, pLayout);
}

void CFormatOptionsGIF::accept() {
    // A -1 from no checked button is stored as 0.
    m_options.m_nSaveGIFCompression = std::max(0, m_pCompression->checkedId());
    QDialog::accept();
}

CFormatOptionsJPEG::CFormatOptionsJPEG(COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    setWindowTitle(QStringLiteral("JPEG  Options"));
    auto* pLayout = new QVBoxLayout(this);
    auto* pImageBox = new QGroupBox(QStringLiteral("Image Options"));
    auto* pGrid = new QGridLayout(pImageBox);
    m_pQuality = new CQualityControls(pImageBox, options.m_nSaveJPEGQuality);
    AddQualityRows(pGrid, m_pQuality);
    pLayout->addWidget(pImageBox);
    QGroupBox* pFormatBox =
        AddRadioGroup(pLayout, QStringLiteral("Format Options"),
                      {QStringLiteral("Baseline (Default)"), QStringLiteral("Progressive")},
                      options.m_nSaveJPEGFormatType, m_pFormatType);
    m_pOptimize = new QCheckBox(QStringLiteral("Optimize"));
    m_pOptimize->setChecked(options.m_bIsSaveJPEGOptimize);
    // The check box goes into the format group's own layout, below the two radios, but it is not
    // part of the button group.
    pFormatBox->layout()->addWidget(m_pOptimize);
    AddButtons(this, pLayout);
}

void CFormatOptionsJPEG::accept() {
    int nQuality = 0;
    if (!m_pQuality->Validate(this, nQuality)) return;
    m_options.m_nSaveJPEGQuality = nQuality;
    m_options.m_nSaveJPEGFormatType = std::max(0, m_pFormatType->checkedId());
    m_options.m_bIsSaveJPEGOptimize = m_pOptimize->isChecked();
    QDialog::accept();
}

CFormatOptionsPNG::CFormatOptionsPNG(COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    setWindowTitle(QStringLiteral("PNG Options"));
    auto* pLayout = new QVBoxLayout(this);
    AddRadioGroup(pLayout, QStringLiteral("Interlace"),
                  {QStringLiteral("None (Default)"), QStringLiteral("Interlace")},
                  options.m_bIsSavePNGInterlace ? 1 : 0, m_pInterlace);
    AddButtons(this, pLayout);
}

void CFormatOptionsPNG::accept() {
    // Only button 1 means interlaced; no checked button stores false.
    m_options.m_bIsSavePNGInterlace = m_pInterlace->checkedId() == 1;
    QDialog::accept();
}

CFormatOptionsTIFF::CFormatOptionsTIFF(COptions& options, QWidget* pParent)
    : QDialog(pParent), m_options(options) {
    setWindowTitle(QStringLiteral("TIFF Options"));
    auto* pLayout = new QVBoxLayout(this);
    QGroupBox* pBox = AddRadioGroup(pLayout, QStringLiteral("Image Compression"),
                                    {QStringLiteral("Auto (Default)"), QStringLiteral("None"),
                                     QStringLiteral("LZW"), QStringLiteral("JPEG")},
                                    options.m_nSaveTIFCompression, m_pCompression);
    // Created without a parent; addLayout on the box's layout below takes ownership of it.
    auto* pGrid = new QGridLayout;
    m_pQuality = new CQualityControls(pBox, options.m_nSaveTIF_JPEGQuality);
    AddQualityRows(pGrid, m_pQuality);
    // The cast holds because AddRadioGroup gave the box a QVBoxLayout.
    static_cast<QVBoxLayout*>(pBox->layout())->addLayout(pGrid);
    // The quality controls are enabled only for id 3, JPEG compression, which is the only case in
    // which ApplySaveOptions uses the TIFF JPEG quality.
    m_pQuality->SetEnabled(m_pCompression->checkedId() == 3);
    connect(m_pCompression, &QButtonGroup::idToggled, this,
            [this] { m_pQuality->SetEnabled(m_pCompression->checkedId() == 3); });
    AddButtons(this, pLayout);
}

void CFormatOptionsTIFF::accept() {
    int nQuality = 0;
    // The quality edit is validated and stored whatever compression is chosen.
    if (!m_pQuality->Validate(this, nQuality)) return;
    m_options.m_nSaveTIFCompression = std::max(0, m_pCompression->checkedId());
    m_options.m_nSaveTIF_JPEGQuality = nQuality;
    QDialog::accept();
}

bool HasFormatOptionsDialog(int nFormat) {
    return nFormat == FORMAT_GIF || nFormat == FORMAT_JPG || nFormat == FORMAT_PNG || nFormat == FORMAT_TIF;
}

bool RunFormatOptionsDialog(int nFormat, COptions& options, QWidget* pParent) {
    switch (nFormat) {
    case FORMAT_GIF:
        // Each dialog lives on the stack for the modal exec() only; by the time it returns, accept
        // has already written any changes.
        return CFormatOptionsGIF(options, pParent).exec() == QDialog::Accepted;
    case FORMAT_JPG:
        return CFormatOptionsJPEG(options, pParent).exec() == QDialog::Accepted;
    case FORMAT_PNG:
        return CFormatOptionsPNG(options, pParent).exec() == QDialog::Accepted;
    case FORMAT_TIF:
        return CFormatOptionsTIFF(options, pParent).exec() == QDialog::Accepted;
    default:
        // Formats without a dialog count as confirmed, so the caller goes on with the save.
        return true;
    }
}
