// CUiPrompts: every point where the desktop program asks the user something and waits. Each is a
// function object the main frame holds; the defaults show the real modal dialogs, tests replace
// them with scripted answers. GUI thread only.
#pragma once

#include "JobRunner.h"

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class COptions;
struct CMicroViewRequest;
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
    // A hint (string nTextId) with the "Don't show this message again." check box, shown only
    // while bShow is set; a ticked box clears bShow.
    std::function<void(QWidget*, int nTextId, const QString& strCaption, bool& bShow)> m_hint;
    // Why two pairs of reference points are needed; the same rule for bShow.
    std::function<void(QWidget*, bool& bShow)> m_whyRefPoints;
    // The micro view choosing a reference point's exact pixel: true for OK, with one image point
    // per pane, (-1, -1) where none was chosen.
    std::function<bool(QWidget*, const CMicroViewRequest&, COptions&, QPoint& ptPane1, QPoint& ptPane2)>
        m_microView;
    // The boxes of the stitch and search commands. The frame points m_settings at its own
    // Settings command.
    CJobPrompts m_jobs;
    // File dialogs: the chosen path, or an empty text for Cancel.
    std::function<QString(QWidget*, CFileDialogRequest&)> m_openFile;
    std::function<QString(QWidget*, CFileDialogRequest&)> m_saveFile;
    // The open dialog with multiple selection; the chosen files, none for Cancel.
    std::function<QStringList(QWidget*, CFileDialogRequest&)> m_openFiles;
    // The save options dialog of a format on the settings; false for Cancel.
    std::function<bool(QWidget*, int nFormat, COptions&)> m_formatOptions;

    // The real dialogs.
    static CUiPrompts Interactive();
};
