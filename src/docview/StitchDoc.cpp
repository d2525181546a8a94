/*
 * Owns the two slot images of a document window and decides whether that window may close.
 * SaveModified lets the frame ask its per-pane save questions first and clears the modified flag
 * only when they allow closing. QuerySavePanes asks about pane 1 and then pane 2, and stops at the
 * first Cancel or failed save.
 */
#include "StitchDoc.h"

#include "Options.h"
#include "StitchView.h"
#include "Strings.h"
#include "ViewHost.h"

#include <QMessageBox>

CStitchDoc::CStitchDoc(IViewHost* pHost, QObject* pParent) : CxDoc(pParent), m_pHost(pHost) {
    // These pointers stay valid because std::array storage never moves.
    m_images.push_back(&m_imageStore[0]);
    m_images.push_back(&m_imageStore[1]);
    m_pCurImage = m_images[0];
}

CRasterImage* CStitchDoc::GetSlotImage(int nSlot) {
    if (nSlot < 0 || size_t(nSlot) >= m_images.size()) return nullptr;
    return m_images[size_t(nSlot)];
}

bool CStitchDoc::SaveModified() {
    if (m_pFrame && !m_pFrame->QuerySaveModified()) return false;
    SetModifiedFlag(false);
    // In auto mode, closing also empties the host's thumbnail list.
    if (m_pHost && m_pHost->Options().m_bIsAutoMode) m_pHost->ClearThumbnailList();
    return true;
}

bool QuerySavePanes(IDocFrame& frame, QWidget* pParent, const std::function<QString(int)>& paneTitle,
                    const std::function<bool(int)>& savePane) {
    for (int nPane = 1; nPane <= 2; ++nPane) {
        CStitchView* pView = frame.PaneView(nPane);
        if (!pView || !pView->IsModified()) continue;
        const QString strText = QString::fromUtf8(LoadString(IDS_SAVE_CHANGES)).arg(paneTitle(nPane));
        const QMessageBox::StandardButton answer =
            QMessageBox::question(pParent, QString::fromUtf8(LoadString(IDS_APP_TITLE)), strText,
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Yes && !savePane(nPane)) return false;
    }
    return true;
}
