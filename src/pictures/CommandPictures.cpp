/*
 * Looks up command pictures among the compiled SVG resources. For a fixed set of common actions it
 * prefers the desktop theme's icon under the matching freedesktop name, with ours as the fallback.
 */
#include "CommandPictures.h"

#include <QFile>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

// Our picture name -> the freedesktop icon-naming name of the same action.
constexpr std::pair<std::string_view, const char*> g_themeNames[] = {
    {"open", "document-open"},
    {"save", "document-save"},
    {"print", "document-print"},
    {"print-preview", "document-print-preview"},
    {"zoom-in", "zoom-in"},
    {"zoom-out", "zoom-out"},
    {"zoom-original", "zoom-original"},
    {"zoom-fit", "zoom-fit-best"},
    {"rotate-left", "object-rotate-left"},
    {"rotate-right", "object-rotate-right"},
};

// For example, "zoom-in" becomes ":/pictures/svg/zoom-in.svg".
QString ResourcePath(const QString& strName) {
    return QStringLiteral(":/pictures/svg/") + strName + QStringLiteral(".svg");
}

} // namespace

QIcon OwnCommandPicture(const QString& strName) {
    const QString strPath = ResourcePath(strName);
    return QFile::exists(strPath) ? QIcon(strPath) : QIcon();
}

QIcon CommandPicture(const QString& strName) {
    const QIcon own = OwnCommandPicture(strName);
    const std::string utf8 = strName.toStdString();
    const auto it = std::find_if(std::begin(g_themeNames), std::end(g_themeNames),
                                 [&utf8](const auto& entry) { return entry.first == utf8; });
    // A name we have no resource for gives a null icon even when the theme has one. A name with no
    // theme entry gives ours.
    if (own.isNull() || it == std::end(g_themeNames)) return own;
    // fromTheme returns `own` when the theme has no icon of that name.
    return QIcon::fromTheme(QString::fromLatin1(it->second), own);
}

QIcon AppIcon() {
    // The identifier is tried as a theme icon name first, and the built-in SVG is used when the
    // theme lacks it.
    return QIcon::fromTheme(QString::fromLatin1(kAppId), QIcon(QStringLiteral(":/pictures/app.svg")));
}
