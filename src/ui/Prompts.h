// CUiPrompts: every point where the desktop program asks the user something and waits. Each is a
// function object the main frame holds; the defaults show the real modal dialogs, tests replace
// them with scripted answers. GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class COptions;
class QWidget;

// What a file dialog is opened with, and what it gives back.
struct CFileDialogRequest {
    QString m_strTitle;
    QStringList m_arrFilters;
    int m_nFilter = 0;          // selected filter, 0-based; on return the one chosen
    QString m_strDefaultSuffix; // without the dot
    QString m_strFolder;        // start folder, may be empty
    QString m_strFileName;      // proposed name (save), may include a folder
};

struct CUiPrompts {
    // A question with the given buttons; returns the button pressed.
    std::function<QMessageBox::StandardButton(QWidget*, const QString& strText, QMessageBox::StandardButtons)>
        m_ask;
    // A message with only OK.
    std::function<void(QWidget*, const QString& strText)> m_tell;
    // A hint with the "Don't show this message again." check box; returns the box's state.
    std::function<bool(QWidget*, const QString& strCaption, const QString& strText)> m_hint;
    // File dialogs: the chosen path, or an empty text for Cancel.
    std::function<QString(QWidget*, CFileDialogRequest&)> m_openFile;
    std::function<QString(QWidget*, CFileDialogRequest&)> m_saveFile;
    // The save options dialog of a format on the settings; false for Cancel.
    std::function<bool(QWidget*, int nFormat, COptions&)> m_formatOptions;

    // The real dialogs.
    static CUiPrompts Interactive();
};
