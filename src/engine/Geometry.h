// Plane geometry of a stitch: reference points, the similarity transform between the two images
// and the seam line. All coordinates are top-down image pixels (x right, y down) held as doubles.
// Value types only; no shared state, safe to use from any thread.
#pragma once

#include <vector>

struct C2DPoint {
    double x = 0.0;
    double y = 0.0;
};

// Growable array over a standard vector; the destructor is its one virtual operation.
template <class T> class CArraySTL : public std::vector<T> {
  public:
    using std::vector<T>::vector;
    virtual ~CArraySTL() = default;
};

class C2DPointArr : public CArraySTL<C2DPoint> {
  public:
    using CArraySTL<C2DPoint>::CArraySTL;
};

// An open polyline: segments join consecutive points only. Repeat the first point at the end to
// close an outline.
class C2DPolyline : public C2DPointArr {
  public:
    using C2DPointArr::C2DPointArr;
};

struct C2DRect {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    // The same box with x0 <= x1 and y0 <= y1.
    C2DRect Normalize() const;
};

struct C2DSegment {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    // Foot of the perpendicular from p on the segment's (infinite) line; the start point when the
    // segment has no length.
    C2DPoint ProjectOnLine(C2DPoint p) const;
    // Distance from p to the segment itself (to the nearer end point beyond its ends).
    double DistanceTo(C2DPoint p) const;
};

// The line a*x + b*y + c = 0 with a^2 + b^2 = 1; ValueAt is the signed distance in pixels.
struct C2DLine {
    double a = 0.0, b = 0.0, c = 0.0;

    // Line through p and q, oriented so that the origin lies on the positive side (unless the line
    // passes through it). p and q must differ.
    static C2DLine Through(C2DPoint p, C2DPoint q);
    double ValueAt(C2DPoint p) const { return a * p.x + b * p.y + c; }
    double ValueAt(double x, double y) const { return a * x + b * y + c; }

    // Crossing with the segment from p to q; false when both ends lie strictly on one side.
    bool IntersectSegment(C2DPoint p, C2DPoint q, C2DPoint& crossing) const;
    // Up to two points where the line meets the box outline (corners first), appended to `points`.
    int IntersectRect(const C2DRect& rect, C2DPointArr& points) const;
    // Up to two points where the line meets the polyline (vertices first), appended to `points`.
    int IntersectPolyline(const C2DPolyline& polyline, C2DPointArr& points) const;
};

enum TransformResult : int {
    TRANSFORM_OK = 0,
    TRANSFORM_NO_POINTS2 = 1,
    TRANSFORM_NO_POINTS1 = 2,
    TRANSFORM_TOO_FEW_POINTS = 3,
    TRANSFORM_DEGENERATE = 4, // coincident or non-finite points on one image
};

// (x, y) -> (a*x + b*y + c, d*x + e*y + f).
struct CStitchTransform {
    double a = 1.0, b = 0.0, c = 0.0;
    double d = 0.0, e = 1.0, f = 0.0;

    // The similarity (scale, rotation, translation) mapping points1[0] onto points2[0] and the
    // direction points1[0]->points1[1] onto points2[0]->points2[1]. Returns a TransformResult; this
    // object is changed only on success.
    int ComputeTransform(const C2DPoint* points1, const C2DPoint* points2, int count);
    CStitchTransform Invert() const;
    C2DPoint Apply(C2DPoint p) const { return {a * p.x + b * p.y + c, d * p.x + e * p.y + f}; }
};
