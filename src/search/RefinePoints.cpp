#include "RefinePoints.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int PATCH_SIDE = 2 * REFINE_PATCH_RADIUS + 1;
constexpr int PATCH_SIZE = PATCH_SIDE * PATCH_SIDE;

// Grey value at top-down (x, y) of a bottom-up raster, bilinear between the four pixel centres
// around it; false outside the outermost centres.
bool SampleTopDown(const CGrayRaster& raster, double x, double y, double& value) {
    const int width = raster.Width(), height = raster.Height();
    if (width < 2 || height < 2 || !(x >= 0.0 && y >= 0.0 && x <= width - 1 && y <= height - 1)) return false;
    const int x0 = std::min(int(x), width - 2), y0 = std::min(int(y), height - 2);
    const double fx = x - x0, fy = y - y0;
    const uint8_t* upper = raster.Row(height - 1 - y0) + x0;
    const uint8_t* lower = raster.Row(height - 2 - y0) + x0;
    const double top = upper[0] + fx * (upper[1] - upper[0]);
    const double bottom = lower[0] + fx * (lower[1] - lower[0]);
    value = top + fy * (bottom - top);
    return true;
}

// Normalised cross-correlation of the image-1 patch (zero mean, `norm` its root sum of squares)
// with image 2 sampled around the candidate centre through the linear part of the fit; -1 where
// the patch leaves image 2 or is flat there.
double Correlation(const double* patch1, double norm1, const CGrayRaster& raster2, const CAffineFit& fit,
                   CIntPoint centre) {
    double samples[PATCH_SIZE];
    double sum = 0.0;
    int k = 0;
    for (int dy = -REFINE_PATCH_RADIUS; dy <= REFINE_PATCH_RADIUS; ++dy)
        for (int dx = -REFINE_PATCH_RADIUS; dx <= REFINE_PATCH_RADIUS; ++dx, ++k) {
            const double x = centre.x + fit.a1 * dx + fit.a2 * dy;
            const double y = centre.y + fit.b1 * dx + fit.b2 * dy;
            if (!SampleTopDown(raster2, x, y, samples[k])) return -1.0;
            sum += samples[k];
        }
    const double mean = sum / PATCH_SIZE;
    double cross = 0.0, squares = 0.0;
    for (k = 0; k < PATCH_SIZE; ++k) {
        const double v = samples[k] - mean;
        cross += patch1[k] * v;
        squares += v * v;
    }
    if (!(squares > 1e-9)) return -1.0;
    return cross / (norm1 * std::sqrt(squares));
}

} // namespace

namespace {

// Zero-mean patch of image 1 around top-down p1 and its root sum of squares; false when the patch
// leaves the raster or is flat (a flat patch matches anything equally).
bool MakePatch(const CGrayRaster& raster1, CIntPoint p1, double* patch, double& norm) {
    const int width1 = raster1.Width(), height1 = raster1.Height();
    if (p1.x < REFINE_PATCH_RADIUS || p1.y < REFINE_PATCH_RADIUS || p1.x + REFINE_PATCH_RADIUS >= width1 ||
        p1.y + REFINE_PATCH_RADIUS >= height1)
        return false;
    double sum = 0.0;
    int k = 0;
    for (int dy = -REFINE_PATCH_RADIUS; dy <= REFINE_PATCH_RADIUS; ++dy) {
        const uint8_t* row = raster1.Row(height1 - 1 - (p1.y + dy));
        for (int dx = -REFINE_PATCH_RADIUS; dx <= REFINE_PATCH_RADIUS; ++dx, ++k) {
            patch[k] = row[p1.x + dx];
            sum += patch[k];
        }
    }
    const double mean = sum / PATCH_SIZE;
    double squares = 0.0;
    for (k = 0; k < PATCH_SIZE; ++k) {
        patch[k] -= mean;
        squares += patch[k] * patch[k];
    }
    norm = std::sqrt(squares);
    return squares > 1e-9;
}

// Offset of a parabola's vertex through three scores at -1, 0, +1 (the middle one the largest),
// within half a pixel.
double PeakOffset(double before, double at, double after) {
    const double curvature = before - 2.0 * at + after;
    if (!(curvature < 0.0)) return 0.0;
    return std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
}

} // namespace

CRefinedPoint RefinePoint(const CGrayRaster& raster1, const CGrayRaster& raster2, const CAffineFit& fit,
                          CIntPoint p1, CIntPoint p2) {
    CRefinedPoint refined;
    refined.m_from1 = refined.m_to1 = p1;
    refined.m_from = refined.m_to = p2;
    refined.m_dScoreFrom = refined.m_dScoreTo = -1.0;
    double patch1[PATCH_SIZE];
    double norm1 = 0.0;
    if (!MakePatch(raster1, p1, patch1, norm1)) return refined;

    refined.m_dScoreFrom = Correlation(patch1, norm1, raster2, fit, p2);
    const CIntPoint predicted{RoundToPixel(fit.a0 + fit.a1 * p1.x + fit.a2 * p1.y),
                              RoundToPixel(fit.b0 + fit.b1 * p1.x + fit.b2 * p1.y)};
    constexpr int SIDE = 2 * REFINE_WINDOW_RADIUS + 1;
    double scores[SIDE][SIDE];
    int bestI = 0, bestJ = 0;
    for (int j = 0; j < SIDE; ++j)
        for (int i = 0; i < SIDE; ++i) {
            const CIntPoint candidate{predicted.x + i - REFINE_WINDOW_RADIUS,
                                      predicted.y + j - REFINE_WINDOW_RADIUS};
            scores[j][i] = Correlation(patch1, norm1, raster2, fit, candidate);
            if (scores[j][i] > scores[bestJ][bestI]) bestI = i, bestJ = j;
        }
    const double bestScore = scores[bestJ][bestI];
    const CIntPoint best{predicted.x + bestI - REFINE_WINDOW_RADIUS,
                         predicted.y + bestJ - REFINE_WINDOW_RADIUS};
    // The peak counts when it confirms the found point or beats it clearly; otherwise the two are
    // too alike to tell and the pair stays.
    if (!(bestScore >= REFINE_MIN_SCORE &&
          (best == p2 || bestScore >= refined.m_dScoreFrom + REFINE_MIN_GAIN)))
        return refined;
    // Where p1 really lies in image 2, to a fraction of a pixel (inside the window only).
    double X = best.x, Y = best.y;
    if (bestI > 0 && bestI + 1 < SIDE)
        X += PeakOffset(scores[bestJ][bestI - 1], bestScore, scores[bestJ][bestI + 1]);
    if (bestJ > 0 && bestJ + 1 < SIDE)
        Y += PeakOffset(scores[bestJ - 1][bestI], bestScore, scores[bestJ + 1][bestI]);
    // Points are whole pixels: of the image-1 points close to p1, the one whose image-2 position
    // (moved by the fit's linear part) lies nearest a whole pixel makes the pair with the least
    // rounding. The first of equal distances wins, p1 itself first.
    CIntPoint bestShift{0, 0};
    double bestMiss = 2.0;
    for (int ring = 0; ring <= REFINE_SHIFT_RADIUS; ++ring)
        for (int dy = -ring; dy <= ring; ++dy)
            for (int dx = -ring; dx <= ring; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                const CIntPoint shifted{p1.x + dx, p1.y + dy};
                if (shifted.x < REFINE_PATCH_RADIUS || shifted.y < REFINE_PATCH_RADIUS ||
                    shifted.x + REFINE_PATCH_RADIUS >= raster1.Width() ||
                    shifted.y + REFINE_PATCH_RADIUS >= raster1.Height())
                    continue;
                const double x = X + fit.a1 * dx + fit.a2 * dy, y = Y + fit.b1 * dx + fit.b2 * dy;
                const double miss = std::hypot(x - std::round(x), y - std::round(y));
                if (miss < bestMiss - 1e-9) bestMiss = miss, bestShift = {dx, dy};
            }
    refined.m_to1 = {p1.x + bestShift.x, p1.y + bestShift.y};
    refined.m_to = {RoundToPixel(X + fit.a1 * bestShift.x + fit.a2 * bestShift.y),
                    RoundToPixel(Y + fit.b1 * bestShift.x + fit.b2 * bestShift.y)};
    refined.m_dScoreTo = bestScore;
    return refined;
}
