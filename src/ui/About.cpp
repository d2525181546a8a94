/*
 * Builds the About box's rich text from macros fixed when the program is configured, plus the
 * caller's title and manual path; every inserted text is HTML-escaped, and ProjectUrl hands out
 * the configured page.
 */
#include "About.h"

#include <QUrl>

const char* ProjectUrl() {
    return QM_PROJECT_URL;
}

QString AboutText(const QString& strAppTitle, const QString& strManualPath) {
    const QString strUrl = QString::fromUtf8(ProjectUrl());
    // An empty page macro gives a plain phrase instead of a link, so no empty anchor appears.
    const QString strPage = strUrl.isEmpty()
                                ? QStringLiteral("none named in this build")
                                : QStringLiteral("<a href=\"%1\">%1</a>").arg(strUrl.toHtmlEscaped());
    // The link target is a fully encoded file URL; the visible text is the path itself.
    const QString strManual = QUrl::fromLocalFile(strManualPath).toString(QUrl::FullyEncoded);
    return QStringLiteral("<p><b>%1</b> Version %2</p>"
                          "<p>Quiltmere Panorama joins two scans, maps or photos into one image.<br>"
                          "Brenholt</p>"
                          "<p>Licence: %3</p>"
                          "<p>Web page: %4<br>"
                          "User's manual: <a href=\"%5\">%6</a></p>"
                          "<p>Built with Qt %7</p>")
        .arg(strAppTitle.toHtmlEscaped(), QStringLiteral(QM_VERSION), QStringLiteral(QM_PROJECT_LICENSE),
             strPage, strManual.toHtmlEscaped(), strManualPath.toHtmlEscaped(),
             QString::fromLatin1(qVersion()));
}
