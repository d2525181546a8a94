/*
 * Runs a helper program as a child process and answers its line requests on a local socket whose
 * name is a fixed prefix plus the launcher's id. Start creates the server once, clearing any
 * leftover socket of that name, and then launches the program. Each new connection must come from
 * that child, checked by peer credentials, and must find m_accepting true, or it is closed.
 * OnReadyRead turns every complete line into exactly one answer line, taken from m_handler or else
 * "refused". The child's end reaches ended() through a queued connection.
 */
#include "TutorialLauncher.h"

#include "TutorialProtocol.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>

CTutorialLauncher::CTutorialLauncher(qint64 nServerId, QObject* pParent)
    : QObject(pParent), m_nServerId(nServerId) {
    // The tutorial talks through the socket; what it prints is not ours to keep.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // Standard error is passed through to this process's own, so the child's diagnostics stay
    // visible while its standard output is discarded.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::finished, this, &CTutorialLauncher::ended, Qt::QueuedConnection);
}

CTutorialLauncher::~CTutorialLauncher() {
    // Disconnecting first keeps the kill below from queueing an ended() for an object that is
    // being destroyed.
    disconnect(&m_process, nullptr, this, nullptr);
    Kill();
}

QString CTutorialLauncher::ServerName(qint64 nServerId) {
    return QString::fromLatin1(TutorialProtocol::kServerPrefix) + QString::number(nServerId);
}

QString CTutorialLauncher::ServerName() const {
    return ServerName(m_nServerId);
}

bool CTutorialLauncher::Start(const QString& strProgram, const QStringList& arguments) {
    if (!m_pServer) {
        m_pServer = new QLocalServer(this);
        // UserAccessOption limits the socket to the current user.
        m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
        // A socket left behind by a killed run of this id would block the name.
        QLocalServer::removeServer(ServerName());
        if (!m_pServer->listen(ServerName())) {
            // The server is dropped on failure, so the next Start tries to listen again.
            delete m_pServer;
            m_pServer = nullptr;
            return false;
        }
        connect(m_pServer, &QLocalServer::newConnection, this, &CTutorialLauncher::OnNewConnection);
    }
    m_process.start(strProgram, arguments);
    return m_process.waitForStarted();
}

void CTutorialLauncher::Kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool CTutorialLauncher::IsOurProcess(QLocalSocket* pSocket) const {
    ucred credentials{};
    socklen_t nLength = sizeof credentials;
    // SO_PEERCRED gives the connecting process's pid; a failed query rejects the connection.
    if (::getsockopt(int(pSocket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) != 0)
        return false;
    return IsRunning() && credentials.pid == m_process.processId();
}

void CTutorialLauncher::OnNewConnection() {
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        // A missing m_accepting counts as not accepting.
        if (!IsOurProcess(pSocket) || !m_accepting || !m_accepting()) {
            pSocket->abort();
            pSocket->deleteLater();
            continue;
        }
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { OnReadyRead(pSocket); });
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // arrival.
        if (pSocket->bytesAvailable()) OnReadyRead(pSocket);
    }
}

void CTutorialLauncher::OnReadyRead(QLocalSocket* pSocket) {
    // A request that cannot be a line of the protocol ends the conversation.
    constexpr qint64 kMaxLine = 4096;
    // A request may run a modal job, during which the tutorial may go away with its socket.
    const QPointer<QLocalSocket> pGuard(pSocket);
    while (pGuard && pGuard->canReadLine()) {
        const QByteArray line = pGuard->readLine(kMaxLine).trimmed();
        QByteArray answer = "refused";
        // m_accepting is asked for each line, so one connection can be served and later refused.
        if (m_handler && m_accepting && m_accepting()) answer = m_handler(line);
        // The handler may run long enough for the tutorial to hang up; no answer is written then.
        if (!pGuard || pGuard->state() != QLocalSocket::ConnectedState) return;
        pGuard->write(answer + '\n');
        pGuard->flush();
    }
    // Leftover bytes with no line end end the connection once they pass kMaxLine, for example 5000
    // bytes without a newline.
    if (pGuard && pGuard->bytesAvailable() > kMaxLine) pGuard->abort();
}
