/*
 * Moves a finished stitch result into pane 1 of a new document window or of the source window,
 * depending on the put-result-in-new-window option, and titles it from the two source panes; all
 * window access goes through IResultWindow and IResultHost.
 */
#include "PlaceResult.h"

#include "Options.h"
#include "RasterImage.h"
#include "StitchView.h"
#include "Strings.h"

#include <QFileInfo>

QString StitchResultTitle(const IResultWindow& source, const COptions& options) {
    QString titles[2];
    for (int k = 0; k < 2; ++k) {
        const QString strPath = source.PanePath(k + 1);
        // Example: panes holding /a/left.jpg and /b/right.jpg give "left.jpg+right.jpg" with the
        // option set; a pane without a path falls back to its pane title.
        titles[k] = options.m_bIsShowFullFilePath && !strPath.isEmpty() ? QFileInfo(strPath).fileName()
                                                                        : source.PaneTitle(k + 1);
    }
    return titles[0] + "+" + titles[1];
}

bool PlaceStitchResult(IResultHost& host, IResultWindow& source, CRasterImage& result, COptions& options) {
    if (!result.IsValid()) return false;
    // Read here, before ClearPane empties the source panes the title is built from.
    const QString strTitle = StitchResultTitle(source, options);
    const int nOrientation = source.Orientation();
    IResultWindow* pTarget = &source;
    const bool bNewWindow = options.m_nIsPutResultInNewWindow != 0;
    if (bNewWindow) {
        pTarget = host.NewDocumentWindow(nOrientation);
    } else {
        // Reusing the source window empties both panes first, so a failure further on leaves them
        // empty.
        source.ClearPane(1);
        source.ClearPane(2);
    }
    CRasterImage* pSlot = pTarget ? pTarget->Pane1SlotImage() : nullptr;
    CStitchView* pPane = pTarget ? pTarget->PaneView(1) : nullptr;
    // A missing window, slot or view counts as an allocation failure: a window made for the result
    // is closed and the result freed.
    if (!pSlot || !pPane) {
        if (bNewWindow && pTarget) pTarget->CloseWindow();
        result.Destroy();
        host.ShowMessage(LoadString(IDS_MEMORY_ALLOCATION_ERROR));
        return false;
    }
    pTarget->SetOrientation(nOrientation);

    // The mask travels separately so that the slot image gets a fresh one holding the same bits.
    CRasterImage mask;
    if (result.HasMask()) mask.TakeFrom(*result.Mask());
    result.DeleteMask();
    pSlot->TakeFrom(result);
    if (mask.IsValid()) {
        // If no fresh mask can be made, the slot image is dropped too, so no image without its
        // mask stays in the window.
        if (!pSlot->CreateMask()) {
            pSlot->Destroy();
            if (bNewWindow) pTarget->CloseWindow();
            host.ShowMessage(LoadString(IDS_MEMORY_ALLOCATION_ERROR));
            return false;
        }
        pSlot->Mask()->TakeFrom(mask);
    }

    pPane->SetImage(pSlot, false);
    pTarget->LayoutPanes();
    pTarget->SetDocumentTitle(strTitle);
    pTarget->SetPaneTitle(1, strTitle);
    // Arm mode turns the pan tool on for this pane only; otherwise the host's Pan View command
    // turns it on everywhere.
    if (options.m_bIsArmMode)
        pPane->SetPanMode(true);
    else
        host.RunPanViewCommand();
    pPane->SetScrollBarsMode(options.m_bIsSBMode);
    pPane->FitToWindow();
    pTarget->ActivatePane(1);
    // Set last, after fit and activation, so the placed result counts as unsaved.
    pPane->SetModified(true);
    return true;
}
