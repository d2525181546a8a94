/*
 * Loads, updates and writes the recent-file list: SetStore reads the numbered keys of the INI
 * group into memory, Add and Remove change only the memory copy, and Save replaces the whole group
 * with it.
 */
#include "RecentFileList.h"

#include "Commands.h"

#include <QFileInfo>
#include <QSettings>

void CRecentFileList::SetStore(const QString& strIniFile) {
    m_strStore = strIniFile;
    const QSettings settings(m_strStore, QSettings::IniFormat);
    m_files.clear();
    for (int i = 1; i <= kRecentFileCount; ++i) {
        const QString strPath = settings.value(QStringLiteral("Recent File List/File%1").arg(i)).toString();
        // Empty or missing keys are skipped, so a file with only File1 and File3 set gives a list
        // of two.
        if (!strPath.isEmpty()) m_files << strPath;
    }
}

void CRecentFileList::Save() const {
    QSettings settings(m_strStore, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Recent File List"));
    // An empty key inside a group removes every key of that group, so entries beyond the new
    // length vanish.
    settings.remove(QString());
    for (int i = 0; i < m_files.size(); ++i)
        settings.setValue(QStringLiteral("File%1").arg(i + 1), m_files[i]);
}

void CRecentFileList::Add(const QString& strPath) {
    const QString strAbsolute = QFileInfo(strPath).absoluteFilePath();
    m_files.removeAll(strAbsolute);
    m_files.prepend(strAbsolute);
    while (m_files.size() > kRecentFileCount)
        m_files.removeLast();
}
