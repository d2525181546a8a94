// Helpers of the seam analysis (profiles, shift curve, colour statistics of COrvaneer).
// Pure functions over caller-owned data; safe to call from any thread.
#pragma once

#include "Compositor.h"
#include "Geometry.h"
#include "RasterImage.h"

// Mean colour of the covered pixels of `image` in columns cx - r .. cx + r - 1 and stored
// (bottom-up) rows cy - r .. cy + r - 1, each channel rounded; (0, 0, 0) when none qualifies.
RGBQUAD WindowMean(const CSourceView& image, long cx, long cy, int r);

// y at x of the polyline through `points` (sorted by x, count > 0): the end values beyond the ends,
// a point's own y within 1e-4 of it, otherwise linear between the bracketing pair found by bisection.
double InterpolateLinear(const C2DPoint* points, int count, double x);
