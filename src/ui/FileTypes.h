// The image file types the open and save dialogs offer, and the pure rules around them: dialog
// filters, the proposed save name, and the codec option words a save applies from the settings.
// Formats are ImageFormat numbers; -1 stands for all supported formats. Stateless; any thread.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class COptions;
class CRasterImage;

struct CFileTypeEntry {
    int m_nFormat;
    bool m_bOpen;
    bool m_bSave;
    const char* m_pszDescription;
    const char* m_pszPattern; // "*.a;*.b"
};

enum FileTypeList : int { FILE_LIST_OPEN = 0, FILE_LIST_SAVE = 1 };

// Position of nFormat among the entries of the list, -1 when it has none.
int FileTypePosition(FileTypeList list, int nFormat);
// Format at a position of the list, 0 for a position outside it.
int FileTypeFormatAt(FileTypeList list, int nPosition);
// Pattern of a format ("" when the table has no entry for it).
QString FileTypePattern(int nFormat);
// The list as Qt name filters, one "Description (*.a *.b)" per entry in table order.
QStringList FileTypeFilters(FileTypeList list);
// The three characters after "*." of the format's pattern, "" without an entry.
QString FileTypeDefaultExtension(int nFormat);

// Format of a path's extension (the text after the last ".", case-insensitive), 0 when unknown.
int FormatOfPath(const QString& strPath);
// "name.ext" of a path, or "No File" for an empty path.
QString MakeFileTitle(const QString& strPath);
// Save-dialog file name proposed for a pane: its path when it has one, otherwise its title with
// every "." removed together with what follows it up to the next "+" (a.jpg+b.png gives a+b);
// a remaining file extension is cut off.
QString ProposedSaveName(const QString& strPath, const QString& strTitle);

// JPEG quality percentage of a stored 0..12 quality (truncated).
int JpegQualityPercent(int nStoredQuality);
// Sets the codec options and JPEG quality the settings ask for on `image` before saving it as
// nFormat (GIF, JPEG, PNG, TIFF; other formats get nothing).
void ApplySaveOptions(CRasterImage& image, int nFormat, const COptions& options);
