// CToolModes: the four tools that act on the image panes (pan, crop, first point, second point)
// and the zoom coupling of a window's two panes while a point tool is active. At most one tool is
// on; pan and crop live in the settings record and are pushed to every pane of the pane list, the
// two point tools live here and the panes ask for them. GUI thread only; the settings, the pane
// list and the prompts belong to the main frame and outlive this object.
#pragma once

#include <vector>

class COptions;
class CStitchView;
class QWidget;
struct CUiPrompts;

class CToolModes {
  public:
    CToolModes(COptions& options, std::vector<CStitchView*>& panes, CUiPrompts& prompts, QWidget* pParent);

    bool IsFirstPointMode() const { return m_bFirstPointMode; }
    bool IsSecondPointMode() const { return m_bSecondPointMode; }

    // Each toggles its tool; a tool switched on switches the other three off. Switching the crop
    // or a point tool on shows its hint first while the settings ask for it.
    void TogglePan();
    void ToggleCrop();
    void TogglePoint(int nPoint);
    // Each tool's command is run once more on its inverted state, so every pane shows the state
    // the settings and the point tools hold now (the hints of tools it switches on included).
    void ReapplyAll();
    // After the first point was set: the second point tool takes over.
    void SwitchToSecondPoint();

    // pView's zoom became dZoom: with a point tool active and that point set in both panes,
    // pOther follows to the same zoom, its own point staying where it is in its window. Changes
    // under 0.1 % are left alone.
    void CoupleZoom(CStitchView* pView, CStitchView* pOther, double dZoom);

  private:
    void PushToPanes();

    COptions& m_options;
    std::vector<CStitchView*>& m_panes;
    CUiPrompts& m_prompts;
    QWidget* m_pParent;
    bool m_bFirstPointMode = false;
    bool m_bSecondPointMode = false;
    bool m_bCoupling = false; // the partner's own zoom report does not couple back
};
