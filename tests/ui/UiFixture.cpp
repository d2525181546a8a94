/*
 * Builds a fresh main frame for each UI test, with every prompt and dialog replaced by a lambda
 * that records what was shown and answers from a queue. SetUp makes an empty folder of the test's
 * own, resets the options and calls NewFrame, which points the recent-file store and the
 * demonstration files into that folder. TearDownFrame clears the panes' modified flags before
 * destroying the frame. TearDown then removes the folder.
 */
#include "UiFixture.h"

#include "Demonstration.h"
#include "MicroView.h"
#include "Options.h"

#include <QApplication>

#include <unistd.h>

void CUiTest::SetUp() {
    // The process id and the test name keep parallel runs and different tests out of each other's
    // folders.
    m_dir = std::filesystem::temp_directory_path() /
            ("quiltmere-ui-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind by a crashed run with the same pid and name is emptied first.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_app.m_options = COptions();
    m_app.m_arrProjectionNames = {"spherical", "cylindrical", "plane"};
    m_app.m_options.m_bIsArmMode = true;
    NewFrame();
}

void CUiTest::NewFrame() {
    TearDownFrame();
    // Only the records and counters are cleared; queued answers, paths, choices and the two flags
    // carry over into the new frame.
    m_asked.clear();
    m_told.clear();
    m_hints.clear();
    m_jobMessages.clear();
    m_nRefPointsNeeded = 0;
    m_nBrowserShown = 0;
    m_formats.clear();
    m_pFrame = std::make_unique<CMainFrame>(m_app);
    m_pFrame->SetRecentFileStore(QString::fromStdString(TempPath("recent.ini")));
    CUiPrompts& prompts = m_pFrame->Prompts();
    // Each question takes the front of m_answers; once the queue is empty every question is
    // answered Yes.
    prompts.m_ask = [this](QWidget*, const QString& strText, QMessageBox::StandardButtons) {
        m_asked << strText;
        if (m_answers.empty()) return QMessageBox::Yes;
        const QMessageBox::StandardButton answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    };
    prompts.m_tell = [this](QWidget*, const QString& strText) { m_told << strText; };
    prompts.m_hint = [this](QWidget*, int, const QString& strCaption, bool& bShow) {
        m_hints << strCaption;
        // A ticked box means "don't show again", so bShow is its negation.
        bShow = !m_bHintTicked;
    };
    prompts.m_whyRefPoints = [this](QWidget*, bool& bShow) {
        m_hints << QStringLiteral("Quiltmere Panorama - Reference Point Info");
        bShow = !m_bHintTicked;
    };
    // The micro view takes the double-clicked pixel as it is.
    prompts.m_microView = [](QWidget*, const CMicroViewRequest& request, COptions&, QPoint& ptPane1,
                             QPoint& ptPane2) {
        // Only the clicked pane gets a point; e.g. a click at (5, 7) in pane 2 gives ptPane1 =
        // (-1, -1) and ptPane2 = (5, 7).
        ptPane1 = ptPane2 = QPoint(-1, -1);
        (request.m_nClickedPane == 1 ? ptPane1 : ptPane2) = request.m_ptClicked;
        return true;
    };
    prompts.m_jobs.m_message = [this](QWidget*, const QString& strText, QMessageBox::Icon) {
        m_jobMessages << strText;
    };
    prompts.m_jobs.m_question = [this](QWidget*, const QString& strText) {
        m_asked << strText;
        return true;
    };
    prompts.m_jobs.m_refPointsNeeded = [this](QWidget*) { ++m_nRefPointsNeeded; };
    // Shared by the open and save prompts; an empty string is what the frame sees as a cancelled
    // dialog.
    auto fileDialog = [this](QWidget*, CFileDialogRequest& request) {
        m_lastRequest = request;
        if (m_dialogPaths.empty()) return QString();
        const QString strPath = m_dialogPaths.front();
        m_dialogPaths.pop_front();
        return strPath;
    };
    prompts.m_openFile = fileDialog;
    prompts.m_saveFile = fileDialog;
    prompts.m_openFiles = [this](QWidget*, CFileDialogRequest& request) {
        m_lastRequest = request;
        if (m_dialogFileLists.empty()) return QStringList();
        const QStringList files = m_dialogFileLists.front();
        m_dialogFileLists.pop_front();
        return files;
    };
    prompts.m_formatOptions = [this](QWidget*, int nFormat, COptions&) {
        m_formats << QString::number(nFormat);
        return m_bFormatOptionsOk;
    };
    CDemonstration& demo = m_pFrame->Demonstration();
    demo.m_browser = [this](QWidget*, COptions&) {
        ++m_nBrowserShown;
        // Button 0 is returned when no choice is queued.
        if (m_browserChoices.empty()) return 0;
        const int nButton = m_browserChoices.front();
        m_browserChoices.pop_front();
        return nButton;
    };
    demo.m_strBackupFile = QString::fromStdString(TempPath("demonstration-backup.ini"));
    demo.m_strSettingsFile = QString::fromStdString(TempPath("settings.ini"));
}

void CUiTest::TearDown() {
    // The frame goes before the folder holding its files is removed.
    TearDownFrame();
    std::filesystem::remove_all(m_dir);
}

void CUiTest::TearDownFrame() {
    // Nothing may ask any more: the windows go without questions.
    if (m_pFrame)
        for (CChildFrame* pChild : m_pFrame->Children())
            for (int nPane = 1; nPane <= 2; ++nPane)
                pChild->PaneView(nPane)->SetModified(false);
    m_pFrame.reset();
}

void CUiTest::Start() {
    m_pFrame->StartUp();
    m_pFrame->resize(1000, 700);
    // Runs the pending layout and paint events so tests see the frame at its new size.
    QApplication::processEvents();
}

std::string CUiTest::MakeImageFile(const std::string& name, int nWidth, int nHeight) {
    CRasterImage image;
    image.Create(uint32_t(nWidth), uint32_t(nHeight), 24);
    // The channels are uint8_t, so they wrap above 25: x = 26 gives red 260 mod 256 = 4.
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.SetPixelColor(x, y, RGBQUAD{77, uint8_t(10 * y), uint8_t(10 * x), 0});
    const std::string path = TempPath(name);
    // A failed save fails the test but the path is still returned.
    EXPECT_TRUE(image.SaveFile(path, FORMAT_PNG)) << image.LastError();
    return path;
}
