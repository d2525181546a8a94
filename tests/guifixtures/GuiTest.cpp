/*
 * Implements the two non-template helpers declared with the fixtures.
 */
#include "GuiTest.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <chrono>
#include <thread>

void AnswerNextMessageBox(int nButton, QString* pText) {
    ActOnNextDialog<QMessageBox>([nButton, pText](QMessageBox* pBox) {
        if (pText) *pText = pBox->text();
        pBox->button(QMessageBox::StandardButton(nButton))->click();
    });
}

JobProgressFn HoldUntilCancel(const std::atomic<bool>* pRelease) {
    return [pRelease](int nPercent) {
        // Polls every millisecond; only once released does the report go on to ReportJobProgress,
        // whose return value the job receives.
        while (pRelease ? !*pRelease : !g_bJobCancel)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ReportJobProgress(nPercent);
    };
}
