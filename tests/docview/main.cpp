/*
 * Runs the three doc-view test suites in one offscreen QApplication and supplies the helper that
 * answers a modal message box.
 */
#include "TestHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

void AnswerNextMessageBox(int nButton, QString* pText) {
    // The zero-delay timer fires inside the box's own modal loop; if no box is modal, nothing
    // happens.
    QTimer::singleShot(0, [nButton, pText] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!pBox) return;
        if (pText) *pText = pBox->text();
        pBox->button(QMessageBox::StandardButton(nButton))->click();
    });
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int nFailed = 0;
    nFailed += RunXViewTests(argc, argv);
    nFailed += RunStitchViewTests(argc, argv);
    nFailed += RunStitchDocTests(argc, argv);
    return nFailed == 0 ? 0 : 1;
}
