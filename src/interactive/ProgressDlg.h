// CProgressDlg: the modal progress dialog of a background job. A 200 ms timer copies
// g_nJobProgress (percent) into the bar and closes the dialog with OK once the job's running flag
// has dropped; Cancel (button, Esc or close box) sets g_bJobCancel at once and closes with Cancel,
// leaving the worker to stop at its next progress report. GUI thread only; the flag it watches is
// owned by the caller and written by the worker.
#pragma once

#include <QDialog>
#include <atomic>

class QProgressBar;
class QPushButton;

enum JobMode : int {
    JOB_SEARCH = 0,
    JOB_STITCH = 1,
    JOB_SIDE_BY_SIDE = 3,
    JOB_SCAN = 4,
};

class CProgressDlg : public QDialog {
    Q_OBJECT
  public:
    CProgressDlg(int nMode, const std::atomic<bool>& bRunning, QWidget* pParent = nullptr);

    int Mode() const { return m_nMode; }
    QProgressBar* ProgressBar() const { return m_pBar; }
    QPushButton* CancelButton() const { return m_pCancel; }

  public slots:
    void reject() override;

  protected:
    void timerEvent(QTimerEvent* pEvent) override;

  private:
    int m_nMode;
    const std::atomic<bool>& m_bRunning;
    QProgressBar* m_pBar = nullptr;
    QPushButton* m_pCancel = nullptr;
    int m_nTimer = 0;
};
