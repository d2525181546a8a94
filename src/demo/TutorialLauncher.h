// CTutorialLauncher: starts the tutorial program with an argument list (never through a shell),
// serves its requests on the local socket "quiltmere-<id>" and reports when it has ended. Only
// connections from the process it started are served, and only while `m_accepting` says so;
// others are closed at once. Every request line goes to `m_handler`, whose answer is sent back as
// one line. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

class QLocalServer;
class QLocalSocket;

class CTutorialLauncher : public QObject {
    Q_OBJECT
  public:
    CTutorialLauncher(qint64 nServerId, QObject* pParent = nullptr);
    ~CTutorialLauncher() override;

    // The server's name for an id.
    static QString ServerName(qint64 nServerId);
    QString ServerName() const;

    // Listens (once) and starts the program. False when either failed; nothing runs then.
    bool Start(const QString& strProgram, const QStringList& arguments);
    bool IsRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Ends a running tutorial at once (the program is closing); ended() still follows.
    void Kill();
    qint64 ProcessId() const { return m_process.processId(); }
    QString Program() const { return m_process.program(); }
    QStringList Arguments() const { return m_process.arguments(); }

    // The answer to one request line (without its end of line).
    std::function<QByteArray(const QByteArray&)> m_handler;
    // Whether requests are served now.
    std::function<bool()> m_accepting;

  signals:
    // The started program has ended (queued: never inside the caller of Start).
    void ended();

  private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* pSocket);
    bool IsOurProcess(QLocalSocket* pSocket) const;

    qint64 m_nServerId;
    QProcess m_process;
    QLocalServer* m_pServer = nullptr;
};
