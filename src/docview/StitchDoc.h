// CStitchDoc: the document of one document window. It owns the two slot images for its whole life
// (their addresses never change; views and the window keep plain pointers) and answers the closing
// query. GUI thread only.
#pragma once

#include "RasterImage.h"
#include "XDoc.h"

#include <QString>
#include <array>
#include <functional>

class IDocFrame;
class IViewHost;
class QWidget;

class CStitchDoc : public CxDoc {
    Q_OBJECT
  public:
    explicit CStitchDoc(IViewHost* pHost, QObject* pParent = nullptr);

    // The image of slot 0 or 1, none for any other slot.
    CRasterImage* GetSlotImage(int nSlot);
    // The window whose panes show this document; it answers the per-pane save questions.
    void SetFrame(IDocFrame* pFrame) { m_pFrame = pFrame; }
    // The closing query: true when the window may close.
    bool SaveModified();

  private:
    std::array<CRasterImage, 2> m_imageStore;
    IViewHost* m_pHost = nullptr;
    IDocFrame* m_pFrame = nullptr;
};

// The per-pane save questions of a closing window: for pane 1 and then pane 2, when that pane's
// view is marked modified, asks "Save changes to ..." with the pane's title (Yes, No, Cancel).
// Yes calls savePane(nPane), whose false (failed or abandoned save) stops like Cancel. Returns
// true when closing may go on.
bool QuerySavePanes(IDocFrame& frame, QWidget* pParent, const std::function<QString(int)>& paneTitle,
                    const std::function<bool(int)>& savePane);
