/*
 * Tests the hidden-parameters input box, the settings sheet and the hint dialogs by driving each
 * dialog from an ActOnNextDialog callback and checking the options, the stored file and the host
 * afterwards. ButtonNamed and ClickOk find buttons by their text or through a button box, so one
 * OK path works for every dialog. CSettingsRecorder stands in for the settings host and counts
 * each notification, so tests can see which window-wide updates a change triggers. Each
 * hidden-params case uses its own temporary directory, so saved settings do not carry over between
 * cases.
 */
#include "GuiTest.h"
#include "HintDialogs.h"
#include "InputBox.h"
#include "OptionsStore.h"
#include "PaneHost.h"
#include "SettingsDlg.h"
#include "Strings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the first push button whose text matches exactly, or null if there is none.
QPushButton* ButtonNamed(QWidget* pDlg, const QString& strText) {
    for (QPushButton* pButton : pDlg->findChildren<QPushButton*>())
        if (pButton->text() == strText) return pButton;
    return nullptr;
}

// Uses the Ok button of a QDialogButtonBox when the dialog has one; otherwise it clicks a button
// labelled "OK".
void ClickOk(QDialog* pDlg) {
    if (auto* pBox = pDlg->findChild<QDialogButtonBox*>())
        pBox->button(QDialogButtonBox::Ok)->click();
    else
        ButtonNamed(pDlg, "OK")->click();
}

struct CSettingsRecorder : ISettingsHost {
    bool bAutoMode = false;
    int nRetitles = 0, nRelayouts = 0, nRecolors = 0, nCropDialog = 0, nSheetCalls = 0;
    // When true, RunSettingsCommand opens no sheet and returns false.
    bool IsAutoMode() const override { return bAutoMode; }
    // Called once when the sheet opens and once when it closes, so a full run adds 2.
    void SetOpenSheet(CSettingsSheet*) override { ++nSheetCalls; }
    void RetitleAllWindows() override { ++nRetitles; }
    void RelayoutAllWindows() override { ++nRelayouts; }
    void RecolorAllPanes() override { ++nRecolors; }
    void SetShowCropDialogAll(bool) override { ++nCropDialog; }
};

} // namespace

TEST(HiddenParams, ValuesAreClampedAndAllSettingsSaved) {
    // Each row holds texts for edits 1 to 4 and 11 and the values expected from them. Row 1: width
    // 50 rises to 100, height 1600 drops to 1500, timer -3 becomes 0 and 2500 megapixels are kept.
    // Row 2: 5000 is capped at 2048, 99 rises to 100, 7 becomes 1, sync 2 means on, and 0
    // megapixels becomes 1. Row 3: "0x200" reads as 512 and "010" as 8, which rises to 100. Row 4:
    // "800 px" reads as 800, and "junk" and "many" keep 600 and 1000.
    struct {
        const char *pszWidth, *pszHeight, *pszTimer, *pszSync, *pszMegapixels;
        int nWidth, nHeight, nTimer;
        bool bSync;
        int nMegapixels;
    } cases[] = {
        {"50", "1600", "-3", "0", "2500", 100, 1500, 0, false, 2500},
        {"5000", "99", "7", "2", "0", 2048, 100, 1, true, 1},
        {"0x200", "010", "1", "-1", "-40", 512, 100, 1, false, 1},     // read as "%i" reads: hex, octal
        {"800 px", "junk", "0", "1", "many", 800, 600, 0, true, 1000}, // no number keeps the value
    };
    for (const auto& c : cases) {
        // A fresh directory per case, so the store starts with no file.
        QTemporaryDir dir;
        const COptionsStore store((dir.path() + "/settings.ini").toStdString());
        COptions options;
        ActOnNextDialog<CInputBox>([&c](CInputBox* pBox) {
            EXPECT_EQ(pBox->windowTitle(), "Set Hidden Params");
            // The box is not modal: no modal widget is active while it is open.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // the other windows keep working
            // The height is a base of 120 plus 40 per row: 120 + 40 * 13 = 640.
            EXPECT_EQ(pBox->size(), QSize(580, 120 + 40 * 13));
            EXPECT_EQ(pBox->Edit(12)->text(), "0");
            EXPECT_EQ(pBox->Edit(11)->text(), "1000");
            EXPECT_EQ(pBox->Edit(1)->text(), "800");
            pBox->Edit(1)->setText(c.pszWidth);
            pBox->Edit(2)->setText(c.pszHeight);
            pBox->Edit(3)->setText(c.pszTimer);
            pBox->Edit(4)->setText(c.pszSync);
            // Emitting textActivated on choices 5 copies "150" into its edit, which becomes
            // m_nThumbSize 150.
            emit pBox->Choices(5)->textActivated("150"); // choosing copies the text into the edit
            pBox->Edit(8)->setText("cylindrical");
            pBox->Edit(11)->setText(c.pszMegapixels);
            // Given the timer's text, so refinement is on only where the timer becomes 1: off for
            // "-3" and "0", on for "7" and "1".
            pBox->Edit(12)->setText(c.pszTimer); // on for a positive number, like the timer
            ClickOk(pBox);
        });
        ASSERT_TRUE(RunHiddenParamsCommand(nullptr, options, store));
        EXPECT_EQ(options.m_nScreenShotModeMainFrameWidth, c.nWidth) << c.pszWidth;
        EXPECT_EQ(options.m_nScreenShotModeMainFrameHeight, c.nHeight) << c.pszHeight;
        EXPECT_EQ(options.m_nIsShowTimer, c.nTimer) << c.pszTimer;
        EXPECT_EQ(options.m_bIsSyncZoom, c.bSync) << c.pszSync;
        EXPECT_EQ(options.m_nThumbSize, 150);
        EXPECT_EQ(options.m_strOCVwarp, "cylindrical");
        EXPECT_EQ(options.m_nMaxImageMegapixels, c.nMegapixels) << c.pszMegapixels;
        EXPECT_EQ(options.m_bIsRefineRefPoints, c.nTimer == 1) << c.pszTimer;
        // Reloads from the file to show that OK saved the values, not just set them in memory.
        COptions reloaded;
        store.Load(reloaded);
        EXPECT_EQ(reloaded.m_nMaxImageMegapixels, c.nMegapixels);
        EXPECT_EQ(reloaded.m_nScreenShotModeMainFrameWidth, c.nWidth);
        EXPECT_EQ(reloaded.m_nThumbSize, 150);
        EXPECT_EQ(reloaded.m_strOCVwarp, "cylindrical");
        EXPECT_EQ(reloaded.m_bIsRefineRefPoints, options.m_bIsRefineRefPoints);
    }
}

TEST(HiddenParams, CancelAndTheCloseBoxChangeNothing) {
    for (bool bCloseBox : {false, true}) {
        QTemporaryDir dir;
        const COptionsStore store((dir.path() + "/settings.ini").toStdString());
        COptions options;
        ActOnNextDialog<CInputBox>([bCloseBox](CInputBox* pBox) {
            pBox->Edit(1)->setText("50");
            if (bCloseBox)
                pBox->close();
            else
                ButtonNamed(pBox, "Cancel")->click();
        });
        // Both Cancel and the close box return false, keep the default width of 800 and write no
        // settings file.
        EXPECT_FALSE(RunHiddenParamsCommand(nullptr, options, store));
        EXPECT_EQ(options.m_nScreenShotModeMainFrameWidth, 800);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.FileName())));
    }
}

TEST(SettingsSheet, FullFilePathRetitlesOnOkOnly) {
    for (bool bOk : {true, false}) {
        COptions options;
        CSettingsRecorder host;
        ActOnNextDialog<CSettingsSheet>([bOk](CSettingsSheet* pSheet) {
            // The expected title includes three trailing spaces, matched exactly.
            EXPECT_EQ(pSheet->windowTitle(), "Settings   ");
            EXPECT_EQ(pSheet->Tabs()->count(), 3);
            pSheet->ViewSettings()->m_pFullPath->setChecked(true);
            if (bOk)
                ClickOk(pSheet);
            else
                pSheet->reject();
        });
        // Returns true only when the sheet is accepted; reject leaves the option unchanged.
        EXPECT_EQ(RunSettingsCommand(nullptr, options, host), bOk);
        EXPECT_EQ(options.m_bIsShowFullFilePath, bOk);
        EXPECT_EQ(host.nRetitles, bOk ? 1 : 0);
        // A full-path change triggers a retitle only, never a relayout, recolour or crop-dialog
        // update.
        EXPECT_EQ(host.nRelayouts + host.nRecolors + host.nCropDialog, 0);
        EXPECT_EQ(host.nSheetCalls, 2); // open, then closed
    }
}

TEST(SettingsSheet, DefaultColourAndOtherChanges) {
    COptions options;
    options.m_nStitchBackgroundColor = 0x123456;
    options.m_nSmoothValue = 3;
    CSettingsRecorder host;
    ActOnNextDialog<CSettingsSheet>([](CSettingsSheet* pSheet) {
        // Automatic colour stores 0xFFFFFF, replacing 0x123456.
        pSheet->General()->m_pBackground->ChooseAutomatic();
        // The third smoothing choice stores 4, replacing 3.
        pSheet->General()->m_pSmooth[2]->setChecked(true);
        EXPECT_FALSE(pSheet->General()->m_pRefine->isChecked()); // off by default
        pSheet->General()->m_pRefine->toggle();
        pSheet->ViewSettings()->m_pMinimizeEmpty->toggle();
        pSheet->ViewSettings()->m_pShowCropDialog->toggle();
        // Choosing a specific folder clears m_bIsUseLastFolderWhenOpen and stores the typed path.
        pSheet->System()->m_pSpecific->setChecked(true);
        pSheet->System()->m_pFolder->setText("/tmp/start/");
        ClickOk(pSheet);
    });
    ASSERT_TRUE(RunSettingsCommand(nullptr, options, host));
    EXPECT_EQ(options.m_nStitchBackgroundColor, 0xFFFFFF);
    EXPECT_EQ(options.m_nSmoothValue, 4);
    EXPECT_TRUE(options.m_bIsRefineRefPoints);
    EXPECT_FALSE(options.m_bIsUseLastFolderWhenOpen);
    EXPECT_EQ(options.m_strSpecificStartFolderStr, "/tmp/start/");
    // Each kind of change triggers its own host update once: the colour a recolour, the minimize
    // toggle a relayout and the crop toggle the crop-dialog update.
    EXPECT_EQ(host.nRecolors, 1);
    EXPECT_EQ(host.nRelayouts, 1);
    EXPECT_EQ(host.nCropDialog, 1);
    EXPECT_EQ(host.nRetitles, 0);

    host.bAutoMode = true; // not available in auto mode: no sheet at all
    // In auto mode no sheet opens, so nSheetCalls stays at the 2 from the earlier run.
    EXPECT_FALSE(RunSettingsCommand(nullptr, options, host));
    EXPECT_EQ(host.nSheetCalls, 2);
}

TEST(SettingsSheet, EnableRules) {
    COptions options;
    options.m_bIsSmoothStitchRaster = false;
    options.m_nIsTransparentBackground = 1;
    options.m_bIsUseLastFolderWhenOpen = true;
    // Built directly and never shown; the enable rules apply as soon as it is built and whenever a
    // control changes.
    const CSettingsSheet sheet(options);
    CPropPageGeneral& general = *sheet.General();
    // Smoothing off disables the smooth choices, a transparent background disables the colour and
    // its label, and using the last folder disables the folder edit.
    EXPECT_FALSE(general.m_pSmooth[0]->isEnabled());
    EXPECT_FALSE(general.m_pBackground->isEnabled());
    EXPECT_FALSE(general.m_pBackgroundLabel->isEnabled());
    EXPECT_FALSE(sheet.System()->m_pFolder->isEnabled());
    // A snapshot of the picture, taken so the test can see that turning smoothing on changes it.
    const QImage pictureOff = general.m_pSmoothPicture->pixmap().toImage();
    general.m_pSmoothing->setChecked(true);
    general.m_pTransparent->setChecked(false);
    sheet.System()->m_pSpecific->setChecked(true);
    EXPECT_TRUE(general.m_pSmooth[0]->isEnabled());
    EXPECT_TRUE(general.m_pBackground->isEnabled());
    EXPECT_TRUE(sheet.System()->m_pFolder->isEnabled());
    EXPECT_NE(general.m_pSmoothPicture->pixmap().toImage(), pictureOff);
}

TEST(HintDialogs, CheckBoxStoresTheOpposite) {
    for (bool bCheck : {false, true}) {
        bool bShow = true;
        // The checkbox means "don't show again", so a checked box stores false in bShow.
        ActOnNextDialog<CWarningWithCheckDlg>([bCheck](CWarningWithCheckDlg* pDlg) {
            EXPECT_EQ(pDlg->windowTitle(), "Quiltmere Panorama - Crop Tool Info");
            EXPECT_NE(pDlg->findChild<QCheckBox*>(), nullptr);
            pDlg->findChild<QCheckBox*>()->setChecked(bCheck);
            ClickOk(pDlg);
        });
        ShowHintWithCheck(nullptr, IDS_CROP_INFO, "Quiltmere Panorama - Crop Tool Info", bShow);
        EXPECT_EQ(bShow, !bCheck);
    }
    bool bWhy = true;
    ActOnNextDialog<CMsgWhyRefPointsNeed>([](CMsgWhyRefPointsNeed* pDlg) {
        pDlg->findChild<QCheckBox*>()->setChecked(true);
        ClickOk(pDlg);
    });
    ShowWhyRefPointsNeed(nullptr, bWhy);
    EXPECT_FALSE(bWhy);
    // With bWhy now false it returns at once, so no ActOnNextDialog callback is armed for it.
    ShowWhyRefPointsNeed(nullptr, bWhy); // off: returns without a dialog
}
