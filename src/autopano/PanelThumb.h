// CPanelThumb: the dockable "Thumbnail viewer" of auto mode. It keeps the list of photographs for
// an automatic panorama: entries in ascending byte-wise order of their paths, no path twice, each
// with a state (0 plain, 1 check mark, 2 warning) and three pictures (plain, with the check overlay,
// with the warning overlay) of which its list item shows the one of its state.
// Adding a file lists it at once with an empty frame; its pictures are read on background threads
// (JPEGs at a reduced scale) and filled in when ready, and a file that turns out unreadable leaves
// the list again. Thumbnails are ThumbSize pixels square, the size current when each is added.
// The toolbar's buttons ask the owner to run commands (signal commandRequested); the panel never
// runs a main-window command itself. GUI thread only.
#pragma once

#include <QDockWidget>
#include <QImage>
#include <QListWidget>
#include <QThreadPool>
#include <QToolBar>

#include <array>
#include <string>
#include <vector>

class QAction;

// The panel's toolbar: button texts beside their images, tooltips, no gripper, no borders.
class CPanelThumbToolBar : public QToolBar {
    Q_OBJECT
  public:
    explicit CPanelThumbToolBar(QWidget* pParent = nullptr);
};

// The list of thumbnails; a plain list control.
class CThumbListCtrl : public QListWidget {
    Q_OBJECT
  public:
    explicit CThumbListCtrl(QWidget* pParent = nullptr);
};

struct CThumbEntry {
    std::string m_strPath;
    int m_nState = 0;     // 0 plain, 1 check mark, 2 warning
    quint64 m_nId = 0;    // names the entry to the background reader
    bool m_bRead = false; // its pictures are there
};

class CPanelThumb : public QDockWidget {
    Q_OBJECT
  public:
    // nThumbSize: ThumbSize at creation; the list's icon size.
    CPanelThumb(int nThumbSize, QWidget* pParent = nullptr);
    ~CPanelThumb() override;

    // 0 added, 1 already listed, 2 not an image. A file whose content is not an image format at
    // all is refused here; one that fails to decode later leaves the list when that is known.
    int AddImage(const QString& strPath);
    // Adds the files in the order given, the list in list view meanwhile.
    void AddImages(const QStringList& paths);
    void DeleteSelected();
    void SelectAll();
    void Clear();
    // Sets an entry's state (0, 1, 2) and shows its picture.
    void SetState(int nEntry, int nState);
    // Sets the states by path: the listed paths in `used` get the check mark, the others the warning.
    void MarkUsed(const std::vector<std::string>& used);

    int Count() const { return int(m_entries.size()); }
    const CThumbEntry& Entry(int i) const { return m_entries[size_t(i)]; }
    std::vector<std::string> Paths() const;
    bool HasSelection() const;
    // True when every listed entry has its pictures; WaitRead() waits for the readers and
    // delivers their results.
    bool IsAllRead() const;
    void WaitRead();
    // The image list: 3 per entry, entry i at 3i (plain), 3i + 1 (check), 3i + 2 (warning).
    const std::vector<QImage>& Images() const { return m_images; }
    // The thumbnail size the next file is added with.
    void SetThumbSize(int nSize) { m_nThumbSize = nSize; }

    CThumbListCtrl* List() const { return m_pList; }
    CPanelThumbToolBar* ToolBar() const { return m_pToolBar; }
    QAction* AddAction() const { return m_pAdd; }
    QAction* DeleteAction() const { return m_pDelete; }
    QAction* StitchAction() const { return m_pStitch; }

  signals:
    // A toolbar button was pressed: 32876 add, 32877 delete, 32854 stitch.
    void commandRequested(int nCommand);
    // Entries or the selection changed.
    void listChanged();

  private:
    void OnPicturesRead(quint64 nId, bool bOk, const std::array<QImage, 3>& pictures);
    void ShowItem(int i);
    void RemoveAt(int i);
    void UpdateActions();

    int m_nThumbSize;
    quint64 m_nNextId = 1;
    std::vector<CThumbEntry> m_entries;
    std::vector<QImage> m_images;
    CThumbListCtrl* m_pList = nullptr;
    CPanelThumbToolBar* m_pToolBar = nullptr;
    QAction* m_pAdd = nullptr;
    QAction* m_pDelete = nullptr;
    QAction* m_pStitch = nullptr;
    QThreadPool m_readers; // last member: waited for before the entries go
};
