// The pictures of commands and of the application, from SVG resources compiled into the program:
// they cannot go missing and stay crisp at any scale factor. Pictures are named by their file under
// svg/ without ".svg" ("zoom-in", "point-1"). GUI thread only (they make QIcons).
#pragma once

#include <QIcon>
#include <QString>

// The picture of that name: the desktop theme's icon for the common actions (open, save, print,
// zoom, rotate) when the theme has one, ours otherwise; a null icon for an unknown name.
QIcon CommandPicture(const QString& strName);
// Always ours, never the theme's: for pictures that stand for our own button in a text.
QIcon OwnCommandPicture(const QString& strName);
// The application icon: the installed theme's when there is one, the built-in one otherwise.
QIcon AppIcon();
// The application's identifier: the name of its menu entry, metainfo and icon.
inline constexpr const char* kAppId = "org.quiltmere.Panorama";
