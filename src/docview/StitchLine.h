// The stitch line drawn across a pane: its two ends on the border of the zoomed image and the
// polygon of the veiled side. All coordinates are zoomed (screen pixels, origin at the image's
// top-left corner). Pure functions, safe from any thread.
#pragma once

#include <QPoint>
#include <QPolygon>

// Extends the line through z1 and z2 to the border of the zoomed image (nZoomedW x nZoomedH).
// False, with the ends untouched, when the line does not cross the image.
bool StitchLineEnds(QPoint z1, QPoint z2, int nZoomedW, int nZoomedH, QPoint& ptA, QPoint& ptB);

// The part of the zoomed image to veil on pane nPane (1 or 2) for the line ends A and B: pane 1
// veils the side away from the image's top-left corner, pane 2 the side of it.
QPolygon VeilPolygon(QPoint ptA, QPoint ptB, int nZoomedW, int nZoomedH, int nPane);
