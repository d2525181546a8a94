// Refinement of chosen reference points at full resolution. The search picks its points on reduced
// levels, so an image-2 point can lie a few pixels from where image 1's point really is in image 2.
// Each image-2 point is re-matched in a small window around the position the fitted transform
// predicts: a patch around the image-1 point is compared by normalised cross-correlation with image
// 2 sampled (bilinearly) through the transform's linear part around every whole-pixel candidate.
//
// The match is found to a fraction of a pixel; as points are whole pixels, the image-1 point may
// move by a pixel or two to where its image-2 position falls closest to a whole pixel.
//
// Coordinates are top-down pixels of each image (x = column, y = row from the top); the rasters are
// the full-size search rasters (rows bottom-up, as made by MakeSearchRaster). Reentrant; runs on the
// calling thread.
#pragma once

#include "AffineFit.h"
#include "GrayRaster.h"
#include "SearchTypes.h"

// Half sides of the compared patch and of the window of candidates, in full-resolution pixels.
constexpr int REFINE_PATCH_RADIUS = 10;
constexpr int REFINE_WINDOW_RADIUS = 4;
// How far the image-1 point may move, in pixels along each axis.
constexpr int REFINE_SHIFT_RADIUS = 2;
// A candidate replaces the point only when it correlates at least this well ...
constexpr double REFINE_MIN_SCORE = 0.6;
// ... and, unless it is the found point itself, by this margin better than the found point.
constexpr double REFINE_MIN_GAIN = 0.02;

struct CRefinedPoint {
    CIntPoint m_from1;         // the image-1 point as found
    CIntPoint m_to1;           // the image-1 point of the refined pair
    CIntPoint m_from;          // the image-2 point as found
    CIntPoint m_to;            // the refined image-2 point (m_from when the pair stays)
    double m_dScoreFrom = 0.0; // correlation at m_from (-1 when it cannot be measured)
    double m_dScoreTo = 0.0;   // correlation at m_to
    bool Moved() const { return !(m_from == m_to && m_from1 == m_to1); }
};

// The refined pair of (p1, p2). fit maps top-down image-1 positions to image 2. A point whose patch
// leaves image 1, a flat patch, or a best candidate neither confirming the found point nor clearly
// better keeps the pair as it is.
CRefinedPoint RefinePoint(const CGrayRaster& raster1, const CGrayRaster& raster2, const CAffineFit& fit,
                          CIntPoint p1, CIntPoint p2);
