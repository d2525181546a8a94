// CxDoc: a document holding a list of raster images in slot order, shown by CxView panes.
// The images are not owned here (a derived document owns them); the views registered with the
// document receive its update hints. GUI thread only.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

class CRasterImage;
class CxView;

class CxDoc : public QObject {
    Q_OBJECT
  public:
    explicit CxDoc(QObject* pParent = nullptr);
    ~CxDoc() override; // detaches the views still registered

    // Views register themselves through CxView::SetDocument.
    void AddView(CxView* pView);
    void RemoveView(CxView* pView);
    const std::vector<CxView*>& Views() const { return m_views; }
    // Sends an update hint (UpdateHint bits) to every view except pSender.
    void UpdateAllViews(CxView* pSender, int nHint, CRasterImage* pImage = nullptr,
                        const QRect& rcImage = QRect());

    // Loads `path` into the current image and shows it in every view. False with the image's
    // LastError text when the file cannot be read.
    bool OnOpenDocument(const std::string& path);
    const std::string& PathName() const { return m_strPathName; }

    const QString& Title() const { return m_strTitle; }
    void SetTitle(const QString& strTitle);
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified) { m_bModified = bModified; }

    std::vector<CRasterImage*> m_images; // slot order, not owned
    CRasterImage* m_pCurImage = nullptr; // where a framework-driven open loads

  signals:
    void titleChanged(const QString& strTitle);
    // A path was opened through OnOpenDocument (for the recent-file list).
    void documentOpened(const QString& strPath);

  private:
    std::vector<CxView*> m_views;
    std::string m_strPathName;
    QString m_strTitle;
    bool m_bModified = false;
};
