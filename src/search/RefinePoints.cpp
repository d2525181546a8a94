#include "RefinePoints.h"

#include "RasterImage.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr int PATCH_SIDE = 2 * REFINE_PATCH_RADIUS + 1;
constexpr int PATCH_SIZE = PATCH_SIDE * PATCH_SIDE;

// Grey value at top-down (x, y) of the image, bilinear between the four pixel centres around it;
// false outside the outermost centres (and outside the window, which MatchPointWindows makes large
// enough never to matter).
bool SampleTopDown(const CGrayWindow& window, double x, double y, double& value) {
    const int width = window.imageWidth, height = window.imageHeight;
    if (width < 2 || height < 2 || !(x >= 0.0 && y >= 0.0 && x <= width - 1 && y <= height - 1)) return false;
    const int x0 = std::min(int(x), width - 2), y0 = std::min(int(y), height - 2);
    if (!window.Holds(x0, y0) || !window.Holds(x0 + 1, y0 + 1)) return false;
    const double fx = x - x0, fy = y - y0;
    const uint8_t* upper = window.At(x0, y0);
    const uint8_t* lower = window.At(x0, y0 + 1);
    const double top = upper[0] + fx * (upper[1] - upper[0]);
    const double bottom = lower[0] + fx * (lower[1] - lower[0]);
    value = top + fy * (bottom - top);
    return true;
}

// Normalised cross-correlation of the image-1 patch (zero mean, `norm` its root sum of squares)
// with image 2 sampled around the candidate centre through the linear part of the fit; -1 where
// the patch leaves image 2 or is flat there.
double Correlation(const double* patch1, double norm1, const CGrayWindow& window2, const CAffineFit& fit,
                   double centreX, double centreY) {
    double samples[PATCH_SIZE];
    double sum = 0.0;
    int k = 0;
    for (int dy = -REFINE_PATCH_RADIUS; dy <= REFINE_PATCH_RADIUS; ++dy)
        for (int dx = -REFINE_PATCH_RADIUS; dx <= REFINE_PATCH_RADIUS; ++dx, ++k) {
            const double x = centreX + fit.a1 * dx + fit.a2 * dy;
            const double y = centreY + fit.b1 * dx + fit.b2 * dy;
            if (!SampleTopDown(window2, x, y, samples[k])) return -1.0;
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

// Zero-mean patch of image 1 around top-down p1 and its root sum of squares; false when the patch
// leaves the image (or the window) or is flat (a flat patch matches anything equally).
bool MakePatch(const CGrayWindow& window1, CIntPoint p1, double* patch, double& norm) {
    const int width1 = window1.imageWidth, height1 = window1.imageHeight;
    if (p1.x < REFINE_PATCH_RADIUS || p1.y < REFINE_PATCH_RADIUS || p1.x + REFINE_PATCH_RADIUS >= width1 ||
        p1.y + REFINE_PATCH_RADIUS >= height1)
        return false;
    if (!window1.Holds(p1.x - REFINE_PATCH_RADIUS, p1.y - REFINE_PATCH_RADIUS) ||
        !window1.Holds(p1.x + REFINE_PATCH_RADIUS, p1.y + REFINE_PATCH_RADIUS))
        return false;
    double sum = 0.0;
    int k = 0;
    for (int dy = -REFINE_PATCH_RADIUS; dy <= REFINE_PATCH_RADIUS; ++dy) {
        const uint8_t* row = window1.At(p1.x - REFINE_PATCH_RADIUS, p1.y + dy);
        for (int dx = 0; dx < PATCH_SIDE; ++dx, ++k) {
            patch[k] = row[dx];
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

// Vertex of the quadratic surface through a 3 x 3 grid of scores (g[row][column], centre g[1][1])
// in grid steps, within one step; false when the surface has no maximum. The mixed term matters:
// fitting each axis on its own is biased wherever the peak is not aligned with the axes.
bool QuadraticPeak(const double g[3][3], double& dx, double& dy) {
    const double gx = 0.5 * (g[1][2] - g[1][0]), gy = 0.5 * (g[2][1] - g[0][1]);
    const double hxx = g[1][2] - 2.0 * g[1][1] + g[1][0], hyy = g[2][1] - 2.0 * g[1][1] + g[0][1];
    const double hxy = 0.25 * (g[2][2] - g[2][0] - g[0][2] + g[0][0]);
    const double det = hxx * hyy - hxy * hxy;
    if (!(hxx < 0.0 && det > 0.0)) return false;
    dx = std::clamp(-(hyy * gx - hxy * gy) / det, -1.0, 1.0);
    dy = std::clamp(-(hxx * gy - hxy * gx) / det, -1.0, 1.0);
    return true;
}

// Two image-2 positions of image-1 points (a1 with a2, b1 with b2) define the similarity that maps
// image 2 onto image 1; the farthest its corners move when a2 and b2 are replaced by c2 and d2.
double CornerShift(std::complex<double> a1, std::complex<double> b1, std::complex<double> a2,
                   std::complex<double> b2, std::complex<double> c2, std::complex<double> d2, int width2,
                   int height2) {
    const std::complex<double> m = (b1 - a1) / (b2 - a2), n = (b1 - a1) / (d2 - c2);
    double worst = 0.0;
    for (const std::complex<double> w :
         {std::complex<double>(0, 0), std::complex<double>(width2 - 1, 0),
          std::complex<double>(0, height2 - 1), std::complex<double>(width2 - 1, height2 - 1)})
        worst = std::max(worst, std::abs((w - a2) * m - (w - c2) * n));
    return worst;
}

// A whole-pixel pair that may replace a found one, and the fractional image-2 position it stands for.
struct CPairChoice {
    CIntPoint p1, p2;
    std::complex<double> exact2;
};

// The image-1 points within REFINE_SHIFT_RADIUS of p1 (p1 first, then ring by ring), each with the
// image-2 position the match predicts for it and that position rounded; just the found pair when
// the point did not match.
std::vector<CPairChoice> PairChoices(int width1, int height1, int width2, int height2, const CAffineFit& fit,
                                     CIntPoint p1, CIntPoint p2, const CPointMatch& match) {
    if (!match.m_bMatched) return {{p1, p2, std::complex<double>(p2.x, p2.y)}};
    std::vector<CPairChoice> choices;
    for (int ring = 0; ring <= REFINE_SHIFT_RADIUS; ++ring)
        for (int dy = -ring; dy <= ring; ++dy)
            for (int dx = -ring; dx <= ring; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                const CIntPoint shifted{p1.x + dx, p1.y + dy};
                if (shifted.x < REFINE_PATCH_RADIUS || shifted.y < REFINE_PATCH_RADIUS ||
                    shifted.x + REFINE_PATCH_RADIUS >= width1 || shifted.y + REFINE_PATCH_RADIUS >= height1)
                    continue;
                const double x = match.m_dX + fit.a1 * dx + fit.a2 * dy;
                const double y = match.m_dY + fit.b1 * dx + fit.b2 * dy;
                const CIntPoint rounded{RoundToPixel(x), RoundToPixel(y)};
                if (rounded.x < 0 || rounded.y < 0 || rounded.x >= width2 || rounded.y >= height2) continue;
                choices.push_back({shifted, rounded, std::complex<double>(x, y)});
            }
    return choices;
}

std::complex<double> Complex(CIntPoint p) {
    return {double(p.x), double(p.y)};
}

// The whole pixel the fit maps image-1 point p1 to: the centre of the window of candidates. False
// when a nearly degenerate fit sends it beyond any image (or to no number), where whole pixels would
// overflow.
bool Predicted(const CAffineFit& fit, CIntPoint p1, CIntPoint& predicted) {
    const double x = fit.a0 + fit.a1 * p1.x + fit.a2 * p1.y, y = fit.b0 + fit.b1 * p1.x + fit.b2 * p1.y;
    constexpr double FAR = 1 << 30;
    if (!(std::abs(x) < FAR && std::abs(y) < FAR)) return false;
    predicted = {RoundToPixel(x), RoundToPixel(y)};
    return true;
}

// [from - margin, to + margin] in whole pixels as a window's start and length, clipped to the image's
// [0, limit]; bounds that are not numbers (a degenerate fit) give the whole image.
void Span(double from, double to, double margin, int limit, int& start, int& length) {
    double a = std::floor(from - margin), b = std::ceil(to + margin);
    if (!(a >= 0.0)) a = 0.0;
    if (!(b <= limit)) b = limit;
    start = int(std::min(a, double(limit)));
    length = std::max(0, int(std::max(b, -1.0)) - start + 1);
}

} // namespace

std::array<CGrayWindow, 2> MatchPointWindows(const CRasterImage& image1, const CRasterImage& image2,
                                             const CAffineFit& fit, CIntPoint p1, CIntPoint p2) {
    std::array<CGrayWindow, 2> windows;
    // Image 1: the patch around p1.
    windows[0] = MakeSearchWindow(image1, p1.x - REFINE_PATCH_RADIUS, p1.y - REFINE_PATCH_RADIUS, PATCH_SIDE,
                                  PATCH_SIDE);
    // Image 2: patches through the fit's linear part around p2 and around every candidate centre, the
    // candidates' whole pixels and the half-pixel steps around the peak (within one pixel of them),
    // each sample with the pixel right of and below it; a few pixels more against rounding.
    CIntPoint predicted = p2; // the found point alone when there is no prediction
    Predicted(fit, p1, predicted);
    const double reachX = REFINE_PATCH_RADIUS * (std::abs(fit.a1) + std::abs(fit.a2)) + 3.0;
    const double reachY = REFINE_PATCH_RADIUS * (std::abs(fit.b1) + std::abs(fit.b2)) + 3.0;
    constexpr double CENTRES = REFINE_WINDOW_RADIUS + 1.0;
    int left = 0, top = 0, width = 0, height = 0;
    Span(std::min(double(p2.x), predicted.x - CENTRES), std::max(double(p2.x), predicted.x + CENTRES), reachX,
         int(image2.Width()), left, width);
    Span(std::min(double(p2.y), predicted.y - CENTRES), std::max(double(p2.y), predicted.y + CENTRES), reachY,
         int(image2.Height()), top, height);
    windows[1] = MakeSearchWindow(image2, left, top, width, height);
    return windows;
}

CPointMatch MatchPoint(const CGrayWindow& window1, const CGrayWindow& window2, const CAffineFit& fit,
                       CIntPoint p1, CIntPoint p2) {
    CPointMatch match;
    double patch1[PATCH_SIZE];
    double norm1 = 0.0;
    if (!MakePatch(window1, p1, patch1, norm1)) return match;

    match.m_dScoreFrom = Correlation(patch1, norm1, window2, fit, p2.x, p2.y);
    CIntPoint predicted;
    if (!Predicted(fit, p1, predicted)) return match;
    constexpr int SIDE = 2 * REFINE_WINDOW_RADIUS + 1;
    double scores[SIDE][SIDE];
    int bestI = 0, bestJ = 0;
    for (int j = 0; j < SIDE; ++j)
        for (int i = 0; i < SIDE; ++i) {
            scores[j][i] = Correlation(patch1, norm1, window2, fit, predicted.x + i - REFINE_WINDOW_RADIUS,
                                       predicted.y + j - REFINE_WINDOW_RADIUS);
            if (scores[j][i] > scores[bestJ][bestI]) bestI = i, bestJ = j;
        }
    const double bestScore = scores[bestJ][bestI];
    const CIntPoint best{predicted.x + bestI - REFINE_WINDOW_RADIUS,
                         predicted.y + bestJ - REFINE_WINDOW_RADIUS};
    // The peak counts when it confirms the found point or beats it clearly; otherwise the two are
    // too alike to tell and the pair stays.
    if (!(bestScore >= REFINE_MIN_SCORE && (best == p2 || bestScore >= match.m_dScoreFrom + REFINE_MIN_GAIN)))
        return match;
    match.m_bMatched = true;
    match.m_dScoreTo = bestScore;
    match.m_dX = best.x;
    match.m_dY = best.y;
    // To a fraction of a pixel: the quadratic surface through the whole-pixel scores around the peak
    // (not where the peak is on the window's edge), then once more through scores half a pixel apart
    // around that vertex, where the surface fits the correlation much more closely.
    if (bestI == 0 || bestJ == 0 || bestI == SIDE - 1 || bestJ == SIDE - 1) return match;
    double grid[3][3];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            grid[j][i] = scores[bestJ + j - 1][bestI + i - 1];
    double dx = 0.0, dy = 0.0;
    if (!QuadraticPeak(grid, dx, dy)) return match;
    match.m_dX += dx;
    match.m_dY += dy;
    constexpr double STEP = 0.5;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            grid[j][i] = Correlation(patch1, norm1, window2, fit, match.m_dX + STEP * (i - 1),
                                     match.m_dY + STEP * (j - 1));
            if (grid[j][i] < -0.5) return match; // the patch leaves image 2 there
        }
    if (QuadraticPeak(grid, dx, dy)) {
        match.m_dX += STEP * dx;
        match.m_dY += STEP * dy;
    }
    return match;
}

std::array<CRefinedPoint, 2> RefinePairs(const CRasterImage& image1, const CRasterImage& image2,
                                         const CAffineFit& fit, const std::array<CIntPoint, 2>& p1,
                                         const std::array<CIntPoint, 2>& p2) {
    const int width1 = int(image1.Width()), height1 = int(image1.Height());
    const int width2 = int(image2.Width()), height2 = int(image2.Height());
    std::array<CRefinedPoint, 2> refined;
    std::array<std::vector<CPairChoice>, 2> choices;
    for (size_t k = 0; k < 2; ++k) {
        const std::array<CGrayWindow, 2> windows = MatchPointWindows(image1, image2, fit, p1[k], p2[k]);
        const CPointMatch match = MatchPoint(windows[0], windows[1], fit, p1[k], p2[k]);
        CRefinedPoint& r = refined[k];
        r.m_from1 = r.m_to1 = p1[k];
        r.m_from = r.m_to = p2[k];
        r.m_dScoreFrom = match.m_dScoreFrom;
        r.m_dScoreTo = match.m_bMatched ? match.m_dScoreTo : match.m_dScoreFrom;
        choices[k] = PairChoices(width1, height1, width2, height2, fit, p1[k], p2[k], match);
    }
    // Of all combinations, the one whose rounding moves image 2's corners least; the first of equal
    // ones wins, the unshifted image-1 points first.
    double bestShift = HUGE_VAL;
    for (const CPairChoice& a : choices[0])
        for (const CPairChoice& b : choices[1]) {
            if (a.p1 == b.p1 || a.p2 == b.p2 || a.exact2 == b.exact2) continue; // no transform
            const double shift = CornerShift(Complex(a.p1), Complex(b.p1), a.exact2, b.exact2, Complex(a.p2),
                                             Complex(b.p2), width2, height2);
            if (shift < bestShift - 1e-9) {
                bestShift = shift;
                refined[0].m_to1 = a.p1, refined[0].m_to = a.p2;
                refined[1].m_to1 = b.p1, refined[1].m_to = b.p2;
            }
        }
    return refined;
}
