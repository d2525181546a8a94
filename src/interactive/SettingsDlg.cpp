/*
 * Builds the three-page Settings dialog and the Hidden Params box on top of COptions. Each page
 * copies its options into widgets in its constructor and copies them back only in WriteTo, so
 * nothing changes before OK. RunSettingsCommand then compares the result against a snapshot taken
 * before the dialog and tells the host only about the changes that need retitling, relayout or
 * repainting. CMyColorButton holds a packed 0x00BBGGRR colour plus a Default flag. CHiddenParams
 * carries rarely used options as plain ints and strings for CInputBox and clamps them when they
 * are applied.
 */
#include "SettingsDlg.h"

#include "InputBox.h"
#include "Options.h"
#include "OptionsStore.h"
#include "Pictures.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Options store colours with red in the low byte: 0x0000FF is red, 0xFF0000 blue; bits above 24
// are ignored.
QColor ToQColor(int nColor) {
    return QColor(nColor & 0xFF, (nColor >> 8) & 0xFF, (nColor >> 16) & 0xFF);
}
// Inverse of ToQColor; alpha is dropped.
int FromQColor(const QColor& colour) {
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

// 96×72 matches the preview pixmaps, so each picture fills its label exactly.
QLabel* PictureLabel(QWidget* pParent) {
    auto* pLabel = new QLabel(pParent);
    pLabel->setFixedSize(96, 72);
    return pLabel;
}

// A labelled colour button row.
void AddColorRow(QGridLayout* pGrid, int nRow, const QString& strLabel, CMyColorButton* pButton,
                 QWidget* pParent) {
    pGrid->addWidget(new QLabel(strLabel, pParent), nRow, 0);
    pGrid->addWidget(pButton, nRow, 1);
}

} // namespace

CMyColorButton::CMyColorButton(int nAutomaticColor, QWidget* pParent)
    : QToolButton(pParent), m_nAutomatic(nAutomaticColor) {
    // InstantPopup opens the menu on any click; the menu actions are the button's only actions.
    setPopupMode(QToolButton::InstantPopup);
    setMinimumWidth(80);
    auto* pMenu = new QMenu(this);
    pMenu->addAction("Default", this, &CMyColorButton::ChooseAutomatic);
    // The colour dialog starts at the current colour; Cancel yields an invalid colour, which
    // leaves the button as it was.
    pMenu->addAction("Other...", this, [this] {
        const QColor colour = QColorDialog::getColor(ToQColor(Color()), this);
        if (colour.isValid()) SetColor(FromQColor(colour));
    });
    setMenu(pMenu);
    // Draws the swatch at once so the button is not blank before SetColor.
    ShowSwatch();
}

void CMyColorButton::SetColor(int nColor) {
    // Only the low 24 bits are kept, and setting a colour always leaves Default mode.
    m_nColor = nColor & 0xFFFFFF;
    m_bAutomatic = false;
    ShowSwatch();
}

void CMyColorButton::ChooseAutomatic() {
    m_bAutomatic = true;
    ShowSwatch();
}

// Rebuilt after every change: a 40×14 block of Color(), with the word Default beside it only in
// Default mode.
void CMyColorButton::ShowSwatch() {
    QPixmap swatch(40, 14);
    swatch.fill(ToQColor(Color()));
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
    setText(m_bAutomatic ? "Default" : QString());
    setToolButtonStyle(m_bAutomatic ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

CPropPageGeneral::CPropPageGeneral(const COptions& options, QWidget* pParent) : QWidget(pParent) {
    auto* pSmoothBox = new QGroupBox(this);
    m_pSmoothing = new QCheckBox("Smoothing", pSmoothBox);
    m_pSmoothing->setChecked(options.m_bIsSmoothStitchRaster);
    auto* pSmoothGroup = new QButtonGroup(this);
    auto* pRadios = new QVBoxLayout;
    for (int k = 0; k < 3; ++k) {
        // The radios read 2X, 3X and 4X; button id k stands for factor k + 2.
        m_pSmooth[k] = new QRadioButton(QString("%1X").arg(k + 2), pSmoothBox);
        pSmoothGroup->addButton(m_pSmooth[k], k);
        pRadios->addWidget(m_pSmooth[k]);
    }
    // A stored factor outside 2 to 4 is clamped before a radio is picked: 7 selects 4X, 0 selects
    // 2X.
    m_pSmooth[std::clamp(options.m_nSmoothValue, 2, 4) - 2]->setChecked(true);
    m_pSmoothPicture = PictureLabel(pSmoothBox);
    auto* pSmoothLayout = new QGridLayout(pSmoothBox);
    pSmoothLayout->addWidget(m_pSmoothing, 0, 0, 1, 2);
    pSmoothLayout->addLayout(pRadios, 1, 0);
    pSmoothLayout->addWidget(m_pSmoothPicture, 1, 1);

    auto* pFillBox = new QGroupBox(this);
    m_pFillCorners = new QCheckBox("Fill corners", pFillBox);
    m_pFillCorners->setChecked(options.m_bIsComboStitching);
    m_pFillPicture = PictureLabel(pFillBox);
    auto* pFillLayout = new QVBoxLayout(pFillBox);
    pFillLayout->addWidget(m_pFillCorners);
    pFillLayout->addWidget(m_pFillPicture);

    auto* pBlendBox = new QGroupBox(this);
    m_pBlending = new QCheckBox("Blending", pBlendBox);
    m_pBlending->setChecked(options.m_nIsUseColorCorrection != 0);
    m_pBlendPicture = PictureLabel(pBlendBox);
    auto* pBlendLayout = new QVBoxLayout(pBlendBox);
    pBlendLayout->addWidget(m_pBlending);
    pBlendLayout->addWidget(m_pBlendPicture);

    auto* pBackBox = new QGroupBox("Result image background color", this);
    m_pTransparent = new QCheckBox("Use transparent background\n(for TrueColor images only)", pBackBox);
    m_pTransparent->setChecked(options.m_nIsTransparentBackground != 0);
    m_pBackgroundLabel = new QLabel("Select background color:", pBackBox);
    m_pBackground = new CMyColorButton(0xFFFFFF, pBackBox);
    m_pBackground->SetColor(options.m_nStitchBackgroundColor);
    auto* pBackLayout = new QGridLayout(pBackBox);
    pBackLayout->addWidget(m_pTransparent, 0, 0, 1, 2);
    pBackLayout->addWidget(m_pBackgroundLabel, 1, 0);
    pBackLayout->addWidget(m_pBackground, 1, 1);

    m_pShowBefore = new QCheckBox("Show before stitching", this);
    m_pShowBefore->setChecked(options.m_nIsShowOptionsBeforeStitching != 0);
    m_pRefine = new QCheckBox("Refine reference points at full resolution", this);
    m_pRefine->setChecked(options.m_bIsRefineRefPoints);

    auto* pLayout = new QGridLayout(this);
    pLayout->addWidget(pSmoothBox, 0, 0);
    pLayout->addWidget(pBlendBox, 0, 1);
    pLayout->addWidget(pFillBox, 1, 0);
    pLayout->addWidget(pBackBox, 1, 1);
    pLayout->addWidget(m_pShowBefore, 2, 0, 1, 2);
    pLayout->addWidget(m_pRefine, 3, 0, 1, 2);

    // Every control that affects a preview or an enabled state calls UpdateControls; the radios
    // use idClicked, which fires on user clicks, not on setChecked.
    connect(m_pSmoothing, &QCheckBox::toggled, this, &CPropPageGeneral::UpdateControls);
    connect(pSmoothGroup, &QButtonGroup::idClicked, this, &CPropPageGeneral::UpdateControls);
    connect(m_pFillCorners, &QCheckBox::toggled, this, &CPropPageGeneral::UpdateControls);
    connect(m_pBlending, &QCheckBox::toggled, this, &CPropPageGeneral::UpdateControls);
    connect(m_pTransparent, &QCheckBox::toggled, this, &CPropPageGeneral::UpdateControls);
    // Run once so pictures and enabled states match the loaded options before the page is shown.
    UpdateControls();
}

void CPropPageGeneral::UpdateControls() {
    const bool bSmooth = m_pSmoothing->isChecked();
    // Falls back to the first radio if none is checked; with smoothing off the radios are disabled
    // but keep their choice.
    int nChosen = 0;
    for (int k = 0; k < 3; ++k) {
        m_pSmooth[k]->setEnabled(bSmooth);
        if (m_pSmooth[k]->isChecked()) nChosen = k;
    }
    // Factor 0 draws the unsmoothed staircase; otherwise the chosen radio's factor, 2 to 4.
    m_pSmoothPicture->setPixmap(SmoothingPicture(bSmooth ? nChosen + 2 : 0));
    m_pFillPicture->setPixmap(FillCornersPicture(m_pFillCorners->isChecked()));
    m_pBlendPicture->setPixmap(BlendingPicture(m_pBlending->isChecked()));
    const bool bTransparent = m_pTransparent->isChecked();
    // With a transparent background the colour button and its label are disabled but keep their
    // value.
    m_pBackgroundLabel->setEnabled(!bTransparent);
    m_pBackground->setEnabled(!bTransparent);
}

void CPropPageGeneral::WriteTo(COptions& options) const {
    options.m_bIsSmoothStitchRaster = m_pSmoothing->isChecked();
    // The factor is written even while smoothing is off, so the choice survives turning smoothing
    // off and on.
    for (int k = 0; k < 3; ++k)
        if (m_pSmooth[k]->isChecked()) options.m_nSmoothValue = k + 2;
    options.m_bIsComboStitching = m_pFillCorners->isChecked();
    options.m_nIsUseColorCorrection = m_pBlending->isChecked() ? 1 : 0;
    options.m_nIsTransparentBackground = m_pTransparent->isChecked() ? 1 : 0;
    // Stores whatever Color() reports, in Default mode too.
    options.m_nStitchBackgroundColor = m_pBackground->Color();
    options.m_nIsShowOptionsBeforeStitching = m_pShowBefore->isChecked() ? 1 : 0;
    options.m_bIsRefineRefPoints = m_pRefine->isChecked();
}

CPropPageViewSettings::CPropPageViewSettings(const COptions& options, QWidget* pParent) : QWidget(pParent) {
    auto* pColours = new QGroupBox("Colors", this);
    auto* pColourGrid = new QGridLayout(pColours);
    // The constructor argument is each button's Default colour; SetColor then shows the stored
    // colour, so the buttons open out of Default mode.
    m_pViewBackground = new CMyColorButton(WORKSPACE_BACKGROUND_COLOR, pColours);
    m_pViewBackground->SetColor(options.m_nViewPortBackgroundColor);
    m_pHighlight = new CMyColorButton(0x8080FF, pColours);
    m_pHighlight->SetColor(options.m_nActiveFrameHighLiteColor);
    m_pStitchLine = new CMyColorButton(0x0000FF, pColours);
    m_pStitchLine->SetColor(options.m_nStitchLineColor);
    m_pStitchPixel = new CMyColorButton(0x00FFFF, pColours);
    m_pStitchPixel->SetColor(options.m_nStitchPixelFillColor);
    AddColorRow(pColourGrid, 0, "View window background color", m_pViewBackground, pColours);
    AddColorRow(pColourGrid, 1, "Active frame highlight color", m_pHighlight, pColours);
    AddColorRow(pColourGrid, 2, "Stitch line color", m_pStitchLine, pColours);
    AddColorRow(pColourGrid, 3, "Stitch pixel fill color", m_pStitchPixel, pColours);

    auto* pViewBox = new QGroupBox("View window settings", this);
    auto* pViewLayout = new QVBoxLayout(pViewBox);
    // Captures the box and layout by reference; it is used only inside this constructor, while
    // both exist.
    const auto addCheck = [&](const QString& strText, bool bChecked) {
        auto* pCheck = new QCheckBox(strText, pViewBox);
        pCheck->setChecked(bChecked);
        pViewLayout->addWidget(pCheck);
        return pCheck;
    };
    m_pFitWhenOpen = addCheck("Fit image to window when open", options.m_bIsFitImageWhenOpen);
    m_pMinimizeEmpty = addCheck("Minimize empty view window", options.m_bIsMinimizeEmptyView);
    m_pResultInNewWindow = addCheck("Put result in a new window", options.m_nIsPutResultInNewWindow != 0);
    m_pShowCropDialog = addCheck("Show crop dialog", options.m_bIsShowCropDialog);

    auto* pTitleBox = new QGroupBox("Show in title bar", this);
    auto* pTitleLayout = new QVBoxLayout(pTitleBox);
    m_pFileName = new QRadioButton("File name and extension", pTitleBox);
    m_pFullPath = new QRadioButton("Full file path", pTitleBox);
    (options.m_bIsShowFullFilePath ? m_pFullPath : m_pFileName)->setChecked(true);
    pTitleLayout->addWidget(m_pFileName);
    pTitleLayout->addWidget(m_pFullPath);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pColours);
    pLayout->addWidget(pViewBox);
    pLayout->addWidget(pTitleBox);
}

void CPropPageViewSettings::WriteTo(COptions& options) const {
    options.m_nViewPortBackgroundColor = m_pViewBackground->Color();
    options.m_nActiveFrameHighLiteColor = m_pHighlight->Color();
    options.m_nStitchLineColor = m_pStitchLine->Color();
    options.m_nStitchPixelFillColor = m_pStitchPixel->Color();
    options.m_bIsFitImageWhenOpen = m_pFitWhenOpen->isChecked();
    options.m_bIsMinimizeEmptyView = m_pMinimizeEmpty->isChecked();
    options.m_nIsPutResultInNewWindow = m_pResultInNewWindow->isChecked() ? 1 : 0;
    options.m_bIsShowCropDialog = m_pShowCropDialog->isChecked();
    options.m_bIsShowFullFilePath = m_pFullPath->isChecked();
}

CPropPageSystem::CPropPageSystem(const COptions& options, QWidget* pParent) : QWidget(pParent) {
    auto* pBox = new QGroupBox("Default start folder", this);
    m_pLastUsed = new QRadioButton("Last used", pBox);
    m_pSpecific = new QRadioButton("Specific folder:", pBox);
    (options.m_bIsUseLastFolderWhenOpen ? m_pLastUsed : m_pSpecific)->setChecked(true);
    m_pFolder = new QLineEdit(QString::fromStdString(options.m_strSpecificStartFolderStr), pBox);
    m_pBrowse = new QToolButton(pBox);
    m_pBrowse->setText("...");
    connect(m_pBrowse, &QToolButton::clicked, this, [this] {
        const QString strFolder = QFileDialog::getExistingDirectory(this, QString(), m_pFolder->text());
        // A slash is appended to the picked folder; cancelling returns an empty string, which
        // keeps the old text.
        if (!strFolder.isEmpty()) m_pFolder->setText(strFolder + "/");
    });
    // The folder edit and browse button work only with Specific folder; toggled fires on check and
    // on uncheck, so one connection follows both radios.
    const auto update = [this] {
        m_pFolder->setEnabled(m_pSpecific->isChecked());
        m_pBrowse->setEnabled(m_pSpecific->isChecked());
    };
    connect(m_pSpecific, &QRadioButton::toggled, this, update);
    // Sets the initial enabled state, since toggled does not fire for the state set before
    // connecting.
    update();
    auto* pGrid = new QGridLayout(pBox);
    pGrid->addWidget(m_pLastUsed, 0, 0, 1, 2);
    pGrid->addWidget(m_pSpecific, 1, 0, 1, 2);
    pGrid->addWidget(m_pFolder, 2, 0);
    pGrid->addWidget(m_pBrowse, 2, 1);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(pBox);
    pLayout->addStretch();
}

void CPropPageSystem::WriteTo(COptions& options) const {
    options.m_bIsUseLastFolderWhenOpen = m_pLastUsed->isChecked();
    // The folder is stored only with Specific folder chosen; with Last used the previous folder
    // option stays.
    if (m_pSpecific->isChecked()) options.m_strSpecificStartFolderStr = m_pFolder->text().toStdString();
}

CSettingsSheet::CSettingsSheet(const COptions& options, QWidget* pParent) : QDialog(pParent) {
    setWindowTitle("Settings   ");
    m_pTabs = new QTabWidget(this);
    m_pGeneral = new CPropPageGeneral(options, m_pTabs);
    m_pView = new CPropPageViewSettings(options, m_pTabs);
    m_pSystem = new CPropPageSystem(options, m_pTabs);
    m_pTabs->addTab(m_pGeneral, "General");
    m_pTabs->addTab(m_pView, "View Settings");
    m_pTabs->addTab(m_pSystem, "System Settings");
    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pTabs);
    pLayout->addWidget(pButtons);
}

// The pages write disjoint sets of options, so their order does not matter.
void CSettingsSheet::WriteTo(COptions& options) const {
    m_pGeneral->WriteTo(options);
    m_pView->WriteTo(options);
    m_pSystem->WriteTo(options);
}

bool RunSettingsCommand(QWidget* pParent, COptions& options, ISettingsHost& host) {
    // In auto mode the sheet is not shown and false is returned, the same as Cancel.
    if (host.IsAutoMode()) return false;
    // Baseline for the change checks below, taken before any page can write.
    const COptions snapshot = options;
    CSettingsSheet sheet(options, pParent);
    // The host can reach the sheet only while exec runs; the pointer is cleared before the sheet
    // goes out of scope.
    host.SetOpenSheet(&sheet);
    const bool bOk = sheet.exec() == QDialog::Accepted;
    host.SetOpenSheet(nullptr);
    // Cancel returns before WriteTo, so options stay as they were.
    if (!bOk) return false;
    sheet.WriteTo(options);
    if (options.m_bIsShowFullFilePath != snapshot.m_bIsShowFullFilePath) host.RetitleAllWindows();
    if (options.m_bIsMinimizeEmptyView != snapshot.m_bIsMinimizeEmptyView) host.RelayoutAllWindows();
    // Any changed colour or transparency flag triggers one repaint of all panes.
    const bool bColours = options.m_nStitchBackgroundColor != snapshot.m_nStitchBackgroundColor ||
                          options.m_nIsTransparentBackground != snapshot.m_nIsTransparentBackground ||
                          options.m_nStitchLineColor != snapshot.m_nStitchLineColor ||
                          options.m_nStitchPixelFillColor != snapshot.m_nStitchPixelFillColor ||
                          options.m_nViewPortBackgroundColor != snapshot.m_nViewPortBackgroundColor ||
                          options.m_nActiveFrameHighLiteColor != snapshot.m_nActiveFrameHighLiteColor;
    if (bColours) host.RecolorAllPanes();
    if (options.m_bIsShowCropDialog != snapshot.m_bIsShowCropDialog)
        host.SetShowCropDialogAll(options.m_bIsShowCropDialog);
    return true;
}

// Bools become 0 or 1 so every value can be edited in an int field.
CHiddenParams CHiddenParams::From(const COptions& options) {
    CHiddenParams params;
    params.m_nScreenShotMode = options.m_bIsScreenShotMode ? 1 : 0;
    params.m_nWidth = options.m_nScreenShotModeMainFrameWidth;
    params.m_nHeight = options.m_nScreenShotModeMainFrameHeight;
    params.m_nShowTimer = options.m_nIsShowTimer;
    params.m_nSyncZoom = options.m_bIsSyncZoom ? 1 : 0;
    params.m_nThumbSize = options.m_nThumbSize;
    params.m_nMaxImageMegapixels = options.m_nMaxImageMegapixels;
    params.m_nRefineRefPoints = options.m_bIsRefineRefPoints ? 1 : 0;
    params.m_strFeatures = options.m_strOCVfeatures;
    params.m_strMatchConf = options.m_strOCVmatch_conf;
    params.m_strWarp = options.m_strOCVwarp;
    params.m_strComposeMegapix = options.m_strOCVcompose_megapix;
    params.m_strWorkMegapix = options.m_strOCVwork_megapix;
    return params;
}

void CHiddenParams::ApplyTo(COptions& options) const {
    options.m_bIsScreenShotMode = m_nScreenShotMode != 0;
    // Clamped when applied: a width of 50 becomes 100 and 3000 becomes 2048; height is held to 100
    // to 1500.
    options.m_nScreenShotModeMainFrameWidth = std::min(std::max(m_nWidth, 100), 2048);
    options.m_nScreenShotModeMainFrameHeight = std::min(std::max(m_nHeight, 100), 1500);
    // Any positive entry means on; zero or negative means off.
    options.m_nIsShowTimer = m_nShowTimer > 0 ? 1 : 0;
    options.m_bIsSyncZoom = m_nSyncZoom > 0;
    // Thumb size and the text options are copied without checks.
    options.m_nThumbSize = m_nThumbSize;
    // At least one megapixel: 0 or a negative entry becomes 1.
    options.m_nMaxImageMegapixels = std::max(m_nMaxImageMegapixels, 1);
    options.m_bIsRefineRefPoints = m_nRefineRefPoints > 0;
    options.m_strOCVfeatures = m_strFeatures;
    options.m_strOCVmatch_conf = m_strMatchConf;
    options.m_strOCVwarp = m_strWarp;
    options.m_strOCVcompose_megapix = m_strComposeMegapix;
    options.m_strOCVwork_megapix = m_strWorkMegapix;
}

bool RunHiddenParamsCommand(QWidget* pParent, COptions& options, const COptionsStore& store) {
    const QString strName = QStringLiteral("HiddenParams");
    // One box at a time: asking again while it waits brings the open one to the front.
    if (pParent) {
        // Only a direct child with this object name is found, so the box must stay parented to
        // pParent and named before it is shown.
        if (auto* pOpen = pParent->findChild<CInputBox*>(strName, Qt::FindDirectChildrenOnly)) {
            pOpen->raise();
            pOpen->activateWindow();
            return false;
        }
    }
    // The fields edit this copy through pointers; options change only after OK.
    CHiddenParams params = CHiddenParams::From(options);
    CInputBox box(pParent);
    box.setObjectName(strName);
    box.AddIntField("IsScreenShotMode = ", &params.m_nScreenShotMode);
    box.AddIntField("ScreenShotModeMainFrameWidth = ", &params.m_nWidth);
    box.AddIntField("ScreenShotModeMainFrameHeight = ", &params.m_nHeight);
    box.AddIntField("IsShowTimer = ", &params.m_nShowTimer);
    box.AddIntField("IsSyncZoom = ", &params.m_nSyncZoom);
    box.AddIntField("Panorama Thumb Size = ", &params.m_nThumbSize, {"100", "150", "200"});
    box.AddTextField("--features = ", &params.m_strFeatures, {"surf", "orb"});
    box.AddTextField("--match_conf = ", &params.m_strMatchConf);
    box.AddTextField("--warp = ", &params.m_strWarp, {"spherical", "cylindrical", "plane"});
    box.AddTextField("--compose_megapix = ", &params.m_strComposeMegapix);
    box.AddTextField("--work_megapix = ", &params.m_strWorkMegapix);
    box.AddIntField("MaxImageMegapixels = ", &params.m_nMaxImageMegapixels);
    box.AddIntField("IsRefineRefPoints = ", &params.m_nRefineRefPoints);
    // Any result but OK discards the edits; on OK the clamped values are applied and saved through
    // the store at once.
    if (box.Show("Set Hidden Params") != CInputBox::RESULT_OK) return false;
    params.ApplyTo(options);
    store.Save(options);
    return true;
}
