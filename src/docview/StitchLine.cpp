#include "StitchLine.h"

#include "Geometry.h"

#include <cmath>
#include <vector>

namespace {

struct CWalkPoint {
    double x, y;
};

// Walks p by `step` until inside(p). The walk starts far outside the image; jumping ahead by the
// whole steps that cannot reach the image yet keeps the cost independent of the zoom. False when
// p passes `limit` steps, which means the line misses the image.
template <class Inside>
bool WalkInside(CWalkPoint& p, CWalkPoint step, double dSkip, long nLimit, Inside inside) {
    const long nSkip = long(std::max(0.0, std::floor(dSkip) - 2));
    p.x += step.x * double(nSkip);
    p.y += step.y * double(nSkip);
    for (long n = nSkip; !inside(p); ++n) {
        if (n > nLimit) return false;
        p.x += step.x;
        p.y += step.y;
    }
    return true;
}

QPoint Rounded(const CWalkPoint& p) {
    return QPoint(int(std::lround(p.x)), int(std::lround(p.y)));
}

} // namespace

bool StitchLineEnds(QPoint z1, QPoint z2, int nZoomedW, int nZoomedH, QPoint& ptA, QPoint& ptB) {
    const double w = nZoomedW;
    const double h = nZoomedH;
    if (z1.x() == z2.x()) {
        if (z1.x() < 0 || z1.x() > nZoomedW) return false;
        ptA = QPoint(z1.x(), 0);
        ptB = QPoint(z1.x(), nZoomedH);
        return true;
    }
    const double k = double(z2.y() - z1.y()) / double(z2.x() - z1.x());
    const double dLength = 2.0 * (w + h);
    const double theta = std::atan(k);
    CWalkPoint a{z1.x() - dLength * std::cos(theta), z1.y() - dLength * std::sin(theta)};
    CWalkPoint b{z2.x() + dLength * std::cos(theta), z2.y() + dLength * std::sin(theta)};
    // No walk needs more steps than the span of both ends plus the image, in quarter pixels.
    const long nLimit =
        long(4.0 * (2.0 * dLength + std::abs(z2.x() - z1.x()) + std::abs(z2.y() - z1.y()) + w + h)) + 8;
    bool bFound = false;
    if (std::abs(k) >= 1) {
        if (a.y > b.y) std::swap(a, b);
        bFound = WalkInside(a, {0.25 / k, 0.25}, -a.y / 0.25, nLimit,
                            [&](const CWalkPoint& p) { return !(p.y < 0 || p.x < 0 || p.x > w); }) &&
                 WalkInside(b, {-0.25 / k, -0.25}, (b.y - h) / 0.25, nLimit,
                            [&](const CWalkPoint& p) { return !(p.y > h || p.x < 0 || p.x > w); });
    } else {
        if (a.x > b.x) std::swap(a, b);
        bFound = WalkInside(a, {0.25, 0.25 * k}, -a.x / 0.25, nLimit,
                            [&](const CWalkPoint& p) { return !(p.x < 0 || p.y < 0 || p.y > h); }) &&
                 WalkInside(b, {-0.25, -0.25 * k}, (b.x - w) / 0.25, nLimit,
                            [&](const CWalkPoint& p) { return !(p.x > w || p.y < 0 || p.y > h); });
    }
    if (!bFound) return false;
    ptA = Rounded(a);
    ptB = Rounded(b);
    return true;
}

QPolygon VeilPolygon(QPoint ptA, QPoint ptB, int nZoomedW, int nZoomedH, int nPane) {
    // The image border walked clockwise from (0, 0), each line end inserted on its edge.
    std::vector<QPoint> border;
    bool bAddedA = false;
    bool bAddedB = false;
    auto addEnds = [&](auto onEdge) {
        if (!bAddedA && onEdge(ptA)) {
            border.push_back(ptA);
            bAddedA = true;
        }
        if (!bAddedB && onEdge(ptB)) {
            border.push_back(ptB);
            bAddedB = true;
        }
    };
    border.push_back(QPoint(0, 0));
    addEnds([](QPoint p) { return p.y() == 0; });
    border.push_back(QPoint(nZoomedW, 0));
    addEnds([&](QPoint p) { return p.x() == nZoomedW; });
    border.push_back(QPoint(nZoomedW, nZoomedH));
    addEnds([&](QPoint p) { return p.y() == nZoomedH; });
    border.push_back(QPoint(0, nZoomedH));
    addEnds([](QPoint p) { return p.x() == 0; });

    // Keep the vertices on the veiled side of the line (and on it).
    const C2DLine line = C2DLine::Through(C2DPoint{double(ptA.x()), double(ptA.y())},
                                          C2DPoint{double(ptB.x()), double(ptB.y())});
    QPolygon veil;
    for (const QPoint& p : border) {
        const double d = line.ValueAt(p.x(), p.y());
        if (nPane == 1 ? d <= 0.01 : d >= -0.01) veil.append(p);
    }
    return veil;
}
