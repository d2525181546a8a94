// A plain host and document window for pane tests: settings, pane list, tools, and a micro view
// that takes the clicked pixel.
#pragma once

#include "Options.h"
#include "RasterImage.h"
#include "StitchView.h"
#include "ViewHost.h"

#include <QPoint>
#include <functional>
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

// Answers the next modal message box with `button` and stores its text.
void AnswerNextMessageBox(int nButton, QString* pText);

int RunXViewTests(int argc, char** argv);
int RunStitchViewTests(int argc, char** argv);
int RunStitchDocTests(int argc, char** argv);
