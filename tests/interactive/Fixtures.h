// Two real panes in one window over generated images, and a helper that acts on the next modal
// dialog once it is shown.
#pragma once

#include "TestHost.h"
#include "XDoc.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

struct CTwoPanes {
    CTestHost host;
    CTestFrame frame;
    CxDoc doc;
    CRasterImage image1;
    CRasterImage image2;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

    CTwoPanes() {
        host.m_options.m_bIsArmMode = true;
        frame.m_pPane1 = new CStitchView(&host, window.get());
        frame.m_pPane2 = new CStitchView(&host, window.get());
        for (int nPane = 1; nPane <= 2; ++nPane) {
            CStitchView* pView = frame.PaneView(nPane);
            pView->SetFrame(&frame, nPane);
            pView->SetDocument(&doc);
            pView->setGeometry((nPane - 1) * 210, 0, 200, 150);
        }
        window->resize(420, 150);
    }
    CStitchView* Pane(int nPane) { return frame.PaneView(nPane); }
    // Shows image1 and image2 in the panes (after the caller filled them).
    void ShowImages() {
        Pane(1)->SetImage(&image1, false);
        Pane(2)->SetImage(&image2, false);
        window->show();
        [[maybe_unused]] const bool bExposed = QTest::qWaitForWindowExposed(window.get());
    }
};

// The visible top-level widget of type T, modal or not.
template <class T> T* VisibleTopLevel() {
    for (QWidget* pWidget : QApplication::topLevelWidgets())
        if (auto* pFound = qobject_cast<T*>(pWidget); pFound && pFound->isVisible()) return pFound;
    return nullptr;
}

// Calls act(dialog) on the first dialog of type T that shows up, polling the event loop.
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
