/*
 * Fits an affine map from image-1 positions, rounded to whole pixels, to image-2 positions by
 * least squares, and uses it to drop match vectors that disagree with the rest. FilterVectors
 * loads pairs with SetPairs, fits them with FitAffine, and removes the vector with the largest
 * residual until the RMSE is no more than the threshold. FitAffine leaves the identity map when
 * there are fewer than two pairs or the equations are singular. TurnVectors mirrors y in both
 * images, and ChooseReferencePoints picks the two vectors spread furthest along one axis.
 */
#include "AffineFit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Rounds half away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundToPixel(double v) {
    return int(v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

// The pairs are rebuilt in the same order as vectors, so residual k belongs to vectors[k].
void CAffineFit::SetPairs(const std::vector<CMatchVector>& vectors) {
    pairs.clear();
    pairs.reserve(vectors.size());
    for (const CMatchVector& v : vectors)
        pairs.push_back({RoundToPixel(v.x1), RoundToPixel(v.y1), v.x2, v.y2});
}

namespace {

double Det3(double m00, double m01, double m02, double m10, double m11, double m12, double m20, double m21,
            double m22) {
    return m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20) + m02 * (m10 * m21 - m11 * m20);
}

// True when all image-1 positions lie on one line (or coincide), decided exactly on the integers.
// The determinant of the normal equations is zero then, but rounding in doubles easily leaves it a
// positive number far above 1e-100 for real-sized coordinates, which would give a meaningless fit.
bool OnOneLine(const std::vector<CFitPair>& pairs) {
    // Skips the leading pairs that coincide with p0; the first that differs gives the direction u,
    // and if none differs all points are one point.
    const CFitPair& p0 = pairs[0];
    size_t k = 1;
    while (k < pairs.size() && pairs[k].x == p0.x && pairs[k].y == p0.y)
        ++k;
    if (k == pairs.size()) return true;
    // Differences of two ints need 33 bits and their products 66, so the 128-bit cross products
    // cannot overflow.
    const __int128 ux = int64_t(pairs[k].x) - p0.x, uy = int64_t(pairs[k].y) - p0.y;
    for (const CFitPair& p : pairs) {
        const __int128 vx = int64_t(p.x) - p0.x, vy = int64_t(p.y) - p0.y;
        // A zero cross product means p lies on the line through p0 along u; for example, u=(2,1)
        // and p-p0=(4,2) give 2*2 == 1*4.
        if (ux * vy != uy * vx) return false;
    }
    return true;
}

// Normal equations of the pairs solved by Cramer's rule; false when they are singular.
bool SolveLeastSquares(const std::vector<CFitPair>& pairs, CAffineFit& fit) {
    if (OnOneLine(pairs)) return false;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    double sX = 0, sxX = 0, syX = 0, sY = 0, sxY = 0, syY = 0;
    for (const CFitPair& p : pairs) {
        const double x = p.x, y = p.y;
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        syy += y * y;
        sX += p.X;
        sxX += x * p.X;
        syX += y * p.X;
        sY += p.Y;
        sxY += x * p.Y;
        syY += y * p.Y;
    }
    const double det = Det3(n, sx, sy, sx, sxx, sxy, sy, sxy, syy);
    // On failure the fit keeps the identity values that FitAffine set beforehand.
    if (det < 1e-100) return false;
    fit.a0 = Det3(sX, sx, sy, sxX, sxx, sxy, syX, sxy, syy) / det;
    fit.a1 = Det3(n, sX, sy, sx, sxX, sxy, sy, syX, syy) / det;
    fit.a2 = Det3(n, sx, sX, sx, sxx, sxX, sy, sxy, syX) / det;
    fit.b0 = Det3(sY, sx, sy, sxY, sxx, sxy, syY, sxy, syy) / det;
    fit.b1 = Det3(n, sY, sy, sx, sxY, sxy, sy, syY, syy) / det;
    fit.b2 = Det3(n, sx, sY, sx, sxx, sxY, sy, sxy, syY) / det;
    return true;
}

} // namespace

void FitAffine(CAffineFit& fit) {
    // These identity values remain when there are fewer than two pairs or the solve fails.
    fit.a0 = 0.0, fit.a1 = 1.0, fit.a2 = 0.0;
    fit.b0 = 0.0, fit.b1 = 0.0, fit.b2 = 1.0;
    const size_t n = fit.pairs.size();
    if (n == 2) {
        // A quarter turn of the segment, made the same way in both images, pins down rotation and
        // scale as well as the translation.
        const CFitPair p0 = fit.pairs[0], p1 = fit.pairs[1];
        const int dx = p1.x - p0.x, dy = p1.y - p0.y;
        const double dX = p1.X - p0.X, dY = p1.Y - p0.Y;
        // Adds p0 plus the segment turned a quarter turn in each image; for example, (0,0)->(0,0)
        // and (10,0)->(0,10) add (0,-10)->(10,0), which fixes a rotation of 90 degrees.
        fit.pairs.push_back({p0.x + dy, p0.y - dx, p0.X + dY, p0.Y - dX});
        SolveLeastSquares(fit.pairs, fit);
        // The added pair is removed so that residuals and RMSE cover only the real pairs.
        fit.pairs.pop_back();
    } else if (n >= 3) {
        SolveLeastSquares(fit.pairs, fit);
    }
    fit.residuals.assign(n, 0.0);
    fit.rmse = 0.0;
    // With three pairs or fewer the residuals are left at zero, so the RMSE is zero.
    if (n < 4) return;
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const CFitPair& p = fit.pairs[k];
        const double rX = p.X - (fit.a0 + fit.a1 * p.x + fit.a2 * p.y);
        const double rY = p.Y - (fit.b0 + fit.b1 * p.x + fit.b2 * p.y);
        fit.residuals[k] = std::sqrt(rX * rX + rY * rY);
        sum += fit.residuals[k] * fit.residuals[k];
    }
    fit.rmse = std::sqrt(sum / double(n));
}

void FilterVectors(std::vector<CMatchVector>& vectors, double rmseThreshold, CAffineFit& fit) {
    fit.SetPairs(vectors);
    FitAffine(fit);
    // Each pass removes one vector; once fewer than four remain, the RMSE is zero.
    while (fit.rmse > rmseThreshold && !fit.residuals.empty()) {
        size_t worst = 0;
        // On a tie the earliest index is kept.
        for (size_t k = 1; k < fit.residuals.size(); ++k) {
            if (fit.residuals[k] > fit.residuals[worst]) worst = k;
        }
        vectors.erase(vectors.begin() + std::ptrdiff_t(worst));
        fit.SetPairs(vectors);
        FitAffine(fit);
    }
}

void TurnVectors(std::vector<CMatchVector>& vectors, int height1, int height2) {
    for (CMatchVector& v : vectors) {
        // Mirrors y within each image's height: with height 100, y=0 becomes 99.
        v.y1 = height1 - 1 - v.y1;
        v.y2 = height2 - 1 - v.y2;
    }
}

bool ChooseReferencePoints(const std::vector<CMatchVector>& vectors, int nOrientation, CIntPoint& p11,
                           CIntPoint& p12, CIntPoint& p21, CIntPoint& p22) {
    // A pair must score above -100000 to be chosen; with fewer than two vectors nothing is found.
    int best = -100000;
    size_t bestA = 0, bestB = 0;
    bool found = false;
    for (size_t i = 0; i < vectors.size(); ++i) {
        for (size_t j = i + 1; j < vectors.size(); ++j) {
            const double dx = std::fabs(vectors[i].x1 - vectors[j].x1);
            const double dy = std::fabs(vectors[i].y1 - vectors[j].y1);
            // Orientation 1 rewards horizontal spread over vertical spread, any other value the
            // reverse; the int cast truncates toward zero.
            const int score = int(nOrientation == 1 ? dx - dy : dy - dx);
            if (score > best) {
                best = score;
                bestA = i;
                bestB = j;
                found = true;
            }
        }
    }
    if (!found) return false;
    const CMatchVector& a = vectors[bestA];
    const CMatchVector& b = vectors[bestB];
    p11 = {RoundToPixel(a.x1), RoundToPixel(a.y1)};
    p12 = {RoundToPixel(b.x1), RoundToPixel(b.y1)};
    p21 = {RoundToPixel(a.x2), RoundToPixel(a.y2)};
    p22 = {RoundToPixel(b.x2), RoundToPixel(b.y2)};
    return true;
}
