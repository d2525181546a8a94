/*
 * A modal dialog that polls shared job state on a timer; it only reads the progress value and the
 * running flag and writes just the cancel flag.
 */
#include "ProgressDlg.h"

#include "JobProgress.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

CProgressDlg::CProgressDlg(int nMode, const std::atomic<bool>& bRunning, QWidget* pParent)
    : QDialog(pParent), m_nMode(nMode), m_bRunning(bRunning) {
    // JOB_STITCH, JOB_SIDE_BY_SIDE and any other mode get the stitching title.
    setWindowTitle(nMode == JOB_SEARCH ? "Progress - reference points search"
                   : nMode == JOB_SCAN ? "Progress - scanning"
                                       : "Progress - stitching");
    setModal(true);
    m_pBar = new QProgressBar(this);
    // Percent range; QProgressBar leaves its value unchanged when given one outside it.
    m_pBar->setRange(0, 100);
    m_pBar->setValue(0);
    m_pBar->setMinimumWidth(320);
    m_pCancel = new QPushButton("Cancel", this);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressDlg::reject);
    auto* pButtons = new QHBoxLayout;
    pButtons->addStretch();
    pButtons->addWidget(m_pCancel);
    pButtons->addStretch();
    auto* pLayout = new QVBoxLayout(this);
    pLayout->addWidget(m_pBar);
    pLayout->addLayout(pButtons);
    m_nTimer = startTimer(200);
}

void CProgressDlg::reject() {
    g_bJobCancel = true;
    QDialog::reject();
}

void CProgressDlg::timerEvent(QTimerEvent* pEvent) {
    // Other timers go to the base class, so only the dialog's own poll is handled here.
    if (pEvent->timerId() != m_nTimer) return QDialog::timerEvent(pEvent);
    m_pBar->setValue(g_nJobProgress.load());
    // The bar is updated before this check, so the final percentage shows before closing; the
    // timer stops before accept so it cannot fire again.
    if (!m_bRunning) {
        killTimer(m_nTimer);
        accept();
    }
}
