/*
 * Computes what COrvaneer needs to match two images along their seam. BuildProfiles samples grey
 * values along the segment between image 1's two reference points, and also where those points map
 * into image 2. FitShiftCurve then reads those profiles and searches a grid of quadratic Bezier
 * curves for the per-sample shift that best lines profile 2 up with profile 1, so BuildProfiles
 * must run first. BuildColorStatistics measures the mean colour difference across the seam at each
 * column or row, fills the gaps from neighbours and sets how far the correction fades. EndValue
 * and Between hold the tolerance rules that InterpolateLinear, ShiftCurve and ProfileAt share.
 */
#include "SeamAnalysis.h"

#include "Compositor.h"
#include "Orvaneer.h"
#include "ParallelRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// An x within this distance of a point takes that point's y exactly, with no interpolation.
constexpr double POINT_TOLERANCE = 1e-4;
// The shift fit costs a few nanoseconds per candidate and (curve point + profile sample); beyond
// this bound (under a minute) it would run for many minutes, so the shift is left out instead.
constexpr double MAX_FIT_WORK = 1e10;
// 2^24 = 16777216 samples; BuildProfiles produces nothing at or above this, so the profile size
// always fits the int count.
constexpr double MAX_PROFILE_SAMPLES = double(1 << 24);
// t runs from 0 to 1 in steps of 1/1000, both ends included, matching j / 1000.0 in ShiftCurve.
constexpr int BEZIER_POINTS = 1001;
// Candidate control-point heights run from -20 to 20, giving 41 values for each control-point x.
constexpr int MAX_BEND = 20;

// InterpolateLinear's answers at and beyond the ends; false when x lies strictly inside.
bool EndValue(const C2DPoint* points, int count, double x, double& y) {
    // Requires count > 0. Strictly outside the ends is tested before the tolerance tests, so x =
    // first.x - 1e-5 still gets first.y.
    const C2DPoint& first = points[0];
    const C2DPoint& last = points[count - 1];
    if (x < first.x)
        y = first.y;
    else if (x > last.x)
        y = last.y;
    else if (std::fabs(x - first.x) <= POINT_TOLERANCE)
        y = first.y;
    else if (std::fabs(x - last.x) <= POINT_TOLERANCE)
        y = last.y;
    else
        return false;
    return true;
}

// InterpolateLinear between the bracketing pair points[lo], points[lo + 1].
double Between(const C2DPoint* points, int lo, double x) {
    const C2DPoint& p = points[lo];
    const C2DPoint& q = points[lo + 1];
    if (std::fabs(x - p.x) <= POINT_TOLERANCE) return p.y;
    if (std::fabs(x - q.x) <= POINT_TOLERANCE) return q.y;
    const double dx = q.x - p.x;
    // Two points with the same x would divide by zero, so the left point's y is returned.
    if (dx == 0.0) return p.y;
    return p.y + (x - p.x) * (q.y - p.y) / dx;
}

// s_k of one candidate curve: the curve's y at x = k for every profile sample k. The queries
// ascend, so the bracketing pair (the last curve point at or below k, which is what bisection
// finds) is found by walking forward instead.
void ShiftCurve(double cx, double cy, int n, C2DPoint* curve, double* shift) {
    // The curve runs from (0, 0) through control (cx, cy) to (g, 0), so the shift is 0 at both
    // profile ends. For example, with cx = g/2 and t = 0.5 it gives x = g/2 and y = cy/2.
    const double g = n - 1;
    for (int j = 0; j < BEZIER_POINTS; ++j) {
        const double t = j / 1000.0;
        curve[j] = {2 * t * (1 - t) * cx + t * t * g, 2 * t * (1 - t) * cy};
    }
    // For 0 < cx <= g the curve's x never decreases as t grows, so lo only moves forward and one
    // walk serves all n queries.
    int lo = 0;
    for (int k = 0; k < n; ++k) {
        if (EndValue(curve, BEZIER_POINTS, k, shift[k])) continue;
        // Capping lo at BEZIER_POINTS - 2 keeps lo + 1 a valid index.
        while (lo < BEZIER_POINTS - 2 && curve[lo + 1].x <= k)
            ++lo;
        shift[k] = Between(curve, lo, k);
    }
}

// InterpolateLinear over the profile points (i, profile[i]): with x = 0, 1, 2, ... the bracketing
// pair starts at the integer part of x.
double ProfileAt(const C2DPoint* profile, int n, double x) {
    double y;
    if (EndValue(profile, n, x, y)) return y;
    // Here x lies strictly inside (0, n - 1), so int(x) <= n - 2. For example, x = 3.7
    // interpolates between samples 3 and 4 as p3 + 0.7 * (p4 - p3).
    return Between(profile, int(x), x);
}

} // namespace

// The window is half-open, 2r by 2r, and clipped to the image, so r = 0 gives an empty window.
// Stored rows count bottom-up and are turned into top-down view rows before reading.
RGBQUAD WindowMean(const CSourceView& image, long cx, long cy, int r) {
    const long width = long(image.Width());
    const long height = long(image.Height());
    long sumR = 0, sumG = 0, sumB = 0, count = 0;
    for (long row = std::max(cy - r, 0L); row < std::min(cy + r, height); ++row) {
        const int y = int(height - 1 - row); // top-down row of the view
        const uint8_t* pixels = image.Row(y);
        const uint8_t* maskRow = image.MaskRow(y);
        for (long x = std::max(cx - r, 0L); x < std::min(cx + r, width); ++x) {
            if (!CSourceView::CoveredIn(maskRow, int(x))) continue;
            const RGBQUAD c = image.ColorIn(pixels, int(x));
            sumR += c.rgbRed;
            sumG += c.rgbGreen;
            sumB += c.rgbBlue;
            ++count;
        }
    }
    if (count == 0) return RGBQUAD{};
    // RGBQUAD's member order is blue, green, red, reserved, so the sums are listed in reverse.
    return RGBQUAD{uint8_t(RoundToNearest(double(sumB) / count)),
                   uint8_t(RoundToNearest(double(sumG) / count)),
                   uint8_t(RoundToNearest(double(sumR) / count)), 0};
}

double InterpolateLinear(const C2DPoint* points, int count, double x) {
    double y;
    if (EndValue(points, count, x, y)) return y;
    // Loop invariant: points[lo].x <= x < points[hi].x, which holds at the start because EndValue
    // has already handled both ends.
    int lo = 0;
    int hi = count - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (points[mid].x <= x)
            lo = mid;
        else
            hi = mid;
    }
    return Between(points, lo, x);
}

// The step is in image-1 pixels along the segment between the two reference points. Where a sample
// maps outside image 2, profile 2 repeats image 1's grey, so that sample adds no error in
// FitShiftCurve.
void COrvaneer::BuildProfiles(double delta) {
    m_profile1.clear();
    m_profile2.clear();
    m_nProfileCount = 0;
    const C2DPoint p11 = m_points1[0], p12 = m_points1[1];
    const double L = std::hypot(p12.x - p11.x, p12.y - p11.y);
    // The negated comparisons also reject a NaN delta or length. For example, L = 10 and delta =
    // 0.5 give 21 samples, at t = 0, 0.5, ..., 10.
    if (!(delta > 0.0) || !(L > 0.0) || !std::isfinite(L) || L / delta >= MAX_PROFILE_SAMPLES) return;
    for (int64_t k = 0;; ++k) {
        const double t = double(k) * delta;
        if (!(t <= L)) break;
        const C2DPoint p{p11.x + (t / L) * (p12.x - p11.x), p11.y + (t / L) * (p12.y - p11.y)};
        const uint8_t grey1 = m_pImage1->PixelGray(long(RoundToNearest(p.x)), long(RoundToNearest(p.y)));
        const C2DPoint q = m_toImage2.Apply(p);
        const int64_t qx = RoundToNearest(q.x), qy = RoundToNearest(q.y);
        const bool bInside2 =
            qx >= 0 && qy >= 0 && qx < int64_t(m_pImage2->Width()) && qy < int64_t(m_pImage2->Height());
        m_profile1.push_back(grey1);
        m_profile2.push_back(bInside2 ? m_pImage2->PixelGray(long(qx), long(qy)) : grey1);
    }
    m_nProfileCount = int(m_profile1.size());
}

// Returns false only when Progress asks to cancel. A skipped fit leaves m_shift empty with
// m_nShiftCount = 0 and still returns true.
bool COrvaneer::FitShiftCurve() {
    m_shift.clear();
    m_nShiftCount = 0;
    const int n = m_nProfileCount;
    const double delta = m_options.m_dProfileDelta;
    if (n <= 0 || !(delta > 0.0)) return true;
    const double g = n - 1;
    // Estimated work is 41 candidate heights times g / delta widths times (curve points +
    // samples). Above MAX_FIT_WORK no shift is fitted.
    if ((2 * MAX_BEND + 1) * (g / delta) * double(BEZIER_POINTS + n) > MAX_FIT_WORK) return true;
    int64_t nCx = int64_t(g / delta); // candidates cx = delta, 2 delta, ... <= g
    // The two loops correct floating-point rounding in both directions, so nCx counts exactly the
    // k >= 1 with k * delta <= g. For example, g = 10 and delta = 3 give cx = 3, 6, 9.
    while (nCx > 0 && double(nCx) * delta > g)
        --nCx;
    while (double(nCx + 1) * delta <= g)
        ++nCx;
    const int64_t nCandidates = (2 * MAX_BEND + 1) * nCx;
    // This is zero when g < delta, for example with a single sample (g = 0).
    if (nCandidates == 0) return true;

    std::vector<C2DPoint> profile2(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        profile2[size_t(i)] = {double(i), double(m_profile2[size_t(i)])};

    // Every candidate is scored on its own; each thread keeps its best, and joining those in thread
    // order with ties going to the earlier candidate gives the pick of a serial scan.
    std::atomic<bool> bCancel{false};
    // Scratch per thread, allocated here: an allocation failure must not happen inside the loop.
    const int nThreads = ParallelThreadCount();
    std::vector<C2DPoint> curves(size_t(nThreads) * BEZIER_POINTS);
    std::vector<double> shifts(size_t(nThreads) * size_t(n));
    // The starting error of 1e101 and index -1 mark a thread that has scored no candidate yet.
    std::vector<double> threadErrors(size_t(nThreads), 1e101);
    std::vector<int64_t> threadIndices(size_t(nThreads), -1);
    ParallelRows(0, nCandidates, [&](int64_t q, int thread) {
        if (bCancel.load(std::memory_order_relaxed)) return;
        // Once one thread sees Progress refuse, it sets the flag and every later candidate returns
        // at once.
        if (!Progress(0)) {
            bCancel.store(true);
            return;
        }
        C2DPoint* curve = curves.data() + size_t(thread) * BEZIER_POINTS;
        double* shift = shifts.data() + size_t(thread) * size_t(n);
        // Decodes q = (cy + 20) * nCx + (cx / delta - 1). For example, with nCx = 3, q = 5 gives
        // cy = -19 and cx = 3 * delta.
        const double cy = double(q / nCx - MAX_BEND);
        const double cx = double(q % nCx + 1) * delta;
        ShiftCurve(cx, cy, n, curve, shift);
        double error = 0.0;
        for (int k = 0; k < n; ++k) {
            // Profile 2 is read at the shifted position k + s_k and compared with profile 1 at k,
            // summing squared grey differences.
            const double f = ProfileAt(profile2.data(), n, k + shift[size_t(k)]);
            const double d = m_profile1[size_t(k)] - f;
            error += d * d;
        }
        if (error < threadErrors[size_t(thread)]) {
            threadErrors[size_t(thread)] = error;
            threadIndices[size_t(thread)] = q;
        }
    });
    double bestError = 1e101;
    int64_t bestIndex = -1;
    for (int t = 0; t < nThreads; ++t) {
        const double error = threadErrors[size_t(t)];
        const int64_t index = threadIndices[size_t(t)];
        // Equal errors go to the lower candidate index, whatever thread found them.
        if (index >= 0 && (error < bestError || (error == bestError && index < bestIndex))) {
            bestError = error;
            bestIndex = index;
        }
    }
    // The cancel check comes after the merge; a cancelled fit leaves m_shift empty.
    if (bCancel.load()) return false;
    if (bestIndex < 0) return true;
    m_shift.resize(size_t(n));
    // Only the winning curve's s_k values are recomputed into m_shift, reusing thread 0's curve
    // scratch.
    ShiftCurve(double(bestIndex % nCx + 1) * delta, double(bestIndex / nCx - MAX_BEND), n, curves.data(),
               m_shift.data());
    m_nShiftCount = n;
    return true;
}

void COrvaneer::BuildColorStatistics(double statDistance, int statRadius) {
    m_dStatDistance = statDistance;
    m_nStatRadius = statRadius;
    // A negative span becomes an empty set of statistics through the max below.
    m_nStatCount = m_nOrientation == 1 ? m_nRight - m_nLeft : m_nBottom - m_nTop;
    const size_t count = size_t(std::max(m_nStatCount, 0));
    m_avg1.assign(count, RGBQUAD{});
    m_avg2.assign(count, RGBQUAD{});
    m_diffR.assign(count, 0);
    m_diffG.assign(count, 0);
    m_diffB.assign(count, 0);
    std::vector<uint8_t> sampled(count, 0);

    const CRasterImage& image1 = *m_pImage1;
    const CRasterImage& image2 = *m_pImage2;
    const double W1 = image1.Width(), H1 = image1.Height();
    const int64_t W2 = image2.Width(), H2 = image2.Height();
    const double a = m_seam.a, b = m_seam.b, c = m_seam.c, S = statDistance;
    const CSourceView view1(image1), view2(image2);
    const auto covered2 = [&](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < W2 && y < H2 && image2.MaskBit(long(x), long(y));
    };
    ParallelRows(0, int64_t(count), [&](int64_t k, int) {
        // The +0.5 places t at the pixel centre. Points 1 and 2 are the seam line's positions at t
        // on the lines a·x + b·y + c = S and = -S.
        const double t = double(k + (m_nOrientation == 1 ? m_nLeft : m_nTop)) + 0.5;
        double x1, y1, x2, y2;
        if (m_nOrientation == 1) {
            x1 = x2 = t;
            y1 = -(c - S + a * t) / b;
            y2 = -(c + S + a * t) / b;
            if (!(t > 0 && t < W1 && y1 > 0 && y1 < H1)) return;
        } else {
            y1 = y2 = t;
            x1 = -(c - S + b * t) / a;
            x2 = -(c + S + b * t) / a;
            if (!(x1 >= 0 && x1 < W1 && t > 0 && t < H1)) return;
        }
        const long column1 = long(x1);
        // row1 counts from the bottom, as WindowMean expects, while MaskBit is given the top-down
        // row.
        const long row1 = long(H1 - y1);
        if (!image1.MaskBit(column1, long(H1) - 1 - row1)) return;
        const C2DPoint p2 = m_toImage2.Apply({x2, y2});
        const int64_t X2 = RoundToNearest(p2.x), Y2 = RoundToNearest(p2.y);
        if (!covered2(X2, Y2)) return;
        m_avg1[size_t(k)] = WindowMean(view1, column1, row1, statRadius);
        m_avg2[size_t(k)] = WindowMean(view2, long(X2), long(H2 - 1 - Y2), statRadius);
        sampled[size_t(k)] = 1;
    });
    // Positions that were not sampled keep zero differences, which the filling passes below treat
    // as empty. Each channel difference lies in -255..255.
    for (size_t k = 0; k < count; ++k) {
        if (!sampled[k]) continue;
        m_diffR[k] = int16_t(m_avg2[k].rgbRed - m_avg1[k].rgbRed);
        m_diffG[k] = int16_t(m_avg2[k].rgbGreen - m_avg1[k].rgbGreen);
        m_diffB[k] = int16_t(m_avg2[k].rgbBlue - m_avg1[k].rgbBlue);
    }

    // How far from the seam the correction fades out: a third of image 2's reach from the seam line.
    const C2DSegment seamLine{m_points1[0].x, m_points1[0].y, m_points1[1].x, m_points1[1].y};
    const C2DPoint corners[4] = {
        {0, 0}, {double(W2 - 1), 0}, {double(W2 - 1), double(H2 - 1)}, {0, double(H2 - 1)}};
    double reach = 0.0;
    for (const C2DPoint& corner : corners) {
        const C2DPoint p = m_toImage1.Apply(corner);
        const C2DPoint foot = seamLine.ProjectOnLine(p);
        reach = std::max(reach, std::hypot(p.x - foot.x, p.y - foot.y));
    }
    const double maxInt = double(std::numeric_limits<int>::max());
    // For example, a reach of 905.7 truncates to 905, giving a distance of 301.
    m_nCorrectionDistance = int(std::min(std::trunc(reach), maxInt)) / 3;

    // Entries with a zero channel take a neighbour's values: first from before, then from after.
    const auto empty = [&](size_t k) { return m_diffR[k] == 0 || m_diffG[k] == 0 || m_diffB[k] == 0; };
    // A neighbour index outside the range writes zeros.
    const auto copy = [&](size_t to, int64_t from) {
        const bool bHave = from >= 0 && from < int64_t(count);
        m_diffR[to] = bHave ? m_diffR[size_t(from)] : int16_t(0);
        m_diffG[to] = bHave ? m_diffG[size_t(from)] : int16_t(0);
        m_diffB[to] = bHave ? m_diffB[size_t(from)] : int16_t(0);
    };
    // An entry with any zero channel counts as empty, even a real zero. For example, [0, 0, X, 0]
    // becomes [0, 0, X, X] after the forward pass and [X, X, X, X] after the backward pass.
    for (size_t k = 0; k < count; ++k)
        if (empty(k)) copy(k, int64_t(k) - 1);
    for (size_t k = count; k-- > 0;)
        if (empty(k)) copy(k, int64_t(k) + 1);
}
