// CStatusRelay: passes the panes' zoom and cursor reports on to the status bar of the active
// document window; a zoom report of the active pane also drives the tool modes' zoom coupling.
// Reports of panes in other windows change nothing. GUI thread only; the frame and the tool modes
// outlive the relay.
#pragma once

class CMainFrame;
class CStitchView;
class CToolModes;
struct CCursorInfo;

class CStatusRelay {
  public:
    CStatusRelay(const CMainFrame& frame, CToolModes& tools) : m_frame(frame), m_tools(tools) {}

    // Zoom field "%li%%" (empty without a valid image), then the coupling.
    void OnPaneZoom(CStitchView* pView, double dZoom);
    // Pixel field "Raster XY = x y" over an image, cleared elsewhere.
    void OnPaneCursor(CStitchView* pView, const CCursorInfo& info);

  private:
    const CMainFrame& m_frame;
    CToolModes& m_tools;
};
