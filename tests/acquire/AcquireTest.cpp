// The scanner commands on the real main frame with the SANE "test" backend: source list, scan
// dialog, pages into panes with the save question, feeder pages, Cancel, device errors naming the
// device, the remembered device and options.
#include "Acquire.h"
#include "AppContext.h"
#include "ChildFrame.h"
#include "Commands.h"
#include "GuiTest.h"
#include "MainFrame.h"
#include "OptionsStore.h"
#include "ProgressDlg.h"
#include "SaneTestBackend.h"
#include "ScanDialog.h"
#include "StitchView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

class AcquireTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KeepSaneTestBackendLoaded());
        // The settings file of this test alone: tests run side by side.
        ASSERT_TRUE(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_app.m_options = COptions();
        m_app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0; // no modal browser at start-up
        m_app.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
        NewFrame();
    }
    void TearDown() override { CloseFrame(); }
    void CloseFrame() {
        if (m_pFrame)
            for (CChildFrame* pChild : m_pFrame->Children())
                for (int nPane = 1; nPane <= 2; ++nPane)
                    pChild->PaneView(nPane)->SetModified(false);
        m_pFrame.reset();
    }
    void NewFrame() {
        CloseFrame();
        m_pFrame = std::make_unique<CMainFrame>(m_app);
        CUiPrompts& prompts = m_pFrame->Prompts();
        prompts.m_ask = [this](QWidget*, const QString& strText, QMessageBox::StandardButtons) {
            m_asked << strText;
            if (m_answers.empty()) return QMessageBox::No;
            const QMessageBox::StandardButton answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        };
        prompts.m_tell = [this](QWidget*, const QString& strText) { m_told << strText; };
        prompts.m_whyRefPoints = [](QWidget*, bool&) {};
        CScanPrompts& scan = m_pFrame->Acquisition().Prompts();
        scan.m_chooseSource = [this](QWidget*, const QStringList& arrCaptions, int nCurrent) {
            m_sources = arrCaptions;
            m_nSourceShownAt = nCurrent;
            return int(arrCaptions.indexOf(m_strChoose));
        };
        scan.m_scanDialog = [this](QWidget*, CSaneDevice& device, const QString& strCaption,
                                   const CScanPrompts::PreviewFn&) {
            m_strDialogCaption = strCaption;
            m_strModeShown = device.OptionValue("mode");
            for (const auto& [name, value] : m_dialogSettings)
                EXPECT_TRUE(device.SetOption(name, value)) << name;
            return m_bScan;
        };
        scan.m_tell = [this](QWidget*, const QString& strText) { m_told << strText; };
        m_pFrame->StartUp();
        m_pFrame->resize(900, 600);
        QApplication::processEvents();
    }
    CStitchView* Pane(int nPane) const { return m_pFrame->ActiveChild()->PaneView(nPane); }
    QString Title(int nPane) const { return m_pFrame->ActiveChild()->GetPaneTitle(Pane(nPane)); }

    QTemporaryDir m_config;
    CAppContext m_app;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::deque<QMessageBox::StandardButton> m_answers;
    QStringList m_asked, m_told, m_sources;
    int m_nSourceShownAt = -1;
    QString m_strChoose = QStringLiteral("Noname frontend-tester (test:0)");
    QString m_strDialogCaption;
    std::string m_strModeShown;
    std::vector<std::pair<std::string, std::string>> m_dialogSettings{{"resolution", "30"}};
    bool m_bScan = true;
};

} // namespace

TEST_F(AcquireTest, FirstAcquireListsSourcesScansIntoTheActivePaneAndRemembersTheChoice) {
    m_dialogSettings = {{"mode", "Color"}, {"resolution", "30"}};
    m_pFrame->ActiveChild()->SetActivePane(Pane(2));
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_EQ(m_sources, (QStringList{m_strChoose, QStringLiteral("Noname frontend-tester (test:1)")}));
    EXPECT_EQ(m_strDialogCaption, m_strChoose);
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(2)));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Pane(2)->Image()->Bpp(), 24u);
    EXPECT_EQ(Pane(2)->Image()->Width(), 94u); // 80 mm at 30 dpi
    EXPECT_TRUE(Pane(2)->Image()->HasMask());
    EXPECT_EQ(Title(2), QStringLiteral("Acquired Image 1"));
    EXPECT_TRUE(Pane(2)->IsModified());
    EXPECT_TRUE(m_pFrame->ActiveChild()->GetPanePath(Pane(2)).isEmpty());
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();

    const CScannerSettings stored = COptionsStore().LoadScanner();
    EXPECT_EQ(stored.m_strDevice, "test:0");
    EXPECT_EQ(stored.m_options.at("mode"), "Color");
    EXPECT_EQ(stored.m_options.at("resolution"), "30");

    // A new session opens the same device with the same options, without the source list.
    NewFrame();
    m_sources.clear();
    m_dialogSettings.clear();
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_TRUE(m_sources.isEmpty());
    EXPECT_EQ(m_strModeShown, "Color");
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Pane(1)->Image()->Bpp(), 24u);
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1")); // the counter starts with the program
}

TEST_F(AcquireTest, SelectSourceShowsTheRememberedDeviceAndAnotherChoiceForgetsItsOptions) {
    COptionsStore().SaveScanner({"test:1", {{"mode", "Color"}}});
    m_strChoose = QStringLiteral("Noname frontend-tester (test:0)");
    m_pFrame->OnCommand(ID_TWAIN_SELECT_SOURCE);
    EXPECT_EQ(m_nSourceShownAt, 1);
    EXPECT_EQ(COptionsStore().LoadScanner(), (CScannerSettings{"test:0", {}}));
    // Cancel changes nothing.
    m_strChoose.clear();
    m_pFrame->OnCommand(ID_TWAIN_SELECT_SOURCE);
    EXPECT_EQ(COptionsStore().LoadScanner().m_strDevice, "test:0");
}

TEST_F(AcquireTest, FeederPagesReplaceOneAnotherAfterTheSaveQuestionUntilCancel) {
    COptionsStore().SaveScanner({"test:0", {{"source", "Automatic Document Feeder"}, {"resolution", "25"}}});
    m_dialogSettings.clear();
    // Pages 2 and 3 replace the unsaved page before them (No); at page 4 the user keeps page 3.
    m_answers = {QMessageBox::No, QMessageBox::No, QMessageBox::Cancel};
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_EQ(m_asked.size(), 3);
    EXPECT_TRUE(m_asked.value(0).contains(QStringLiteral("Acquired Image 1")));
    EXPECT_TRUE(m_asked.value(2).contains(QStringLiteral("Acquired Image 3")));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 3"));
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(2)));
    EXPECT_TRUE(m_told.isEmpty());
}

TEST_F(AcquireTest, FeederRunningEmptyEndsQuietlyAfterItsLastPage) {
    COptionsStore().SaveScanner({"test:0", {{"source", "Automatic Document Feeder"}, {"resolution", "25"}}});
    m_dialogSettings.clear();
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE); // every question answered No
    EXPECT_EQ(m_asked.size(), 9);
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 10"));
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();
}

TEST_F(AcquireTest, CancelInsideAPageKeepsThePaneAsItWas) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    const CRasterImage* pBefore = Pane(1)->Image();
    const uint32_t nWidthBefore = pBefore->Width();

    m_dialogSettings = {{"resolution", "60"}};
    m_pFrame->Acquisition().SetProgressFn(HoldUntilCancel());
    bool bProgressShown = false;
    ActOnNextDialog<CProgressDlg>([&](CProgressDlg* pDlg) {
        bProgressShown = pDlg->windowTitle() == QStringLiteral("Progress - scanning");
        pDlg->CancelButton()->click();
    });
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_TRUE(bProgressShown);
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    EXPECT_EQ(Pane(1)->Image()->Width(), nWidthBefore);
    // Nothing reached the pane, so nothing was asked or told.
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(m_told.isEmpty());
}

TEST_F(AcquireTest, DeviceErrorsAreReportedWithTheDeviceNameAndLeaveThePane) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    Pane(1)->SetModified(false);
    m_dialogSettings = {{"read-return-value", "SANE_STATUS_JAMMED"}};
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_EQ(m_told.size(), 1);
    EXPECT_EQ(m_told[0], QStringLiteral("Scanning with \"test:0\" failed: Document feeder jammed."));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));

    // A remembered device that is gone.
    COptionsStore().SaveScanner({"nosuch:scanner", {}});
    m_told.clear();
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_EQ(m_told.size(), 1);
    EXPECT_TRUE(m_told[0].startsWith(QStringLiteral("Scanning with \"nosuch:scanner\" failed: ")));
}

TEST_F(AcquireTest, WithoutAWindowThePageGoesIntoPaneOneOfANewSideBySideWindow) {
    COptionsStore().SaveScanner({"test:0", {}});
    for (CChildFrame* pChild : m_pFrame->Children())
        pChild->close();
    QApplication::processEvents();
    ASSERT_EQ(m_pFrame->ActiveChild(), nullptr);
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_NE(m_pFrame->ActiveChild(), nullptr);
    EXPECT_TRUE(m_pFrame->ActiveChild()->IsSideBySide());
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));
}

TEST_F(AcquireTest, DialogCancelScansNothing) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_bScan = false;
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_TRUE(m_told.isEmpty());
}

TEST_F(AcquireTest, ImageThatCannotBeMadeIsReportedAndThePaneKeepsItsPicture) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    Pane(1)->SetModified(false);
    CRasterImage invalid;
    EXPECT_FALSE(m_pFrame->PlaceAcquiredImage(invalid));
    EXPECT_EQ(m_told, QStringList{QStringLiteral("Error! Can't create image.")});
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
}

TEST_F(AcquireTest, ScanCommandsBelongToManualMode) {
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_TWAIN_ACQUIRE));
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_TWAIN_SELECT_SOURCE));
    m_pFrame->SwitchMode(true);
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_TWAIN_ACQUIRE));
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_TWAIN_SELECT_SOURCE));
}

// The real dialogs.
TEST(ScanDialogs, SourceListShowsCaptionsAsPlainTextAndReturnsTheChosenRow) {
    CSourceDialog dlg({QStringLiteral("<b>A</b> (x:0)"), QStringLiteral("B (y:1)")}, 1);
    EXPECT_EQ(dlg.Chosen(), 1);
    EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("<b>A</b> (x:0)"));
    dlg.List()->setCurrentRow(0);
    EXPECT_EQ(dlg.Chosen(), 0);
}

TEST(ScanDialogs, ScanDialogIsBuiltFromTheDeviceAndSetsItsChanges) {
    ASSERT_TRUE(KeepSaneTestBackendLoaded());
    CSaneLibrary library;
    CSaneDevice device;
    ASSERT_TRUE(device.Open("test:0"));
    int nPreviews = 0;
    CScanDialog dlg(device, QStringLiteral("Noname frontend-tester (test:0)"), [&](CRasterImage& image) {
        ++nPreviews;
        return device.ScanPage(image, {}, 0, true);
    });
    dlg.show();
    for (const char* pszName : {"source", "mode", "resolution", "tl-x", "tl-y", "br-x", "br-y"})
        EXPECT_NE(dlg.Editor(pszName), nullptr) << pszName;
    auto* pMode = qobject_cast<QComboBox*>(dlg.Editor("mode"));
    ASSERT_NE(pMode, nullptr);
    EXPECT_EQ(pMode->currentText(), QStringLiteral("Gray"));
    pMode->setCurrentIndex(pMode->findText(QStringLiteral("Color")));
    emit pMode->textActivated(QStringLiteral("Color"));
    EXPECT_EQ(device.OptionValue("mode"), "Color");
    auto* pWidth = qobject_cast<QDoubleSpinBox*>(dlg.Editor("br-x"));
    ASSERT_NE(pWidth, nullptr);
    pWidth->setValue(55);
    EXPECT_EQ(device.OptionValue("br-x"), "55");
    // The form is built again from the device.
    const QPointer<QComboBox> pOldMode(pMode);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pOldMode.isNull(); }));
    EXPECT_EQ(qobject_cast<QComboBox*>(dlg.Editor("mode"))->currentText(), QStringLiteral("Color"));

    ASSERT_TRUE(dlg.PreviewButton()->isVisible());
    dlg.PreviewButton()->click();
    EXPECT_EQ(nPreviews, 1);
    EXPECT_FALSE(dlg.PreviewLabel()->pixmap().isNull());
}
