// Affine filtration of the search's displacement vectors and the choice of two reference pairs.
//
// FitAffine and FilterVectors work on full-resolution search-raster coordinates (row 0 at the
// bottom); TurnVectors brings vectors to top-down image coordinates, in which ChooseReferencePoints
// works and returns its points. Everything runs on the calling thread; reentrant.
#pragma once

#include "SearchTypes.h"

#include <vector>

// Real coordinate to whole pixels, halves away from zero.
int RoundToPixel(double v);

struct CFitPair {
    int x = 0; // image-1 position, whole pixels
    int y = 0;
    double X = 0.0; // image-2 position
    double Y = 0.0;
};

// X = a0 + a1 x + a2 y, Y = b0 + b1 x + b2 y fitted to the pairs, with one residual per pair (image-2
// pixels) and their root mean square. A new fit is the identity with rmse 0.
struct CAffineFit {
    double a0 = 0.0, a1 = 1.0, a2 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 1.0;
    std::vector<CFitPair> pairs;
    std::vector<double> residuals;
    double rmse = 0.0;

    void SetPairs(const std::vector<CMatchVector>& vectors); // one pair per vector, in list order
};

// Least-squares fit of the pairs: identity for fewer than two pairs or image-1 positions on one line;
// two pairs are completed by a third made by a quarter turn of their segment in both images. Fits of
// fewer than four pairs count as exact (residuals and rmse 0).
void FitAffine(CAffineFit& fit);

// Removes the worst-fitting vector, one per pass, until the fit's rmse is at most rmseThreshold.
// The survivors keep their order; the fit holds their coefficients, residuals and rmse.
void FilterVectors(std::vector<CMatchVector>& vectors, double rmseThreshold, CAffineFit& fit);

// Search-raster rows to top-down rows: y1 = height1 - 1 - y1, y2 = height2 - 1 - y2.
void TurnVectors(std::vector<CMatchVector>& vectors, int height1, int height2);

// The pair of vectors whose image-1 positions are spread furthest along the seam: vertically for
// panes side by side (nOrientation 0), horizontally for panes one above the other (1). p11, p12 in
// image 1 and p21, p22 in image 2, rounded to whole pixels. False when no pair qualifies.
bool ChooseReferencePoints(const std::vector<CMatchVector>& vectors, int nOrientation, CIntPoint& p11,
                           CIntPoint& p12, CIntPoint& p21, CIntPoint& p22);
