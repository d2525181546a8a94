/*
 * Runs a dock panel that lists image files as thumbnails kept sorted by path, with a toolbar whose
 * actions leave only as command numbers through commandRequested. A new path is checked by its
 * leading bytes and gets a row with blank pictures at once. Its real pictures are then read on a
 * thread pool and handed back on the panel's thread by entry id. Each entry owns three consecutive
 * pictures in m_images, and its state 0 to 2 picks the one its row shows. Adding, removing,
 * clearing and selection changes emit listChanged.
 */
#include "PanelThumb.h"

#include "ThumbPicture.h"
#include "codecs/Codec.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Emitted unchanged by the toolbar actions below.
constexpr int kAddImages = 32876;
constexpr int kDeleteSelected = 32877;
constexpr int kStitch = 32854;

// Whether the first bytes of the file name an image format we read.
bool LooksLikeImage(const QString& strPath) {
    QFile file(strPath);
    // Folders and files that cannot be opened fail here; at most 64 bytes reach DetectFormat, and
    // a shorter file passes its whole length.
    if (!QFileInfo(strPath).isFile() || !file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    return DetectFormat(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size())) !=
           FORMAT_NONE;
}

} // namespace

CPanelThumbToolBar::CPanelThumbToolBar(QWidget* pParent) : QToolBar(pParent) {
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setStyleSheet(QStringLiteral("QToolBar { border: 0px; }"));
    setIconSize(QSize(16, 15));
}

CThumbListCtrl::CThumbListCtrl(QWidget* pParent) : QListWidget(pParent) {}

CPanelThumb::CPanelThumb(int nThumbSize, QWidget* pParent)
    : QDockWidget(QStringLiteral("Thumbnail viewer"), pParent), m_nThumbSize(std::max(1, nThumbSize)) {
    setObjectName(QStringLiteral("Thumbnail viewer"));
    auto* pBody = new QWidget;
    auto* pLayout = new QVBoxLayout(pBody);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);

    m_pToolBar = new CPanelThumbToolBar;
    m_pAdd = m_pToolBar->addAction(QStringLiteral("Add images..."));
    m_pDelete = m_pToolBar->addAction(QStringLiteral("Del. selected"));
    m_pToolBar->addSeparator();
    m_pStitch = m_pToolBar->addAction(QStringLiteral("Stitch!"));
    connect(m_pAdd, &QAction::triggered, this, [this] { emit commandRequested(kAddImages); });
    connect(m_pDelete, &QAction::triggered, this, [this] { emit commandRequested(kDeleteSelected); });
    connect(m_pStitch, &QAction::triggered, this, [this] { emit commandRequested(kStitch); });

    m_pList = new CThumbListCtrl;
    m_pList->setObjectName(QStringLiteral("1"));
    m_pList->setViewMode(QListView::IconMode);
    m_pList->setResizeMode(QListView::Adjust);
    m_pList->setMovement(QListView::Static);
    m_pList->setFlow(QListView::LeftToRight);
    m_pList->setWrapping(true);
    m_pList->setIconSize(QSize(m_nThumbSize, m_nThumbSize));
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The Delete action's state is updated before listeners hear of the change.
    connect(m_pList, &QListWidget::itemSelectionChanged, this, [this] {
        UpdateActions();
        emit listChanged();
    });

    pLayout->addWidget(m_pToolBar);
    pLayout->addWidget(m_pList, 1);
    setWidget(pBody);
    // For example, size 96 gives a minimum of 192 by 146.
    setMinimumSize(2 * m_nThumbSize, m_nThumbSize + 50);
    // Never fewer than one reader thread.
    m_readers.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    UpdateActions();
}

CPanelThumb::~CPanelThumb() {
    // Queued reads are dropped and running ones awaited, since each job captures this and posts
    // back to the panel.
    m_readers.clear();
    m_readers.waitForDone();
}

int CPanelThumb::AddImage(const QString& strPath) {
    const std::string strKey = strPath.toStdString();
    // Points past every path not greater than the new one, so an equal path sits just before it.
    // With entries a, c and new c, prev is c and 1 is returned.
    const auto it =
        std::upper_bound(m_entries.begin(), m_entries.end(), strKey,
                         [](const std::string& a, const CThumbEntry& e) { return a < e.m_strPath; });
    if (it != m_entries.begin() && std::prev(it)->m_strPath == strKey) return 1;
    // Returns 2 with nothing changed.
    if (!LooksLikeImage(strPath)) return 2;
    const int j = int(it - m_entries.begin());
    // Ids are never reused, so a late result for a deleted entry matches nothing.
    const quint64 nId = m_nNextId++;
    m_entries.insert(it, CThumbEntry{strKey, 0, nId, false});
    const int nSize = m_nThumbSize;
    const std::array<QImage, 3> empty = ThumbPictures(nSize, QImage(), 1, 1);
    // Entry j's pictures live at 3*j to 3*j+2 in m_images, so both vectors are inserted at the
    // same index.
    m_images.insert(m_images.begin() + 3 * j, empty.begin(), empty.end());
    auto* pItem = new QListWidgetItem(QFileInfo(strPath).fileName());
    pItem->setToolTip(strPath);
    m_pList->insertItem(j, pItem);
    ShowItem(j);
    // Path, size and id are captured by value, because the entry's index may shift before the read
    // ends.
    m_readers.start([this, strKey, nSize, nId] {
        std::array<QImage, 3> pictures;
        const bool bOk = ReadThumbPictures(strKey, nSize, pictures);
        // Queued to the panel's thread, so m_entries and the list are only touched there.
        QMetaObject::invokeMethod(
            this, [this, nId, bOk, pictures] { OnPicturesRead(nId, bOk, pictures); }, Qt::QueuedConnection);
    });
    m_pList->setFocus();
    UpdateActions();
    emit listChanged();
    return 0;
}

void CPanelThumb::AddImages(const QStringList& paths) {
    m_pList->setViewMode(QListView::ListMode);
    // Return codes are ignored, so duplicates and non-images are skipped without notice.
    for (const QString& strPath : paths)
        AddImage(strPath);
    m_pList->setViewMode(QListView::IconMode);
    m_pList->setWrapping(true);
}

void CPanelThumb::OnPicturesRead(quint64 nId, bool bOk, const std::array<QImage, 3>& pictures) {
    // Searched by id, not index, since inserts and deletions during the read shift indexes.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [nId](const CThumbEntry& e) { return e.m_nId == nId; });
    if (it == m_entries.end()) return; // deleted meanwhile
    const int i = int(it - m_entries.begin());
    // An image whose pictures cannot be read is dropped as if deleted.
    if (!bOk) {
        RemoveAt(i);
        UpdateActions();
        emit listChanged();
        return;
    }
    std::copy(pictures.begin(), pictures.end(), m_images.begin() + 3 * i);
    it->m_bRead = true;
    ShowItem(i);
}

void CPanelThumb::ShowItem(int i) {
    const CThumbEntry& entry = m_entries[size_t(i)];
    // For example, entry 2 in state 1 shows m_images[7].
    m_pList->item(i)->setIcon(QIcon(QPixmap::fromImage(m_images[size_t(3 * i + entry.m_nState)])));
}

void CPanelThumb::RemoveAt(int i) {
    m_images.erase(m_images.begin() + 3 * i, m_images.begin() + 3 * i + 3);
    delete m_pList->takeItem(i);
    m_entries.erase(m_entries.begin() + i);
}

void CPanelThumb::DeleteSelected() {
    if (!HasSelection()) return;
    {
        // Removing from the back keeps lower indices valid. Blocked signals mean no per-row
        // selection change fires, and one listChanged follows at the end.
        const QSignalBlocker block(m_pList);
        for (int i = Count() - 1; i >= 0; --i)
            if (m_pList->item(i)->isSelected()) RemoveAt(i);
    }
    // Every remaining row gets its icon set again after the removals.
    for (int i = 0; i < Count(); ++i)
        ShowItem(i);
    UpdateActions();
    emit listChanged();
}

void CPanelThumb::SelectAll() {
    m_pList->selectAll();
}

void CPanelThumb::Clear() {
    {
        const QSignalBlocker block(m_pList);
        m_pList->clear();
    }
    m_images.clear();
    m_entries.clear();
    UpdateActions();
    emit listChanged();
}

void CPanelThumb::SetState(int nEntry, int nState) {
    // An entry or state out of range is ignored.
    if (nEntry < 0 || nEntry >= Count() || nState < 0 || nState > 2) return;
    m_entries[size_t(nEntry)].m_nState = nState;
    ShowItem(nEntry);
}

void CPanelThumb::MarkUsed(const std::vector<std::string>& used) {
    for (int i = 0; i < Count(); ++i) {
        const bool bUsed = std::find(used.begin(), used.end(), Entry(i).m_strPath) != used.end();
        // A listed path gets state 1 and any other gets state 2; state 0 comes only from a new
        // entry or SetState.
        SetState(i, bUsed ? 1 : 2);
    }
}

std::vector<std::string> CPanelThumb::Paths() const {
    std::vector<std::string> paths;
    for (const CThumbEntry& entry : m_entries)
        paths.push_back(entry.m_strPath);
    return paths;
}

bool CPanelThumb::HasSelection() const {
    return !m_pList->selectedItems().isEmpty();
}

bool CPanelThumb::IsAllRead() const {
    return std::all_of(m_entries.begin(), m_entries.end(), [](const CThumbEntry& e) { return e.m_bRead; });
}

void CPanelThumb::WaitRead() {
    m_readers.waitForDone();
    // Delivers the queued OnPicturesRead calls now, so IsAllRead and the rows are current on
    // return.
    QCoreApplication::sendPostedEvents(this);
}

void CPanelThumb::UpdateActions() {
    m_pDelete->setEnabled(HasSelection());
    // Stitch is enabled with two or more entries, read or not.
    m_pStitch->setEnabled(Count() >= 2);
}
