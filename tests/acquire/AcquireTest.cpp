// The scanner commands on the real main frame with the SANE "test" backend: source list, scan
// dialog, pages into panes with the save question, feeder pages, Cancel, device errors naming the
// device, the remembered device and options.
#include "Acquire.h"
#include "AppContext.h"
#include "ChildFrame.h"
#include "Commands.h"
#include "FakeDsm.h"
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

#include <dlfcn.h>

#include <array>
#include <deque>
#include <memory>

namespace {

class AcquireTest : public testing::Test {
  protected:
    // Each test gets its own frame, built on a fresh settings record, with scripted prompts in
    // place before start-up.
    void SetUp() override {
        ASSERT_TRUE(KeepSaneTestBackendLoaded());
        // The settings file of this test alone: tests run side by side.
        ASSERT_TRUE(m_config.isValid());
        // Config files that follow the XDG location land in the temporary directory, which
        // QTemporaryDir removes along with the fixture.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        m_app.m_options = COptions();
        m_app.m_options.m_nIsShowDemonstrationDlgAtStartup = 0; // no modal browser at start-up
        m_app.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
        NewFrame();
    }
    void TearDown() override { CloseFrame(); }
    // Every pane is marked unmodified before the frame is destroyed, so no unsaved page is left
    // when it goes.
    void CloseFrame() {
        if (m_pFrame)
            for (CChildFrame* pChild : m_pFrame->Children())
                for (int nPane = 1; nPane <= 2; ++nPane)
                    pChild->PaneView(nPane)->SetModified(false);
        m_pFrame.reset();
    }
    // Also called mid-test to stand for a new session: the old frame goes first, and the settings
    // directory stays.
    void NewFrame() {
        CloseFrame();
        m_pFrame = std::make_unique<CMainFrame>(m_app);
        CUiPrompts& prompts = m_pFrame->Prompts();
        // Records each question; answers come from m_answers in order, and an empty queue answers
        // No.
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
        // Records the list and the preselected row. The answer is m_strChoose's row, or -1 when
        // that caption is not listed or is empty, which the tests use as Cancel.
        scan.m_chooseSource = [this](QWidget*, const QStringList& arrCaptions, int nCurrent) {
            m_sources = arrCaptions;
            m_nSourceShownAt = nCurrent;
            return int(arrCaptions.indexOf(m_strChoose));
        };
        // Stands in for the scan dialog: records the caption and the device's mode before any
        // change, applies m_dialogSettings to the device, and answers m_bScan.
        scan.m_scanDialog = [this](QWidget*, CSaneDevice& device, const QString& strCaption,
                                   const CScanPrompts::PreviewFn&) {
            m_strDialogCaption = strCaption;
            m_strModeShown = device.OptionValue("mode");
            for (const auto& [name, value] : m_dialogSettings)
                EXPECT_TRUE(device.SetOption(name, value)) << name;
            return m_bScan;
        };
        scan.m_tell = [this](QWidget*, const QString& strText) { m_told << strText; };
        // Started only after every prompt is replaced, so any prompt during start-up goes to the
        // scripts.
        m_pFrame->StartUp();
        m_pFrame->resize(900, 600);
        QApplication::processEvents();
    }
    // Panes and titles always refer to the active document window.
    CStitchView* Pane(int nPane) const { return m_pFrame->ActiveChild()->PaneView(nPane); }
    QString Title(int nPane) const { return m_pFrame->ActiveChild()->GetPaneTitle(Pane(nPane)); }

    QTemporaryDir m_config;
    CAppContext m_app;
    std::unique_ptr<CMainFrame> m_pFrame;
    std::deque<QMessageBox::StandardButton> m_answers;
    QStringList m_asked, m_told, m_sources;
    int m_nSourceShownAt = -1;
    // The caption of the first SANE test device and the default choice in the source list.
    QString m_strChoose = QStringLiteral("Noname frontend-tester (test:0)");
    QString m_strDialogCaption;
    std::string m_strModeShown;
    std::vector<std::pair<std::string, std::string>> m_dialogSettings{{"resolution", "30"}};
    bool m_bScan = true;
};

// The scanner commands with TWAIN sources from the fake manager, beside the SANE test devices.
class TwainTest : public AcquireTest {
  protected:
    // Entry points of the fake source manager library, looked up by name.
    struct CFake {
        decltype(&FakeDsm_Start) m_start;
        decltype(&FakeDsm_Log) m_log;
        decltype(&FakeDsm_Send) m_send;
        decltype(&FakeDsm_OpenHandles) m_openHandles;
    };
    // The fake the frame loads, loaded here too so that its state outlives every manager close.
    static const CFake& Fake() {
        static const CFake fake = [] {
            // RTLD_NODELETE keeps the library mapped after the frame unloads it, so the script and
            // log held inside it survive.
            void* pLibrary = dlopen(QM_FAKE_TWAIN_DSM, RTLD_NOW | RTLD_NODELETE);
            EXPECT_NE(pLibrary, nullptr) << dlerror();
            return CFake{
                reinterpret_cast<decltype(&FakeDsm_Start)>(dlsym(pLibrary, "FakeDsm_Start")),
                reinterpret_cast<decltype(&FakeDsm_Log)>(dlsym(pLibrary, "FakeDsm_Log")),
                reinterpret_cast<decltype(&FakeDsm_Send)>(dlsym(pLibrary, "FakeDsm_Send")),
                reinterpret_cast<decltype(&FakeDsm_OpenHandles)>(dlsym(pLibrary, "FakeDsm_OpenHandles"))};
        }();
        return fake;
    }
    void SetUp() override {
        AcquireTest::SetUp();
        ASSERT_NE(Fake().m_start, nullptr);
        // Every TWAIN test starts from a default script; tests that need another one call Begin
        // again.
        Begin({});
    }
    // A fresh fake with `script`, loaded by the frame's next scanner command.
    void Begin(const CFakeDsmScript& script) {
        // The frame is pointed at the same library path, so dlopen gives it this already loaded
        // copy.
        Fake().m_start(&script);
        m_pFrame->Acquisition().SetTwainLibrary(QM_FAKE_TWAIN_DSM);
    }
    // The fake's log, one call per line.
    static QStringList Log() { return QString::fromUtf8(Fake().m_log()).split('\n', Qt::SkipEmptyParts); }
    // The source sends a message from a thread of its own; the frame takes it up on its GUI thread.
    void Send(TW_UINT16 nMessage) { Fake().m_send(nMessage, true); }
    bool SourceOpen() const { return m_pFrame->Acquisition().IsSourceInterfaceOpen(); }
    // RGBQUAD's fields are blue, green, red and reserved: blue is 7, green is 100 + 50 y and red
    // is 40 x page + 10 x, both kept in 8 bits. Page 2 at x 1, y 0 gives red 90, green 100.
    static RGBQUAD FakePixel(int nPage, int x, int y) {
        return RGBQUAD{7, uint8_t(100 + 50 * y), uint8_t(40 * nPage + 10 * x), 0};
    }
    // Checks every pixel of the pane against FakePixel for the 0-based page number; the reserved
    // byte is not compared.
    void ExpectPage(int nPane, int nPage) const {
        const CRasterImage* pImage = Pane(nPane)->Image();
        ASSERT_TRUE(pImage && pImage->IsValid());
        ASSERT_EQ(pImage->Width(), uint32_t(kFakePageWidth));
        ASSERT_EQ(pImage->Height(), uint32_t(kFakePageHeight));
        for (int y = 0; y < kFakePageHeight; ++y)
            for (int x = 0; x < kFakePageWidth; ++x) {
                const RGBQUAD expected = FakePixel(nPage, x, y);
                const RGBQUAD got = pImage->PixelColor(x, y);
                EXPECT_EQ((std::array{got.rgbRed, got.rgbGreen, got.rgbBlue}),
                          (std::array{expected.rgbRed, expected.rgbGreen, expected.rgbBlue}))
                    << "page " << nPage << " at " << x << "," << y;
            }
    }
};

// The first log line each time the frame opens the fake manager.
const QString kOpenManagerLine =
    QStringLiteral("PARENT OPENDSM Brenholt/Generic/Quiltmere x64 4.0 4.0 13/1 2.3 0x20000003");

} // namespace

// Pane 2 is made active, so the page lands there and pane 1 stays empty.
TEST_F(AcquireTest, FirstAcquireListsSourcesScansIntoTheActivePaneAndRemembersTheChoice) {
    m_dialogSettings = {{"mode", "Color"}, {"resolution", "30"}};
    m_pFrame->ActiveChild()->SetActivePane(Pane(2));
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    // The two SANE test devices, in the backend's order.
    EXPECT_EQ(m_sources, (QStringList{m_strChoose, QStringLiteral("Noname frontend-tester (test:1)")}));
    EXPECT_EQ(m_strDialogCaption, m_strChoose);
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(2)));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Pane(2)->Image()->Bpp(), 24u);
    // 80 / 25.4 x 30 = 94.49, so 94 whole pixels.
    EXPECT_EQ(Pane(2)->Image()->Width(), 94u); // 80 mm at 30 dpi
    EXPECT_TRUE(Pane(2)->Image()->HasMask());
    EXPECT_EQ(Title(2), QStringLiteral("Acquired Image 1"));
    // A scanned page counts as unsaved and has no file path.
    EXPECT_TRUE(Pane(2)->IsModified());
    EXPECT_TRUE(m_pFrame->ActiveChild()->GetPanePath(Pane(2)).isEmpty());
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();

    // The command stores both the device and the options set in the dialog.
    const CScannerSettings stored = COptionsStore().LoadScanner();
    EXPECT_EQ(stored.m_strDevice, "test:0");
    EXPECT_EQ(stored.m_options.at("mode"), "Color");
    EXPECT_EQ(stored.m_options.at("resolution"), "30");

    // A new session opens the same device with the same options, without the source list.
    NewFrame();
    m_sources.clear();
    // Nothing is set in the dialog this time, so Color can only come from the stored options.
    m_dialogSettings.clear();
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_TRUE(m_sources.isEmpty());
    EXPECT_EQ(m_strModeShown, "Color");
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Pane(1)->Image()->Bpp(), 24u);
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1")); // the counter starts with the program
}

// test:1 is the second entry, so the list opens at row 1; choosing test:0 stores it with no
// options.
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

// The stored source option makes the test backend deliver feeder pages; each new page asks before
// it replaces the unsaved one in pane 1.
TEST_F(AcquireTest, FeederPagesReplaceOneAnotherAfterTheSaveQuestionUntilCancel) {
    COptionsStore().SaveScanner({"test:0", {{"source", "Automatic Document Feeder"}, {"resolution", "25"}}});
    m_dialogSettings.clear();
    // Pages 2 and 3 replace the unsaved page before them (No); at page 4 the user keeps page 3.
    m_answers = {QMessageBox::No, QMessageBox::No, QMessageBox::Cancel};
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    // The questions come before pages 2, 3 and 4, and each names the page it would replace.
    EXPECT_EQ(m_asked.size(), 3);
    EXPECT_TRUE(m_asked.value(0).contains(QStringLiteral("Acquired Image 1")));
    EXPECT_TRUE(m_asked.value(2).contains(QStringLiteral("Acquired Image 3")));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 3"));
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(2)));
    EXPECT_TRUE(m_told.isEmpty());
}

// With every question answered No, the feeder gives ten pages and nine questions, and its end
// shows no message.
TEST_F(AcquireTest, FeederRunningEmptyEndsQuietlyAfterItsLastPage) {
    COptionsStore().SaveScanner({"test:0", {{"source", "Automatic Document Feeder"}, {"resolution", "25"}}});
    m_dialogSettings.clear();
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE); // every question answered No
    EXPECT_EQ(m_asked.size(), 9);
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 10"));
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();
}

// The first scan fills pane 1. The second, at 60 dpi, is held by the progress function until the
// progress dialog's Cancel is clicked.
TEST_F(AcquireTest, CancelInsideAPageKeepsThePaneAsItWas) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    const CRasterImage* pBefore = Pane(1)->Image();
    const uint32_t nWidthBefore = pBefore->Width();

    m_dialogSettings = {{"resolution", "60"}};
    m_pFrame->Acquisition().SetProgressFn(HoldUntilCancel());
    bool bProgressShown = false;
    // Runs when the next progress dialog shows: records its title and presses Cancel.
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

// Marked unmodified so that no save question comes with the next command.
TEST_F(AcquireTest, DeviceErrorsAreReportedWithTheDeviceNameAndLeaveThePane) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    Pane(1)->SetModified(false);
    // This test backend option makes reading fail with the jam status.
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

// processEvents lets the closes complete before the check that no window is active.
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

// m_bScan false stands for the scan dialog's Cancel.
TEST_F(AcquireTest, DialogCancelScansNothing) {
    COptionsStore().SaveScanner({"test:0", {}});
    m_bScan = false;
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_TRUE(m_told.isEmpty());
}

// A default-constructed image is invalid; placing it reports the error and keeps pane 1's page and
// title.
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

// SwitchMode(true) turns on automatic mode, where both scanner commands are disabled.
TEST_F(AcquireTest, ScanCommandsBelongToManualMode) {
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_TWAIN_ACQUIRE));
    EXPECT_TRUE(m_pFrame->IsCommandEnabled(ID_TWAIN_SELECT_SOURCE));
    m_pFrame->SwitchMode(true);
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_TWAIN_ACQUIRE));
    EXPECT_FALSE(m_pFrame->IsCommandEnabled(ID_TWAIN_SELECT_SOURCE));
}

// The real dialogs.
TEST(ScanDialogs, SourceListShowsCaptionsAsPlainTextAndReturnsTheChosenRow) {
    // Row 1 is preselected; the markup shows as plain text, not as rich text.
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
    // The preview callback counts its calls and scans a page on the open device.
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
    // setCurrentIndex alone does not emit textActivated, which Qt sends only for user choices, so
    // the signal is emitted by hand.
    emit pMode->textActivated(QStringLiteral("Color"));
    EXPECT_EQ(device.OptionValue("mode"), "Color");
    auto* pWidth = qobject_cast<QDoubleSpinBox*>(dlg.Editor("br-x"));
    ASSERT_NE(pWidth, nullptr);
    // A spin box value reaches the device at once, as the option read back shows.
    pWidth->setValue(55);
    EXPECT_EQ(device.OptionValue("br-x"), "55");
    // The form is built again from the device.
    const QPointer<QComboBox> pOldMode(pMode);
    // Setting an option rebuilds the form later: the old combo box is deleted, and its replacement
    // shows the device's current mode.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pOldMode.isNull(); }));
    EXPECT_EQ(qobject_cast<QComboBox*>(dlg.Editor("mode"))->currentText(), QStringLiteral("Color"));

    // The preview button is visible because the dialog was shown; one click runs the callback once
    // and fills the preview label.
    ASSERT_TRUE(dlg.PreviewButton()->isVisible());
    dlg.PreviewButton()->click();
    EXPECT_EQ(nPreviews, 1);
    EXPECT_FALSE(dlg.PreviewLabel()->pixmap().isNull());
}

// TWAIN sources follow the SANE devices with a (TWAIN) suffix; the chosen one is stored as twain:
// plus its name, with no options.
TEST_F(TwainTest, SourcesAreListedBesideTheSaneDevicesAndTheChoiceIsRemembered) {
    m_strChoose = QStringLiteral("Fakeware Fake Camera (TWAIN)");
    m_pFrame->OnCommand(ID_TWAIN_SELECT_SOURCE);
    EXPECT_EQ(m_sources, (QStringList{QStringLiteral("Noname frontend-tester (test:0)"),
                                      QStringLiteral("Noname frontend-tester (test:1)"),
                                      QStringLiteral("Fakeware Fake Scanner (TWAIN)"), m_strChoose}));
    EXPECT_EQ(COptionsStore().LoadScanner(), (CScannerSettings{"twain:Fake Camera", {}}));
    // The manager is opened, the sources are enumerated, and the user selection is made with the
    // chosen name.
    EXPECT_EQ(Log(), (QStringList{kOpenManagerLine, "ENTRYPOINT GET", "IDENTITY GETFIRST", "IDENTITY GETNEXT",
                                  "IDENTITY GETNEXT", "STATUS GET", "IDENTITY GETDEFAULT",
                                  "IDENTITY USERSELECT Fake Camera"}));
    // The list shows the remembered source; a SANE device chosen then replaces it.
    m_strChoose = QStringLiteral("Noname frontend-tester (test:1)");
    m_pFrame->OnCommand(ID_TWAIN_SELECT_SOURCE);
    // Row 3 is the remembered camera.
    EXPECT_EQ(m_nSourceShownAt, 3);
    EXPECT_EQ(COptionsStore().LoadScanner().m_strDevice, "test:1");
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();
}

// The command opens the fake scanner and enables it with its own interface; pages come only after
// the source sends its ready message.
TEST_F(TwainTest, ThreePagesArriveOneAfterTheOtherWithTheSaveQuestionAndTheSourceClosesInOrder) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    Begin({.m_nPages = 3});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_TRUE(SourceOpen());
    EXPECT_EQ(Log(), (QStringList{kOpenManagerLine, "ENTRYPOINT GET", "IDENTITY GETDEFAULT",
                                  "IDENTITY USERSELECT Fake Scanner", "IDENTITY OPENDS Fake Scanner",
                                  "CALLBACK REGISTER_CALLBACK", "CAPABILITY SET INT16 -1",
                                  "USERINTERFACE ENABLEDS ShowUI=1"}));
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));

    const qsizetype nBefore = Log().size();
    m_answers = {QMessageBox::No, QMessageBox::No};
    // Sent from another thread; qWaitFor runs the event loop so the frame takes it up, and the
    // three pages and two questions follow.
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Title(1) == QStringLiteral("Acquired Image 3"); }));
    // Pane 1 ends with the third page, index 2.
    ExpectPage(1, 2);
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(2)));
    ASSERT_EQ(m_asked.size(), 2);
    EXPECT_TRUE(m_asked[0].contains(QStringLiteral("Acquired Image 1")));
    EXPECT_TRUE(m_asked[1].contains(QStringLiteral("Acquired Image 2")));
    // Each page leaves four log lines, and every image handle the transfers gave out is freed.
    QStringList transfers;
    for (int nPage = 0; nPage < 3; ++nPage)
        transfers << "IMAGEINFO GET"
                  << "IMAGENATIVEXFER GET"
                  << "STATUS GET"
                  << "PENDINGXFERS ENDXFER";
    EXPECT_EQ(Log().mid(nBefore), transfers);
    EXPECT_EQ(Fake().m_openHandles(), 0);
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();

    // The source's close request disables and closes it; the manager is closed only when the frame
    // is destroyed.
    Send(MSG_CLOSEDSREQ);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !SourceOpen(); }));
    CloseFrame();
    EXPECT_EQ(Log().mid(nBefore + transfers.size()),
              (QStringList{"USERINTERFACE DISABLEDS", "IDENTITY CLOSEDS", "PARENT CLOSEDSM"}));
}

// The close is put off until all three transfers have ended; the disable and the close come right
// after the last one.
TEST_F(TwainTest, CloseRequestDuringTheSaveQuestionWaitsForTheTransfersToEnd) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    Begin({.m_nPages = 3});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    const qsizetype nBefore = Log().size();
    // The close request arrives while the first question is up (its event loop runs).
    CUiPrompts& prompts = m_pFrame->Prompts();
    prompts.m_ask = [this](QWidget*, const QString& strText, QMessageBox::StandardButtons) {
        if (m_asked.isEmpty()) {
            Send(MSG_CLOSEDSREQ);
            QApplication::processEvents();
        }
        m_asked << strText;
        return QMessageBox::No;
    };
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !SourceOpen(); }));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 3"));
    ExpectPage(1, 2);
    const QStringList log = Log().mid(nBefore);
    EXPECT_EQ(log.count(QStringLiteral("PENDINGXFERS ENDXFER")), 3);
    EXPECT_EQ(log.mid(log.size() - 3),
              (QStringList{"PENDINGXFERS ENDXFER", "USERINTERFACE DISABLEDS", "IDENTITY CLOSEDS"}));
}

// Cancel comes at the first question, before page 2 replaces page 1. Page 2 has already been
// transferred and ended, then the reset drops page 3, and pane 1 keeps page 0.
TEST_F(TwainTest, CancelAtTheSaveQuestionDropsThePagesStillPending) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    Begin({.m_nPages = 3});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    const qsizetype nBefore = Log().size();
    m_answers = {QMessageBox::Cancel};
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Log().last() == QStringLiteral("PENDINGXFERS RESET"); }));
    EXPECT_EQ(Log().mid(nBefore), (QStringList{"IMAGEINFO GET", "IMAGENATIVEXFER GET", "STATUS GET",
                                               "PENDINGXFERS ENDXFER", "IMAGEINFO GET", "IMAGENATIVEXFER GET",
                                               "STATUS GET", "PENDINGXFERS ENDXFER", "PENDINGXFERS RESET"}));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    ExpectPage(1, 0);
    EXPECT_EQ(Fake().m_openHandles(), 0);
}

// Between setting the transfer count to -1 and enabling, the log shows a status query, a
// current-value read and a set to 2, the fake's page count.
TEST_F(TwainTest, SourceAnsweringCheckStatusGetsItsCurrentCountBack) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    // The source is ready the moment it is enabled, calling back from inside that call.
    Begin({.m_nPages = 2, .m_bCheckStatus = true, .m_bReadyOnEnable = true});
    m_answers = {QMessageBox::No};
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    const QStringList log = Log();
    const qsizetype nSet = log.indexOf(QStringLiteral("CAPABILITY SET INT16 -1"));
    ASSERT_GE(nSet, 0);
    EXPECT_EQ(log.mid(nSet, 5), (QStringList{"CAPABILITY SET INT16 -1", "STATUS GET", "CAPABILITY GETCURRENT",
                                             "CAPABILITY SET UINT16 2", "USERINTERFACE ENABLEDS ShowUI=1"}));
    // No Send is needed because the pages come from inside the enable call; one No lets page 2
    // replace page 1.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Title(1) == QStringLiteral("Acquired Image 2"); }));
    ExpectPage(1, 1);
    EXPECT_EQ(Fake().m_openHandles(), 0);
}

// Page index 1 fails with a paper jam: the first transfer ends normally, and the second is reset
// instead of ended, which also drops the third.
TEST_F(TwainTest, FailedTransferResetsThePendingOnesNamesTheSourceAndKeepsThePane) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    Begin({.m_nPages = 3, .m_nFailPage = 1, .m_nFailCondition = TWCC_PAPERJAM});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    const qsizetype nBefore = Log().size();
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_told.isEmpty(); }));
    EXPECT_EQ(m_told,
              QStringList{QStringLiteral("Scanning with \"Fake Scanner\" failed: Document feeder jammed.")});
    EXPECT_EQ(Log().mid(nBefore),
              (QStringList{"IMAGEINFO GET", "IMAGENATIVEXFER GET", "STATUS GET", "PENDINGXFERS ENDXFER",
                           "IMAGEINFO GET", "IMAGENATIVEXFER GET", "STATUS GET", "PENDINGXFERS RESET"}));
    EXPECT_EQ(Title(1), QStringLiteral("Acquired Image 1"));
    ExpectPage(1, 0);
    // Page 0 went into an empty pane and page 1 never arrived, so nothing was asked.
    EXPECT_TRUE(m_asked.isEmpty());
    EXPECT_TRUE(SourceOpen()); // its interface stays until the source asks to close
    EXPECT_EQ(Fake().m_openHandles(), 0);
}

// The fake does not give the page length in advance; the page still arrives whole as page 0.
TEST_F(TwainTest, PageOfALengthUnknownBeforeTheScanArrives) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    Begin({.m_bUnknownLength = true});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return CMainFrame::HasValidImage(Pane(1)); }));
    ExpectPage(1, 0);
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();
}

TEST_F(TwainTest, SourceThatCannotOpenIsReportedByName) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    // Opening the source fails with the maximum-connections condition, which is reported as Device
    // busy.
    Begin({.m_nOpenFailCondition = TWCC_MAXCONNECTIONS});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_EQ(m_told, QStringList{QStringLiteral("Scanning with \"Fake Scanner\" failed: Device busy.")});
    EXPECT_FALSE(SourceOpen());
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
}

TEST_F(TwainTest, ImageThatIsNoBitmapIsReportedAndTheHandleFreed) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    // The transfer gives a handle that holds no bitmap: it is reported and freed, and the transfer
    // is ended, not reset.
    Begin({.m_bBadImage = true});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    Send(MSG_XFERREADY);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_told.isEmpty(); }));
    EXPECT_EQ(m_told, QStringList{QStringLiteral("Error! Can't create image.")});
    EXPECT_FALSE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(Fake().m_openHandles(), 0);
    EXPECT_EQ(Log().last(), QStringLiteral("PENDINGXFERS ENDXFER"));
}

// Ctrl+N normally opens a new window. While the source interface is open the key does nothing;
// after the close it works again.
TEST_F(TwainTest, AcceleratorsRestWhileTheSourceInterfaceIsOpen) {
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    ASSERT_TRUE(SourceOpen());
    m_pFrame->activateWindow();
    const size_t nWindows = m_pFrame->Children().size();
    QTest::keyClick(m_pFrame.get(), Qt::Key_N, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(m_pFrame->Children().size(), nWindows);
    Send(MSG_CLOSEDSREQ);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !SourceOpen(); }));
    QTest::keyClick(m_pFrame.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pFrame->Children().size() == nWindows + 1; }));
}

TEST_F(TwainTest, WithoutAManagerNothingOfTwainShowsAndSaneScansAsBefore) {
    // A manager path that does not exist.
    m_pFrame->Acquisition().SetTwainLibrary("/nonexistent/libtwaindsm.so");
    // A TWAIN source remembered from a machine that had a manager.
    COptionsStore().SaveScanner({"twain:Fake Scanner", {}});
    m_pFrame->OnCommand(ID_TWAIN_ACQUIRE);
    EXPECT_EQ(m_sources, (QStringList{QStringLiteral("Noname frontend-tester (test:0)"),
                                      QStringLiteral("Noname frontend-tester (test:1)")}));
    // The remembered TWAIN source is not listed, so the list is shown; its default choice, test:0,
    // is scanned and stored.
    EXPECT_TRUE(CMainFrame::HasValidImage(Pane(1)));
    EXPECT_EQ(COptionsStore().LoadScanner().m_strDevice, "test:0");
    EXPECT_TRUE(m_told.isEmpty()) << m_told.join('|').toStdString();
    // The frame never opened the fake, so its log stays empty.
    EXPECT_TRUE(Log().isEmpty());
}
