// CTutorialPlayer: plays one task's steps against a running quiltmere: for each step it shows the
// caption by the toolbar button named in the step (positions from the program's layout text),
// waits as long as the speed says and sends the step's request, then waits for the answer. It
// stops at once when the caption window is closed, and ends the event loop with 0 after the last
// step, 1 when the program refused a step or went away.
#pragma once

#include "TutorialScript.h"

#include <QLabel>
#include <QLocalSocket>
#include <QObject>
#include <QRect>
#include <QTimer>

#include <map>
#include <vector>

// The caption window. Closing it ends the tutorial.
class CCaptionWindow : public QLabel {
    Q_OBJECT
  public:
    CCaptionWindow();
    // Shows strText with its top-left corner at ptTopLeft (screen pixels).
    void ShowAt(const QString& strText, QPoint ptTopLeft);

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent* pEvent) override;
};

class CTutorialPlayer : public QObject {
    Q_OBJECT
  public:
    CTutorialPlayer(const CTutorialArguments& arguments, QObject* pParent = nullptr);
    void Start();

    // "name=l,t,r,b;..." -> rectangles by name.
    static std::map<QString, QRect> ParseLayout(const QString& strLayout);

  private:
    enum Pending { PENDING_NONE, PENDING_LAYOUT, PENDING_STEP };
    void NextStep();
    void ShowCaptionAndWait();
    void SendStep();
    void OnReadyRead();
    void OnAnswer(const QByteArray& answer);
    void Finish(int nExitCode, const QString& strCaption);

    CTutorialArguments m_arguments;
    std::vector<CTutorialStep> m_steps;
    size_t m_nStep = 0;
    Pending m_pending = PENDING_NONE;
    QLocalSocket m_socket;
    CCaptionWindow m_caption;
    QTimer m_timer;
    QPoint m_ptCaption{80, 80};
    bool m_bFinished = false;
};
