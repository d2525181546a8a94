/*
 * Runs a tutorial as a client of the main program over a local socket. For each step, NextStep
 * asks for the toolbar layout when the step has an anchor. OnAnswer places the caption under that
 * button, and ShowCaptionAndWait starts the single-shot timer. SendStep then writes the step's
 * request, and OnAnswer checks the reply before moving on. m_pending records which of the two
 * kinds of reply is expected. m_bFinished stops every path once Finish has run or the caption was
 * closed.
 */
#include "TutorialPlayer.h"

#include "TutorialProtocol.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

CCaptionWindow::CCaptionWindow() {
    setWindowTitle(QStringLiteral("Quiltmere Panorama Tutorial"));
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setWordWrap(true);
    setMargin(12);
    setMinimumWidth(260);
    setMaximumWidth(420);
    setStyleSheet(
        QStringLiteral("QLabel { background: #fff8c8; color: #202020; border: 1px solid #a08000; }"));
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    setFont(font);
}

void CCaptionWindow::ShowAt(const QString& strText, QPoint ptTopLeft) {
    setText(strText);
    adjustSize();
    // Keep the caption on the screen.
    if (const QScreen* pScreen = QGuiApplication::primaryScreen()) {
        const QRect rcScreen = pScreen->availableGeometry();
        // The upper bound is kept at least the lower one, so std::clamp's precondition holds even
        // when the caption is wider than the screen; on a 0..1919 screen a 400-pixel caption at x
        // 1800 moves to 1519.
        ptTopLeft.setX(std::clamp(ptTopLeft.x(), rcScreen.left(),
                                  std::max(rcScreen.left(), rcScreen.right() - width())));
        ptTopLeft.setY(std::clamp(ptTopLeft.y(), rcScreen.top(),
                                  std::max(rcScreen.top(), rcScreen.bottom() - height())));
    }
    move(ptTopLeft);
    show();
    raise();
}

void CCaptionWindow::closeEvent(QCloseEvent* pEvent) {
    // The signal goes out before the label closes, so the player can stop the event loop.
    emit closed();
    QLabel::closeEvent(pEvent);
}

CTutorialPlayer::CTutorialPlayer(const CTutorialArguments& arguments, QObject* pParent)
    : QObject(pParent), m_arguments(arguments), m_steps(TaskSteps(arguments)) {
    m_timer.setSingleShot(true);
    // The timer is the pause between showing a caption and sending its request.
    connect(&m_timer, &QTimer::timeout, this, &CTutorialPlayer::SendStep);
    connect(&m_socket, &QLocalSocket::readyRead, this, &CTutorialPlayer::OnReadyRead);
    connect(&m_socket, &QLocalSocket::disconnected, this,
            [this] { Finish(1, QStringLiteral("Quiltmere Panorama has gone away.")); });
    connect(&m_socket, &QLocalSocket::errorOccurred, this,
            [this] { Finish(1, QStringLiteral("Quiltmere Panorama cannot be reached.")); });
    // The first step starts only once the connection stands.
    connect(&m_socket, &QLocalSocket::connected, this, &CTutorialPlayer::NextStep);
    // Closing the caption stops the tutorial at once.
    connect(&m_caption, &CCaptionWindow::closed, this, [this] {
        m_bFinished = true;
        QCoreApplication::exit(0);
    });
}

void CTutorialPlayer::Start() {
    // An empty list is what TaskSteps gives for an unknown task.
    if (m_steps.empty()) {
        Finish(1, QStringLiteral("This tutorial does not know the task \"%1\".").arg(m_arguments.m_strTask));
        return;
    }
    m_socket.connectToServer(QString::fromLatin1(TutorialProtocol::kServerPrefix) +
                             QString::number(m_arguments.m_nServerId));
}

std::map<QString, QRect> CTutorialPlayer::ParseLayout(const QString& strLayout) {
    std::map<QString, QRect> buttons;
    for (const QString& strEntry : strLayout.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString strName = strEntry.section(QLatin1Char('='), 0, 0);
        const QStringList values = strEntry.section(QLatin1Char('='), 1).split(QLatin1Char(','));
        if (values.size() != 4) continue;
        // Right and bottom arrive as exclusive edges: "go=10,20,40,50" gives a 30 x 30 rectangle
        // from (10, 20) to (39, 49). Entries without four numbers are skipped, and a repeated name
        // keeps its last rectangle.
        buttons[strName] = QRect(QPoint(values[0].toInt(), values[1].toInt()),
                                 QPoint(values[2].toInt() - 1, values[3].toInt() - 1));
    }
    return buttons;
}

void CTutorialPlayer::NextStep() {
    if (m_bFinished) return;
    // Past the last step, possibly after inserted photo steps, the tutorial ends with 0.
    if (m_nStep >= m_steps.size()) {
        Finish(0, QStringLiteral(
                      "That is all. The result stays open; close this window or wait to return to the "
                      "demonstration browser."));
        return;
    }
    // Without an anchor there is no button to look up, so the caption keeps the previous position.
    if (m_steps[m_nStep].m_strAnchor.isEmpty()) {
        ShowCaptionAndWait();
        return;
    }
    // Where the button stands now: the layout may have changed with the last step.
    m_pending = PENDING_LAYOUT;
    // The reply comes through OnAnswer as PENDING_LAYOUT.
    m_socket.write(QByteArray::number(int(TutorialProtocol::MSG_PUBLISH_LAYOUT)) + " 0\n");
}

void CTutorialPlayer::ShowCaptionAndWait() {
    const QString& strCaption = m_steps[m_nStep].m_strCaption;
    if (!strCaption.isEmpty()) m_caption.ShowAt(strCaption, m_ptCaption);
    m_timer.start(StepDelay(m_arguments.m_nSpeed));
}

void CTutorialPlayer::SendStep() {
    if (m_bFinished) return;
    const CTutorialStep& step = m_steps[m_nStep];
    // A step with only a caption just advances after its pause.
    if (step.m_strRequest.isEmpty()) {
        ++m_nStep;
        NextStep();
        return;
    }
    m_pending = PENDING_STEP;
    m_socket.write(step.m_strRequest.toUtf8() + '\n');
}

void CTutorialPlayer::OnReadyRead() {
    // One reply per line; a partial line waits for the next readyRead.
    while (m_socket.canReadLine())
        OnAnswer(m_socket.readLine().trimmed());
}

void CTutorialPlayer::OnAnswer(const QByteArray& answer) {
    const Pending pending = m_pending;
    // Pending is reset first, so a reply nobody asked for is ignored.
    m_pending = PENDING_NONE;
    if (m_bFinished) return;
    if (pending == PENDING_LAYOUT) {
        // sizeof "layout" is 7, which skips the word and the one character after it.
        const auto buttons = ParseLayout(QString::fromUtf8(answer.mid(int(sizeof "layout"))));
        const auto it = buttons.find(m_steps[m_nStep].m_strAnchor);
        // If the anchor is not in the layout, the caption stays where it was.
        if (it != buttons.end()) m_ptCaption = it->second.bottomLeft() + QPoint(0, 8);
        ShowCaptionAndWait();
        return;
    }
    if (pending != PENDING_STEP) return;
    const CTutorialStep step = m_steps[m_nStep++];
    // The auto-mode question is answered "yes" or other text rather than "ok"; its photo steps are
    // inserted right after it.
    if (step.m_strRequest == AutoModeQuestion()) {
        const std::vector<CTutorialStep> more = PhotoSteps(answer == "yes");
        m_steps.insert(m_steps.begin() + std::ptrdiff_t(m_nStep), more.begin(), more.end());
    } else if (answer != "ok") {
        Finish(1, QStringLiteral("Quiltmere Panorama did not take the step (%1); the tutorial ends.")
                      .arg(QString::fromUtf8(answer)));
        return;
    }
    NextStep();
}

void CTutorialPlayer::Finish(int nExitCode, const QString& strCaption) {
    // Guards against a second call, e.g. errorOccurred followed by disconnected.
    if (m_bFinished) return;
    m_bFinished = true;
    m_caption.ShowAt(strCaption, m_ptCaption);
    // The closing caption stays for twice the step delay, 6000 ms at speed 0, before the loop ends
    // with the code.
    QTimer::singleShot(StepDelay(m_arguments.m_nSpeed) * 2, qApp,
                       [nExitCode] { QCoreApplication::exit(nExitCode); });
}
