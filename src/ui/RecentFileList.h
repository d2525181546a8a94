// CRecentFileList: the recent-file list, newest first, at most kRecentFileCount absolute paths,
// kept in an INI file under group "Recent File List" as File1 ... File12. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class CRecentFileList {
  public:
    // Reads the list from strIniFile.
    explicit CRecentFileList(const QString& strIniFile) { SetStore(strIniFile); }
    // Another INI file; the list is read from it.
    void SetStore(const QString& strIniFile);
    void Save() const;

    const QStringList& Files() const { return m_files; }
    // strPath (made absolute) goes to the top; the oldest entry beyond the limit falls off.
    void Add(const QString& strPath);
    void Remove(const QString& strPath) { m_files.removeAll(strPath); }

  private:
    QString m_strStore;
    QStringList m_files;
};
