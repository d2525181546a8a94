/*
 * Qt dialogs for picking a scanner and setting its scan options. CSourceDialog lists device
 * captions and reports the chosen row. CScanDialog asks the device for its offered options and
 * builds one editor per option. Each edit calls SetOption and then schedules Rebuild, which
 * deletes the editors and rebuilds them from freshly read values, because one setting can change
 * others. The Preview button calls the supplied preview function and shows a scaled-down picture
 * of the result.
 */
#include "ScanDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The preview box in pixels. The label is fixed to this size, and PreviewPicture fits into it.
constexpr int kPreviewWidth = 240;
constexpr int kPreviewHeight = 320;

// A picture of the image at most kPreviewWidth x kPreviewHeight, nearest pixel.
QImage PreviewPicture(const CRasterImage& image) {
    // The scale never exceeds 1, so small images are not enlarged. A 2550 x 3300 page gives a
    // scale of about 0.094, or roughly 240 x 310.
    const double dScale =
        std::min({1.0, double(kPreviewWidth) / image.Width(), double(kPreviewHeight) / image.Height()});
    const int nWidth = std::max(1, int(image.Width() * dScale));
    const int nHeight = std::max(1, int(image.Height() * dScale));
    QImage picture(nWidth, nHeight, QImage::Format_RGB32);
    for (int y = 0; y < nHeight; ++y) {
        auto* pLine = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Source rows and columns are found by dividing by the scale, then clamped to the last one
        // in case of rounding.
        const long ySource = std::min<long>(long(y / dScale), long(image.Height()) - 1);
        for (int x = 0; x < nWidth; ++x) {
            const long xSource = std::min<long>(long(x / dScale), long(image.Width()) - 1);
            const RGBQUAD c = image.PixelColorFast(xSource, ySource);
            pLine[x] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
        }
    }
    return picture;
}

// A title "Resolution" with unit "dpi" gives "Resolution (dpi):".
QString OptionCaption(const CScanOption& option) {
    QString str = QString::fromStdString(option.m_strTitle);
    if (!option.m_strUnit.empty())
        str += QStringLiteral(" (%1)").arg(QString::fromStdString(option.m_strUnit));
    return str + ':';
}

} // namespace

CSourceDialog::CSourceDialog(const QStringList& arrCaptions, int nCurrent, QWidget* pParent)
    : QDialog(pParent) {
    setWindowTitle(QStringLiteral("Select Source"));
    m_pList = new QListWidget(this);
    for (const QString& strCaption : arrCaptions) {
        auto* pItem = new QListWidgetItem(strCaption, m_pList);
        // The flags leave out ItemIsEditable, so the device texts cannot be edited in the list.
        pItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled); // plain text, never editable
    }
    m_pList->setCurrentRow(std::clamp(nCurrent, 0, int(arrCaptions.size()) - 1));
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    pButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Select"));
    // With no sources, Select is disabled and only Cancel can close the dialog.
    pButtons->button(QDialogButtonBox::Ok)->setEnabled(!arrCaptions.isEmpty());
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double-click selects the row and accepts in one step.
    connect(m_pList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(new QLabel(
        arrCaptions.isEmpty() ? QStringLiteral("No scanner was found.") : QStringLiteral("Sources:"), this));
    pLayout->addWidget(m_pList);
    pLayout->addWidget(pButtons);
    resize(420, 260);
}

int CSourceDialog::Chosen() const {
    return m_pList->currentRow();
}

CScanDialog::CScanDialog(CSaneDevice& device, const QString& strCaption, CScanPrompts::PreviewFn preview,
                         QWidget* pParent)
    : QDialog(pParent), m_device(device), m_preview(std::move(preview)) {
    setWindowTitle(QStringLiteral("Scan - %1").arg(strCaption));
    m_pForm = new QFormLayout;
    m_pPreviewLabel = new QLabel(this);
    m_pPreviewLabel->setFixedSize(kPreviewWidth, kPreviewHeight);
    m_pPreviewLabel->setAlignment(Qt::AlignCenter);
    m_pPreviewLabel->setFrameShape(QFrame::StyledPanel);
    m_pPreview = new QPushButton(QStringLiteral("Preview"), this);
    // The button appears only when a preview function was given.
    m_pPreview->setVisible(bool(m_preview));
    connect(m_pPreview, &QPushButton::clicked, this, &CScanDialog::RunPreview);
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_pScan = pButtons->button(QDialogButtonBox::Ok);
    m_pScan->setText(QStringLiteral("Scan"));
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* pLeft = new QVBoxLayout;
    pLeft->addLayout(m_pForm);
    pLeft->addStretch();
    pLeft->addWidget(m_pPreview, 0, Qt::AlignLeft);
    auto* pTop = new QHBoxLayout;
    pTop->addLayout(pLeft, 1);
    pTop->addWidget(m_pPreviewLabel);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pTop);
    pLayout->addWidget(pButtons);
    Rebuild();
}

// Looks the option up by name in a linear search; returns null when the device does not offer it
// now.
QWidget* CScanDialog::Editor(const std::string& strName) const {
    for (const auto& [name, pEditor] : m_editors)
        if (name == strName) return pEditor;
    return nullptr;
}

void CScanDialog::Rebuild() {
    // removeRow deletes the row's label and editor, so m_editors must be cleared next.
    while (m_pForm->rowCount() > 0)
        m_pForm->removeRow(0);
    m_editors.clear();
    for (const CScanOption& option : m_device.Options()) {
        const std::string strName = option.m_strName;
        const QString strValue = QString::fromStdString(option.m_strValue);
        QWidget* pEditor = nullptr;
        if (option.m_nKind == CScanOption::SWITCH) {
            auto* pCheck = new QCheckBox(this);
            pCheck->setChecked(option.m_strValue == "1");
            connect(pCheck, &QCheckBox::toggled, this,
                    [this, strName](bool bOn) { Change(strName, bOn ? "1" : "0"); });
            pEditor = pCheck;
        } else if (!option.m_arrChoices.empty()) {
            auto* pCombo = new QComboBox(this);
            for (const std::string& strChoice : option.m_arrChoices)
                pCombo->addItem(QString::fromStdString(strChoice));
            // A current value not among the choices finds -1, and the first choice is shown
            // without being sent to the device.
            pCombo->setCurrentIndex(std::max(0, pCombo->findText(strValue)));
            // textActivated fires only on a user's choice, not on setCurrentIndex above, so
            // building the box sends no change.
            connect(pCombo, &QComboBox::textActivated, this,
                    [this, strName](const QString& str) { Change(strName, str.toStdString()); });
            pEditor = pCombo;
        } else if (option.m_nKind == CScanOption::NUMBER) {
            auto* pSpin = new QDoubleSpinBox(this);
            const int nDecimals = option.m_bInteger ? 0 : 2;
            pSpin->setDecimals(nDecimals);
            pSpin->setRange(option.m_dMin, option.m_dMax);
            if (option.m_dStep > 0) pSpin->setSingleStep(option.m_dStep);
            // The value is set before the connection is made, so loading it does not call Change.
            pSpin->setValue(strValue.toDouble());
            // Without keyboard tracking, a typed number is sent once the edit is finished, not at
            // each keystroke.
            pSpin->setKeyboardTracking(false);
            connect(pSpin, &QDoubleSpinBox::valueChanged, this, [this, strName, nDecimals](double d) {
                // QString::number writes a dot whatever the locale, with 0 or 2 decimals, which
                // SetOption's parser accepts.
                Change(strName, QString::number(d, 'f', nDecimals).toStdString());
            });
            pEditor = pSpin;
        } else {
            auto* pEdit = new QLineEdit(strValue, this);
            connect(pEdit, &QLineEdit::editingFinished, this,
                    [this, strName, pEdit] { Change(strName, pEdit->text().toStdString()); });
            pEditor = pEdit;
        }
        // The option name lets the editor be found by name.
        pEditor->setObjectName(QString::fromStdString(strName));
        auto* pLabel = new QLabel(OptionCaption(option), this);
        // Device titles are shown as plain text, so any markup in them is not interpreted.
        pLabel->setTextFormat(Qt::PlainText);
        m_pForm->addRow(pLabel, pEditor);
        m_editors.emplace_back(strName, pEditor);
    }
}

void CScanDialog::Change(const std::string& strName, const std::string& strValue) {
    // The result is not checked; the rebuild re-reads every value, so a refused value shows the
    // device's value again, and dependent options update.
    m_device.SetOption(strName, strValue);
    // Later: the editor that sent the change is still inside its signal.
    QMetaObject::invokeMethod(this, &CScanDialog::Rebuild, Qt::QueuedConnection);
}

void CScanDialog::RunPreview() {
    CRasterImage image;
    // A failed or cancelled preview leaves the previous picture in place.
    if (m_preview(image) == SCAN_OK && image.IsValid())
        m_pPreviewLabel->setPixmap(QPixmap::fromImage(PreviewPicture(image)));
}
