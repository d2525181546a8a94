/*
 * Keeps the list of views that show the document and sends update hints to them; an open loads the
 * file into m_pCurImage, then tells every view to take that image and repaint.
 */
#include "XDoc.h"

#include "RasterImage.h"
#include "XView.h"

#include <algorithm>

CxDoc::CxDoc(QObject* pParent) : QObject(pParent) {
    m_images.reserve(10);
}

CxDoc::~CxDoc() {
    // Views may outlive the document during window teardown; they must not call back into it.
    const std::vector<CxView*> views = m_views;
    for (CxView* pView : views)
        pView->SetDocument(nullptr);
}

void CxDoc::AddView(CxView* pView) {
    // Adding a view twice keeps one entry.
    if (std::find(m_views.begin(), m_views.end(), pView) == m_views.end()) m_views.push_back(pView);
}

void CxDoc::RemoveView(CxView* pView) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
}

void CxDoc::UpdateAllViews(CxView* pSender, int nHint, CRasterImage* pImage, const QRect& rcImage) {
    // Iterates a copy so a view leaving or joining during its OnUpdate does not disturb the loop.
    const std::vector<CxView*> views = m_views;
    for (CxView* pView : views)
        if (pView != pSender) pView->OnUpdate(nHint, pImage, rcImage);
}

bool CxDoc::OnOpenDocument(const std::string& path) {
    if (!m_pCurImage || !m_pCurImage->LoadFile(path, FORMAT_NONE)) return false;
    UpdateAllViews(nullptr, HINT_SET_IMAGE | HINT_REPAINT);
    m_strPathName = path;
    emit documentOpened(QString::fromStdString(path));
    return true;
}

void CxDoc::SetTitle(const QString& strTitle) {
    if (strTitle == m_strTitle) return;
    m_strTitle = strTitle;
    emit titleChanged(m_strTitle);
}
