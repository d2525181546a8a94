// What every desktop test shares: readable Qt values in failure messages, waiting for dialogs that
// a command opens modally, and a progress function that holds a job so that Cancel lands inside it.
// The tests run with GoogleTest under one QApplication (GuiTestMain.cpp) on the offscreen platform.
#pragma once

#include "JobProgress.h"

#include <QApplication>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>

inline void PrintTo(const QString& str, std::ostream* pOut) {
    *pOut << '"' << str.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* pOut) {
    *pOut << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}
inline void PrintTo(const QPoint& pt, std::ostream* pOut) {
    *pOut << '(' << pt.x() << ", " << pt.y() << ')';
}
inline void PrintTo(const QSize& size, std::ostream* pOut) {
    *pOut << size.width() << 'x' << size.height();
}
inline void PrintTo(const QRect& rc, std::ostream* pOut) {
    *pOut << rc.width() << 'x' << rc.height() << '+' << rc.x() << '+' << rc.y();
}

// The visible top-level widget of type T, modal or not.
template <class T> T* VisibleTopLevel() {
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pFound = qobject_cast<T*>(pWidget); pFound && pFound->isVisible()) return pFound;
    return nullptr;
}

// Calls act(dialog) on the first dialog of type T that shows up; it checks for it whenever the
// event loop runs (the modal dialog's own loop included).
template <class T> void ActOnNextDialog(std::function<void(T*)> act) {
    auto* pTimer = new QTimer;
    pTimer->setInterval(10);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, act] {
        if (T* pDlg = VisibleTopLevel<T>()) {
            pTimer->stop();
            pTimer->deleteLater();
            act(pDlg);
        }
    });
    pTimer->start();
}

// Answers the next modal message box with `nButton` (a QMessageBox::StandardButton) and stores its
// text in *pText when given.
void AnswerNextMessageBox(int nButton, QString* pText = nullptr);

// A job progress function that holds every report until *pRelease is set, or, without pRelease,
// until the user cancelled; a Cancel then always lands inside the job, and with pRelease the
// worker outlives the closed progress dialog.
JobProgressFn HoldUntilCancel(const std::atomic<bool>* pRelease = nullptr);
