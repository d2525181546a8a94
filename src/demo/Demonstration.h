// CDemonstration: the demonstration browser and the tutorial tasks. Choosing a task in the browser
// keeps the user's settings aside (in the backup record and in a file, so that a program killed
// during a task gets them back at its next start), gives the program the task's settings, starts
// the tutorial program and serves its requests; when the tutorial ends, the user's settings
// return (keeping the mode chosen meanwhile), the tools and panes are reset and the browser shows
// again. Lives as long as the main frame it serves. GUI thread only.
#pragma once

#include "DemonstrationRecord.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class COptions;
class CTutorialLauncher;
class IDemoHost;
class QWidget;

class CDemonstration : public QObject {
    Q_OBJECT
  public:
    explicit CDemonstration(IDemoHost& host, QObject* pParent = nullptr);
    ~CDemonstration() override;

    // Opens the browser modally; a chosen task starts.
    void OpenBrowser();
    // Starts task 0, 1, 3 or 4 (2 is the photo task in auto mode).
    void StartTask(int nTask);
    bool IsRunning() const { return m_bRunning; }
    const CDemonstrationRecord& Record() const { return m_record; }

    // The program is closing: a running tutorial is stopped and the user's settings return.
    void Abort();
    // Settings a killed program left aside during a task become the live ones again (and are saved
    // to the settings file); the file keeping them goes.
    void RestoreLeftBackup();

    // The answer to one request of the tutorial program (protocol in TutorialProtocol.h).
    QByteArray HandleRequest(const QByteArray& line);

    // The browser: returns the chosen task button 1..4, or 0. Replaceable for tests.
    std::function<int(QWidget*, COptions&)> m_browser;
    // The tutorial program's path; beside the executable unless replaced.
    QString m_strTutorialProgram;
    // Where the settings are kept aside during a task.
    QString m_strBackupFile;
    // The settings file the restored settings are written to.
    QString m_strSettingsFile;
    CTutorialLauncher& Launcher() { return *m_pLauncher; }

  private:
    // Message 1124: the tutorial has ended.
    void EndTask(bool bOpenBrowser);
    QByteArray HandleMessage(int nMessage, int nParam);
    QByteArray LoadExample(int nId);

    IDemoHost& m_host;
    CDemonstrationRecord m_record;
    bool m_bRunning = false;
    int m_nBusy = 0;            // requests being handled (a modal job may run inside one)
    bool m_bEndPending = false; // the tutorial ended while a request was being handled
    std::unique_ptr<CTutorialLauncher> m_pLauncher;
};
