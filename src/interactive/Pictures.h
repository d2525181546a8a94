// The pictures of the point dialogs and the settings pages, drawn in code so they cannot go
// missing. Sizes are device-independent pixels. GUI thread only (they paint QPixmaps).
#pragma once

#include <QPixmap>

// The main toolbar's picture of the automatic reference-point search, as the button shows it.
QPixmap AutoSearchButtonPicture();
// The main toolbar's picture of point tool 1 or 2.
QPixmap PointButtonPicture(int nPoint);
// Two overlapping photographs, the note picture at the top of the reference-point explanation.
QPixmap PanoramaPicture();
// Two images with the same two features marked 1 and 2 on each.
QPixmap ReferencePointsIllustration();
// Result previews of the General settings page. nSmooth: 0 (off), 2, 3 or 4.
QPixmap SmoothingPicture(int nSmooth);
QPixmap FillCornersPicture(bool bOn);
QPixmap BlendingPicture(bool bOn);
