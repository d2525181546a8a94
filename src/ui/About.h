// What the About box and the Web Page command say about this build: version, licence and the
// project page, fixed when the program is configured. Reentrant.
#pragma once

#include <QString>

// The project's web page; empty when the build names none.
const char* ProjectUrl();
// The About box's rich text: title with version, maker, licence, the project page and the manual.
QString AboutText(const QString& strAppTitle, const QString& strManualPath);
