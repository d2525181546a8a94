// Refinement of chosen reference points at full resolution. The search picks its points on reduced
// levels, so an image-2 point can lie a few pixels from where image 1's point really is in image 2.
// Each image-2 point is re-matched in a small window around the position the fitted transform
// predicts: a patch around the image-1 point is compared by normalised cross-correlation with image
// 2 sampled (bilinearly) through the transform's linear part around every whole-pixel candidate.
//
// The match is found to a fraction of a pixel; as points are whole pixels, each image-1 point may
// move by a few pixels so that the two pairs together, rounded, place image 2 as closely as
// possible to where their fractional positions put it.
//
// Coordinates are top-down pixels of each image (x = column, y = row from the top). The pixels
// compared are those of the search rasters (MakeSearchRaster), made only for the few small areas the
// match reads. Reentrant; runs on the calling thread.
#pragma once

#include "AffineFit.h"
#include "GrayRaster.h"
#include "SearchTypes.h"

#include <array>

// Half sides of the compared patch and of the window of candidates, in full-resolution pixels.
constexpr int REFINE_PATCH_RADIUS = 10;
constexpr int REFINE_WINDOW_RADIUS = 4;
// How far an image-1 point may move, in pixels along each axis. Between images of similar scale and
// turn, a step of the image-1 point changes where its image-2 position falls between whole pixels
// only a little (by 0.07 px for a 3 degree turn and a 0.95 scale), so a few steps are needed before
// some combination of the two pairs rounds well.
constexpr int REFINE_SHIFT_RADIUS = 6;
// A candidate replaces the point only when it correlates at least this well ...
constexpr double REFINE_MIN_SCORE = 0.6;
// ... and, unless it is the found point itself, by this margin better than the found point.
constexpr double REFINE_MIN_GAIN = 0.02;

// Where an image-1 point lies in image 2, re-matched around the found image-2 point.
struct CPointMatch {
    bool m_bMatched = false; // the peak confirms the found point or beats it clearly
    double m_dX = 0.0;       // the peak to a fraction of a pixel (meaningful when matched)
    double m_dY = 0.0;
    double m_dScoreFrom = -1.0; // correlation at the found point (-1 when it cannot be measured)
    double m_dScoreTo = -1.0;   // correlation at the best whole-pixel candidate
};

struct CRefinedPoint {
    CIntPoint m_from1;         // the image-1 point as found
    CIntPoint m_to1;           // the image-1 point of the refined pair
    CIntPoint m_from;          // the image-2 point as found
    CIntPoint m_to;            // the refined image-2 point (m_from when the pair stays)
    double m_dScoreFrom = 0.0; // correlation at m_from (-1 when it cannot be measured)
    double m_dScoreTo = 0.0;   // correlation at the peak (m_dScoreFrom when the point did not match)
    bool Moved() const { return !(m_from == m_to && m_from1 == m_to1); }
};

// The windows of image 1 and image 2 that hold every pixel MatchPoint reads for p1 and p2.
std::array<CGrayWindow, 2> MatchPointWindows(const CRasterImage& image1, const CRasterImage& image2,
                                             const CAffineFit& fit, CIntPoint p1, CIntPoint p2);

// The match of p1 around p2 in windows of the two images (MatchPointWindows', or whole ones). fit maps
// top-down image-1 positions to image 2. A patch leaving image 1, a flat patch, or a best candidate
// neither confirming p2 nor clearly better leaves it unmatched.
CPointMatch MatchPoint(const CGrayWindow& window1, const CGrayWindow& window2, const CAffineFit& fit,
                       CIntPoint p1, CIntPoint p2);

// Both pairs (p1[k], p2[k]) refined together: every matched pair gets the whole-pixel pair near it
// that, with the other pair, maps image 2's corners closest to where the fractional matches put them;
// an unmatched pair stays as it is.
std::array<CRefinedPoint, 2> RefinePairs(const CRasterImage& image1, const CRasterImage& image2,
                                         const CAffineFit& fit, const std::array<CIntPoint, 2>& p1,
                                         const std::array<CIntPoint, 2>& p2);
