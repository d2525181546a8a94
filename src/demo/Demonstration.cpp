/*
 * Runs one tutorial task at a time against the main window through IDemoHost. OpenBrowser turns a
 * browser button into a task, StartTask parks the live settings in memory and on disk, swaps in
 * the task's settings and starts the tutorial program, and HandleRequest answers each line that
 * program sends. EndTask is the one way back: it restores the parked settings, resets the panes
 * and reopens the browser. m_bRunning gates every entry point, and m_nBusy with m_bEndPending
 * defer an end that arrives while a request is still being answered.
 */
#include "Demonstration.h"

#include "AppContext.h"
#include "DemoHost.h"
#include "DemonstrationDlg.h"
#include "OptionsStore.h"
#include "TutorialLauncher.h"
#include "TutorialProtocol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

using namespace TutorialProtocol;

namespace {

// A rejected dialog (Close or Escape) gives 0, which TaskOfButton maps to -1, so no task starts.
int RunBrowser(QWidget* pParent, COptions& options) {
    CDemonstrationDlg dialog(options, pParent);
    return dialog.exec() == QDialog::Accepted ? dialog.ChosenButton() : 0;
}

// The backup file lives in the settings file's own folder, so both stay together wherever the
// settings file is.
QString BesideSettingsFile(const QString& strSettingsFile, const QString& strName) {
    return QFileInfo(strSettingsFile).absolutePath() + QLatin1Char('/') + strName;
}

// Request words: a keyword or number, then numbers or a name.
bool ToInt(const QByteArray& word, int& n) {
    // toInt yields 0 both for "0" and for a non-number, so only bOk tells a real zero from a
    // failed parse.
    bool bOk = false;
    n = word.toInt(&bOk);
    return bOk;
}

} // namespace

CDemonstration::CDemonstration(IDemoHost& host, QObject* pParent)
    : QObject(pParent), m_host(host),
      m_pLauncher(std::make_unique<CTutorialLauncher>(QCoreApplication::applicationPid())) {
    // The default browser is the real dialog; replacing m_browser skips the modal loop.
    m_browser = RunBrowser;
    m_strTutorialProgram = TutorialProgram(QString::fromStdString(host.App().m_strProgramFolder));
    m_strSettingsFile = QString::fromStdString(COptionsStore::DefaultFileName());
    m_strBackupFile =
        BesideSettingsFile(m_strSettingsFile, QStringLiteral("Quiltmere 4.0 demonstration backup.ini"));
    // The process id is the server id the tutorial gets on its command line, so it is set here and
    // again on every Reset.
    m_record.Reset(QCoreApplication::applicationPid(), host.App().m_options.m_nDemonstrationSpeed);
    // The launcher takes connections only while a task runs, and every line it receives goes to
    // HandleRequest.
    m_pLauncher->m_accepting = [this] { return m_bRunning; };
    m_pLauncher->m_handler = [this](const QByteArray& line) { return HandleRequest(line); };
    connect(m_pLauncher.get(), &CTutorialLauncher::ended, this, [this] {
        if (!m_bRunning) return;
        // An end reported from inside a request (a modal job can spin the event loop) must not
        // tear down state that request is still using; HandleRequest finishes it later.
        if (m_nBusy) {
            m_bEndPending = true;
            return;
        }
        EndTask(true);
    });
}

CDemonstration::~CDemonstration() = default;

void CDemonstration::OpenBrowser() {
    m_host.ClosePrintPreview();
    COptions& options = m_host.App().m_options;
    const int nTask = TaskOfButton(m_browser(m_host.DialogWindow(), options));
    if (nTask < 0) return;
    m_host.MaximiseWindow();
    // The browser may have changed the speed in the live settings, and the record is what reaches
    // the tutorial's command line.
    m_record.m_nSpeed = options.m_nDemonstrationSpeed;
    StartTask(nTask);
}

void CDemonstration::StartTask(int nTask) {
    // A second start while running is ignored, so the parked backup is never overwritten by task
    // settings.
    if (m_bRunning) return;
    CAppContext& app = m_host.App();
    app.m_backupOptions = app.m_options;
    // Until the task ends the user's settings exist only in memory; a copy on disk survives a kill.
    COptionsStore(m_strBackupFile.toStdString()).Save(app.m_backupOptions);
    // Task settings are built from defaults, not from the user's settings, so every run of a task
    // starts the same.
    m_record.m_settings.ApplyDefaults();
    ApplyTaskSettings(nTask, m_record.m_settings);
    m_record.m_nTask = nTask;
    m_record.m_bFifthFlag = false;
    m_record.m_bAutoModeAtStart = app.m_options.m_bIsAutoMode;
    // The live auto-mode choice carries into the task settings, so the task starts in the mode the
    // user was in.
    m_record.m_settings.m_bIsAutoMode = app.m_options.m_bIsAutoMode;
    app.m_options = m_record.m_settings;
    m_bRunning = true;
    m_host.SetDemonstrationRunning(true);
    m_host.SetOpenButtonsShown(false);
    // For the auto photo task the flag keeps its Reset value, false.
    if (nTask != DEMO_TASK_PHOTO_AUTO) m_record.m_bNeedsFreshWindow = !m_host.IsEmptySideBySideWindowActive();
    if (!m_pLauncher->Start(m_strTutorialProgram, TutorialArguments(m_record))) {
        m_host.ShowMessage(QStringLiteral("Can't create process!"));
        // A failed start still goes through EndTask, so the settings come back and the browser
        // reopens.
        EndTask(true);
    }
}

void CDemonstration::EndTask(bool bOpenBrowser) {
    m_bRunning = false;
    m_bEndPending = false;
    m_host.SetDemonstrationRunning(false);
    CAppContext& app = m_host.App();
    // Copying the current mode into the backup before restoring keeps a mode switched during the
    // task.
    app.m_backupOptions.m_bIsAutoMode = app.m_options.m_bIsAutoMode;
    app.m_options = app.m_backupOptions;
    m_host.ReapplyTools();
    m_host.CloseSettingsDialog();
    m_host.SetOpenButtonsShown(true);
    // Reset takes the speed from the settings just restored, so the next task starts at the user's
    // speed.
    m_record.Reset(QCoreApplication::applicationPid(), app.m_options.m_nDemonstrationSpeed);
    m_host.ClearNamedPoints();
    // The disk copy goes only after the settings are back in memory.
    QFile::remove(m_strBackupFile);
    // The browser opens from the event loop, after whatever reported the end has returned.
    if (bOpenBrowser) QTimer::singleShot(0, this, &CDemonstration::OpenBrowser);
}

void CDemonstration::Abort() {
    if (!m_bRunning) return;
    // No browser follows, since the program is closing.
    m_pLauncher->Kill();
    EndTask(false);
}

void CDemonstration::RestoreLeftBackup() {
    if (!QFileInfo(m_strBackupFile).isFile()) return;
    COptions& options = m_host.App().m_options;
    // Loading onto a copy of the live settings leaves them untouched if the load does less than
    // expected.
    COptions restored = options;
    COptionsStore(m_strBackupFile.toStdString()).Load(restored);
    // The start-up state of the mode and the tools stays.
    restored.m_bIsAutoMode = options.m_bIsAutoMode;
    restored.m_bIsArmMode = options.m_bIsArmMode;
    restored.m_bIsCropMode = options.m_bIsCropMode;
    options = restored;
    // Only once the settings file holds them again may the copy go.
    if (COptionsStore(m_strSettingsFile.toStdString()).Save(options)) QFile::remove(m_strBackupFile);
}

QByteArray CDemonstration::HandleRequest(const QByteArray& line) {
    // Requests arriving outside a task, including after EndTask, get "refused".
    if (!m_bRunning) return "refused";
    const QList<QByteArray> words = line.simplified().split(' ');
    int a = 0, b = 0;
    ++m_nBusy;
    QByteArray answer = "unknown";
    const QByteArray& verb = words.value(0);
    // Two numbers form a message and its parameter, for example "1125 1126"; a keyword never
    // parses as a number, so keyword lines fall through to the branches below.
    if (words.size() == 2 && ToInt(verb, a) && ToInt(words[1], b)) {
        answer = HandleMessage(a, b);
    } else if (verb == "command" && words.size() == 2 && ToInt(words[1], a)) {
        answer = m_host.IsCommandEnabled(a) ? "ok" : "disabled";
        // A disabled command is reported and not run.
        if (answer == "ok") m_host.RunCommand(a);
    } else if (verb == "available" && words.size() == 2 && ToInt(words[1], a)) {
        answer = m_host.IsCommandAvailable(a) ? "yes" : "no";
    } else if (verb == "pane" && words.size() == 2 && ToInt(words[1], a)) {
        answer = m_host.ActivatePane(a) ? "ok" : "failed";
    } else if (verb == "points" && words.size() == 2 && ToInt(words[1], a)) {
        answer = "points " + m_host.PublishedPoints(a).toUtf8();
    } else if (verb == "setpoint" && words.size() == 4 && ToInt(words[1], a) && ToInt(words[2], b)) {
        answer = m_host.SetPointAtNamedPoint(a, b, QString::fromUtf8(words[3])) ? "ok" : "failed";
    }
    --m_nBusy;
    // The tutorial ended while its request ran; its end is handled now that the request is done.
    if (!m_nBusy && m_bEndPending)
        QTimer::singleShot(0, this, [this] {
            // Checked again because Abort, another end, or a new nested request may come before
            // the timer fires.
            if (m_bRunning && !m_nBusy) EndTask(true);
        });
    return answer;
}

QByteArray CDemonstration::HandleMessage(int nMessage, int nParam) {
    switch (nMessage) {
    case MSG_LOAD_EXAMPLE:
        return LoadExample(nParam);
    case MSG_ACTIVATE_TOP_PAIR:
        m_host.ActivateWindowWithTitles(QStringLiteral("topLeft.jpg"), QStringLiteral("topRight.jpg"), true);
        return "ok";
    case MSG_ACTIVATE_TOP_RESULT:
        m_host.ActivateWindowWithTitles(QStringLiteral("topLeft.jpg+topRight.jpg"), QString(), false);
        return "ok";
    case MSG_COPY:
        return m_host.RunEditCommand(false) ? "ok" : "disabled";
    case MSG_PASTE:
        return m_host.RunEditCommand(true) ? "ok" : "disabled";
    case MSG_PUBLISH_LAYOUT:
        return "layout " + m_host.PublishToolbarLayout().toUtf8();
    default:
        // 1124 is the launcher's own report; a tutorial cannot end its task by saying so.
        return "unknown";
    }
}

QByteArray CDemonstration::LoadExample(int nId) {
    CExampleFile example;
    // Ids outside the example table answer "failed" without touching the panes.
    if (!ExampleFile(nId, example)) return "failed";
    const QString strFolder =
        QString::fromStdString(m_host.App().m_strResourceFolder) + QStringLiteral("Example_images/");
    // Pane 0 means the whole file list fills the thumbnails; any other pane opens only the first
    // file.
    if (example.m_nPane == 0) {
        QStringList paths;
        for (const QString& strFile : example.m_files)
            paths << strFolder + strFile;
        m_host.FillThumbnails(paths);
        return "ok";
    }
    return m_host.OpenExample(example.m_nPane, strFolder + example.m_files.value(0), example.m_points)
               ? "ok"
               : "failed";
}
