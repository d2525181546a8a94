/*
 * Supplies the plane geometry of a stitch: box normalisation, segment projection and distance,
 * unit-normal lines through two points, their crossings with segments, boxes and polylines, and a
 * similarity transform fitted to two point pairs, with its inverse. IntersectRect and
 * IntersectPolyline test corners or vertices first, then call IntersectSegment edge by edge, all
 * against one pixel tolerance.
 */
#include "Geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// A signed distance up to this many pixels counts as lying on the line.
constexpr double ON_LINE_TOLERANCE = 1e-5;

bool IsFinite(C2DPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

C2DRect C2DRect::Normalize() const {
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

// Zero length leaves w at zero, so t is 0 and the start point comes back. Example: segment
// (0,0)-(4,0), p = (2,3) gives t = 2 and foot (2,0).
C2DPoint C2DSegment::ProjectOnLine(C2DPoint p) const {
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    double wx = 0.0;
    double wy = 0.0;
    if (length != 0.0) {
        wx = dx / length;
        wy = dy / length;
    }
    const double t = wx * (p.x - x0) + wy * (p.y - y0);
    return {x0 + t * wx, y0 + t * wy};
}

double C2DSegment::DistanceTo(C2DPoint p) const {
    const C2DPoint foot = ProjectOnLine(p);
    // The foot lies on the line, so being inside the bounding box means lying between the ends.
    // Example: (0,0)-(4,0), p = (6,3): the foot (6,0) is outside, so the result is the end
    // distance sqrt(13).
    const bool bInside = foot.x >= std::min(x0, x1) && foot.x <= std::max(x0, x1) &&
                         foot.y >= std::min(y0, y1) && foot.y <= std::max(y0, y1);
    if (bInside) return std::hypot(p.x - foot.x, p.y - foot.y);
    return std::min(std::hypot(p.x - x0, p.y - y0), std::hypot(p.x - x1, p.y - y1));
}

C2DLine C2DLine::Through(C2DPoint p, C2DPoint q) {
    // Example: p = (0,1), q = (1,1) gives a = 0, b = -1, c = 1, which is already positive; the
    // norm is 1.
    C2DLine line{q.y - p.y, p.x - q.x, p.y * q.x - p.x * q.y};
    if (line.c <= 0.0) {
        line.a = -line.a;
        line.b = -line.b;
        line.c = -line.c;
    }
    const double norm = std::sqrt(line.a * line.a + line.b * line.b);
    line.a /= norm;
    line.b /= norm;
    line.c /= norm;
    return line;
}

bool C2DLine::IntersectSegment(C2DPoint p, C2DPoint q, C2DPoint& crossing) const {
    const double va = ValueAt(p);
    const double vb = ValueAt(q);
    if (va * vb > 0.0) return false;
    // Ends within tolerance are returned as they are, p first; past them the two signs are
    // opposite.
    if (std::fabs(va) <= ON_LINE_TOLERANCE) {
        crossing = p;
        return true;
    }
    if (std::fabs(vb) <= ON_LINE_TOLERANCE) {
        crossing = q;
        return true;
    }
    // Opposite signs: the segment's line is not parallel to this one, so the determinant is non-zero.
    const C2DLine other = Through(p, q);
    const double det = a * other.b - b * other.a;
    crossing.x = (b * other.c - c * other.b) / det;
    crossing.y = (c * other.a - a * other.c) / det;
    return true;
}

int C2DLine::IntersectRect(const C2DRect& rect, C2DPointArr& points) const {
    // Corners run round the box, so i and (i + 1) % 4 bound one edge; at most two points are
    // appended, and earlier entries stay.
    const C2DPoint corners[4] = {
        {rect.x0, rect.y1}, {rect.x1, rect.y1}, {rect.x1, rect.y0}, {rect.x0, rect.y0}};
    int nFound = 0;
    for (const C2DPoint& corner : corners) {
        if (nFound == 2) return nFound;
        if (std::fabs(ValueAt(corner)) <= ON_LINE_TOLERANCE) {
            points.push_back(corner);
            ++nFound;
        }
    }
    for (int i = 0; i < 4 && nFound < 2; ++i) {
        C2DPoint crossing;
        if (IntersectSegment(corners[i], corners[(i + 1) % 4], crossing)) {
            points.push_back(crossing);
            ++nFound;
        }
    }
    return nFound;
}

int C2DLine::IntersectPolyline(const C2DPolyline& polyline, C2DPointArr& points) const {
    int nFound = 0;
    for (const C2DPoint& vertex : polyline) {
        if (nFound == 2) return nFound;
        if (std::fabs(ValueAt(vertex)) <= ON_LINE_TOLERANCE) {
            points.push_back(vertex);
            ++nFound;
        }
    }
    for (size_t i = 0; i + 1 < polyline.size() && nFound < 2; ++i) {
        C2DPoint crossing;
        if (IntersectSegment(polyline[i], polyline[i + 1], crossing)) {
            points.push_back(crossing);
            ++nFound;
        }
    }
    return nFound;
}

int CStitchTransform::ComputeTransform(const C2DPoint* points1, const C2DPoint* points2, int count) {
    if (points2 == nullptr) return TRANSFORM_NO_POINTS2;
    if (points1 == nullptr) return TRANSFORM_NO_POINTS1;
    if (count < 2) return TRANSFORM_TOO_FEW_POINTS;
    const C2DPoint p11 = points1[0], p12 = points1[1], p21 = points2[0], p22 = points2[1];
    if (!IsFinite(p11) || !IsFinite(p12) || !IsFinite(p21) || !IsFinite(p22)) return TRANSFORM_DEGENERATE;
    const double ux = p12.x - p11.x, uy = p12.y - p11.y;
    const double vx = p22.x - p21.x, vy = p22.y - p21.y;
    const double lu = std::sqrt(ux * ux + uy * uy);
    const double lv = std::sqrt(vx * vx + vy * vy);
    // Coincident points give no direction: the transform would be undefined.
    if (lu == 0.0 || lv == 0.0) return TRANSFORM_DEGENERATE;
    // A = u·v/|u|² and B = (u×v)/|u|²; c and f then send p11 onto p21. Example: points1
    // (0,0),(1,0) and points2 (10,10),(10,12) give A = 0, B = 2, c = f = 10, and (1,0) maps to
    // (10,12).
    const double A = ((ux * vx + uy * vy) / (lu * lv)) * (lv / lu);
    const double B = ((ux * vy - uy * vx) / (lu * lv)) * (lv / lu);
    a = A;
    b = -B;
    d = B;
    e = A;
    c = p21.x - A * p11.x + B * p11.y;
    f = p21.y - B * p11.x - A * p11.y;
    return TRANSFORM_OK;
}

CStitchTransform CStitchTransform::Invert() const {
    // For a ComputeTransform result, g = A² + B², which is 4 in that example.
    const double g = a * e - b * d;
    CStitchTransform inverse;
    inverse.a = e / g;
    inverse.b = -b / g;
    inverse.c = -(c * e - f * b) / g;
    inverse.d = -d / g;
    inverse.e = a / g;
    inverse.f = (c * d - f * a) / g;
    return inverse;
}
