// Panes without the main window: a plain host (settings, pane list, tools, a micro view that takes
// the clicked pixel), a plain document window, and two real panes over generated images.
#pragma once

#include "Options.h"
#include "RasterImage.h"
#include "StitchView.h"
#include "ViewHost.h"
#include "XDoc.h"

#include <QPoint>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class CTestHost : public IViewHost {
  public:
    COptions& Options() override { return m_options; }
    std::vector<CStitchView*>& Panes() override { return m_panes; }
    CxView* ActiveView() const override { return m_pActive; }
    void SetActiveView(CxView* pView) override { m_pActive = pView; }
    void OnActivePane(CStitchView*) override { ++m_nActivations; }
    void OnPaneDestroyed(CStitchView* pView) override {
        if (m_pActive == pView) m_pActive = nullptr;
    }
    bool IsFirstPointMode() const override { return m_bFirstMode; }
    bool IsSecondPointMode() const override { return m_bSecondMode; }
    void SwitchToSecondPointMode() override {
        m_bFirstMode = false;
        m_bSecondMode = true;
    }
    bool RunMicroView(CStitchView* pView, QPoint p, bool, QPoint& ptPane1, QPoint& ptPane2) override {
        ptPane1 = ptPane2 = QPoint(-1, -1);
        (pView->PaneNumber() == (m_bMicroViewOtherPane ? 2 : 1) ? ptPane1 : ptPane2) = p;
        return m_bMicroViewOk;
    }
    void OnPrintEnded(CStitchView*) override { ++m_nPrintsEnded; }
    void ClearThumbnailList() override { ++m_nThumbnailClears; }

    COptions m_options;
    std::vector<CStitchView*> m_panes;
    CxView* m_pActive = nullptr;
    bool m_bFirstMode = false;
    bool m_bSecondMode = false;
    bool m_bMicroViewOk = true;
    bool m_bMicroViewOtherPane = false; // the chosen pixel goes to the other pane
    int m_nActivations = 0;
    int m_nPrintsEnded = 0;
    int m_nThumbnailClears = 0;
};

class CTestFrame : public IDocFrame {
  public:
    CStitchView* PaneView(int nPane) override {
        return nPane == 1 ? m_pPane1 : nPane == 2 ? m_pPane2 : nullptr;
    }
    bool IsSideBySide() const override { return true; }
    bool QuerySaveModified() override { return m_query ? m_query() : true; }
    void LayoutPanes() override { ++m_nLayouts; }

    CStitchView* m_pPane1 = nullptr;
    CStitchView* m_pPane2 = nullptr;
    std::function<bool()> m_query;
    int m_nLayouts = 0;
};

// A 24-bit image whose pixel (x, y) is (r, g, b) = (x, y, 7) modulo 256, or one colour.
inline void MakeGradient(CRasterImage& image, int nWidth, int nHeight) {
    image.Create(uint32_t(nWidth), uint32_t(nHeight), 24);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
            image.SetPixelColor(x, y, RGBQUAD{7, uint8_t(y), uint8_t(x), 0});
}
// The colour MakeGradient gives image pixel p.
inline QRgb GradientColor(QPoint p) {
    return qRgb(p.x() & 0xFF, p.y() & 0xFF, 7);
}

// Two real panes side by side in one window, showing image1 and image2 once the caller filled them.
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
    void ShowImages() {
        Pane(1)->SetImage(&image1, false);
        Pane(2)->SetImage(&image2, false);
        window->show();
        [[maybe_unused]] const bool bExposed = QTest::qWaitForWindowExposed(window.get());
    }
};
