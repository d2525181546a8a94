/*
 * Holds the table of image file types the open and save dialogs offer, and derives from it list
 * positions, Qt dialog filters, patterns, default extensions and proposed save names. Positions
 * count only the entries of the list asked for, in table order, so the open and save lists number
 * a format differently wherever an entry before it is in one list only. ApplySaveOptions turns the
 * stored save settings into codec option words and a JPEG quality on the image just before it is
 * saved.
 */
#include "FileTypes.h"

#include "CommandLine.h"
#include "Options.h"
#include "RasterImage.h"
#include "Strings.h"

#include <QFileInfo>

#include <iterator>

namespace {

// The format -1 entry is in both lists, so position 0 of each is all supported files. The WMF EMF
// entry is open-only, which puts JP2 at position 9 of the open list but 8 of the save list.
constexpr CFileTypeEntry g_fileTypes[] = {
    {-1, true, true, "Supported files",
     "*.bmp;*.gif;*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.tga;*.pcx;*.wmf;*.emf"},
    {FORMAT_BMP, true, true, "BMP files", "*.bmp"},
    {FORMAT_GIF, true, true, "GIF files", "*.gif"},
    {FORMAT_JPG, true, true, "JPG files", "*.jpg;*.jpeg"},
    {FORMAT_PNG, true, true, "PNG files", "*.png"},
    {FORMAT_TIF, true, true, "TIF files", "*.tif;*.tiff"},
    {FORMAT_TGA, true, true, "TGA files", "*.tga"},
    {FORMAT_PCX, true, true, "PCX files", "*.pcx"},
    {FORMAT_WMF, true, false, "WMF EMF files", "*.wmf;*.emf"},
    {FORMAT_JP2, true, true, "JP2 files", "*.j2k;*.jp2"},
};

bool InList(const CFileTypeEntry& entry, FileTypeList list) {
    return list == FILE_LIST_OPEN ? entry.m_bOpen : entry.m_bSave;
}

} // namespace

int FileTypePosition(FileTypeList list, int nFormat) {
    int nPosition = 0;
    for (const CFileTypeEntry& entry : g_fileTypes) {
        if (!InList(entry, list)) continue;
        if (entry.m_nFormat == nFormat) return nPosition;
        ++nPosition;
    }
    return -1;
}

int FileTypeFormatAt(FileTypeList list, int nPosition) {
    for (const CFileTypeEntry& entry : g_fileTypes) {
        if (!InList(entry, list)) continue;
        // The position is counted down across listed entries only. A negative position never
        // reaches 0, so it gives 0, as does one past the end.
        if (nPosition-- == 0) return entry.m_nFormat;
    }
    return 0;
}

QString FileTypePattern(int nFormat) {
    for (const CFileTypeEntry& entry : g_fileTypes)
        if (entry.m_nFormat == nFormat) return QString::fromLatin1(entry.m_pszPattern);
    return QString();
}

QStringList FileTypeFilters(FileTypeList list) {
    QStringList filters;
    for (const CFileTypeEntry& entry : g_fileTypes) {
        if (!InList(entry, list)) continue;
        // Qt name filters separate patterns with spaces, so "*.jpg;*.jpeg" becomes "*.jpg *.jpeg".
        const QString strPattern = QString::fromLatin1(entry.m_pszPattern).replace(';', ' ');
        filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(entry.m_pszDescription), strPattern);
    }
    return filters;
}

QString FileTypeDefaultExtension(int nFormat) {
    const QString strPattern = FileTypePattern(nFormat);
    if (!strPattern.startsWith(QStringLiteral("*."))) return QString();
    // Takes the three characters after "*." of the first pattern: "*.jpg;*.jpeg" gives "jpg",
    // "*.j2k;*.jp2" gives "j2k", and format -1 gives "bmp".
    return strPattern.mid(2, 3);
}

int FormatOfPath(const QString& strPath) {
    return int(ResultFormatOf(strPath.toStdString()));
}

QString MakeFileTitle(const QString& strPath) {
    if (strPath.isEmpty()) return QString::fromUtf8(LoadString(IDS_NO_FILE));
    return QFileInfo(strPath).fileName();
}

QString ProposedSaveName(const QString& strPath, const QString& strTitle) {
    QString strName = strPath;
    if (strName.isEmpty()) {
        // Trace for "a.jpg+b.png": a is kept and ".jpg" skipped. "+" ends the skip and is kept
        // itself, then b is kept and ".png" skipped, giving "a+b".
        bool bSkipping = false;
        for (const QChar c : strTitle) {
            if (c == '.') bSkipping = true;
            if (c == '+') bSkipping = false;
            if (!bSkipping) strName += c;
        }
    }
    // Only a dot inside the file name starts an extension, never one in a folder name.
    const qsizetype nDot = strName.lastIndexOf('.');
    // With no dot, or no slash, both indexes can be -1; -1 is not greater than -1, so nothing is
    // cut.
    if (nDot > strName.lastIndexOf('/')) strName.truncate(nDot);
    return strName;
}

int JpegQualityPercent(int nStoredQuality) {
    // Integer division truncates: 12 gives 100, 7 gives 58, 0 gives 0.
    return nStoredQuality * 100 / 12;
}

void ApplySaveOptions(CRasterImage& image, int nFormat, const COptions& options) {
    switch (nFormat) {
    case FORMAT_GIF: {
        const int n = options.m_nSaveGIFCompression;
        // 1 selects RLE, 2 selects no compression, and every other value selects LZW.
        image.SetCodecOption(n == 1 ? GIF_RLE : n == 2 ? GIF_NONE : GIF_LZW, FORMAT_GIF);
        break;
    }
    case FORMAT_JPG: {
        image.SetJpegQuality(JpegQualityPercent(options.m_nSaveJPEGQuality));
        uint32_t nOption = options.m_nSaveJPEGFormatType == 1 ? JPEG_PROGRESSIVE : JPEG_BASELINE;
        if (options.m_bIsSaveJPEGOptimize) nOption |= JPEG_OPTIMIZE;
        image.SetCodecOption(nOption, FORMAT_JPG);
        break;
    }
    case FORMAT_PNG:
        image.SetCodecOption(options.m_bIsSavePNGInterlace ? PNG_INTERLACED : PNG_PLAIN, FORMAT_PNG);
        break;
    case FORMAT_TIF: {
        static constexpr uint32_t words[] = {TIFF_AUTO, TIFF_NONE, TIFF_LZW, TIFF_JPEG};
        const int n = options.m_nSaveTIFCompression;
        // An index outside 0..3 falls back to automatic compression. Only index 3, JPEG
        // compression, also sets a JPEG quality.
        image.SetCodecOption(n >= 0 && n < int(std::size(words)) ? words[n] : TIFF_AUTO, FORMAT_TIF);
        if (n == 3) image.SetJpegQuality(JpegQualityPercent(options.m_nSaveTIF_JPEGQuality));
        break;
    }
    default:
        break;
    }
}
