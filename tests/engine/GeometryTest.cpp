#include "Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct CTransformCase {
    const char* m_szName;
    C2DPoint m_p11, m_p12, m_p21, m_p22;
    double a, b, c, d, e, f;
};

TEST(Geometry, TransformExamples) {
    const CTransformCase cases[] = {
        // image 2 is image 1 moved 50 pixels right
        {"shift", {0, 0}, {0, 100}, {50, 0}, {50, 100}, 1, 0, 50, 0, 1, 0},
        // p21p22 twice as long: s = 2
        {"scale", {0, 0}, {10, 0}, {0, 0}, {20, 0}, 2, 0, 0, 0, 2, 0},
        // a quarter turn from u to v: A = 0, B = s
        {"quarter turn", {0, 0}, {10, 0}, {0, 0}, {0, 20}, 0, -2, 0, 2, 0, 0},
        // c = x21 - A x11 + B y11, f = y21 - B x11 - A y11 with A = 0, B = 1
        {"turn with offset", {1, 2}, {1, 12}, {5, 5}, {-5, 5}, 0, -1, 7, 1, 0, 4},
    };
    for (const CTransformCase& t : cases) {
        SCOPED_TRACE(t.m_szName);
        const C2DPoint p1[2] = {t.m_p11, t.m_p12};
        const C2DPoint p2[2] = {t.m_p21, t.m_p22};
        CStitchTransform m;
        ASSERT_EQ(m.ComputeTransform(p1, p2, 2), TRANSFORM_OK);
        EXPECT_NEAR(m.a, t.a, 1e-12);
        EXPECT_NEAR(m.b, t.b, 1e-12);
        EXPECT_NEAR(m.c, t.c, 1e-12);
        EXPECT_NEAR(m.d, t.d, 1e-12);
        EXPECT_NEAR(m.e, t.e, 1e-12);
        EXPECT_NEAR(m.f, t.f, 1e-12);
        // p11 lands on p21 and p12 on p22; the inverse brings them back.
        for (int i = 0; i < 2; ++i) {
            const C2DPoint q = m.Apply(p1[i]);
            EXPECT_NEAR(q.x, p2[i].x, 1e-9);
            EXPECT_NEAR(q.y, p2[i].y, 1e-9);
            const C2DPoint back = m.Invert().Apply(q);
            EXPECT_NEAR(back.x, p1[i].x, 1e-9);
            EXPECT_NEAR(back.y, p1[i].y, 1e-9);
        }
    }
    const C2DPoint p1[2] = {{0, 0}, {0, 100}};
    const C2DPoint p2[2] = {{50, 0}, {50, 100}};
    CStitchTransform m;
    m.ComputeTransform(p1, p2, 2);
    EXPECT_DOUBLE_EQ(m.Invert().c, -50.0);
}

TEST(Geometry, TransformFailures) {
    const C2DPoint good[2] = {{0, 0}, {10, 0}};
    const C2DPoint same[2] = {{3, 4}, {3, 4}};
    const C2DPoint infinite[2] = {{0, 0}, {INFINITY, 0}};
    struct {
        const C2DPoint* p1;
        const C2DPoint* p2;
        int count;
        int expected;
    } cases[] = {
        {good, nullptr, 2, TRANSFORM_NO_POINTS2},  {nullptr, good, 2, TRANSFORM_NO_POINTS1},
        {good, good, 1, TRANSFORM_TOO_FEW_POINTS}, {same, good, 2, TRANSFORM_DEGENERATE},
        {good, same, 2, TRANSFORM_DEGENERATE},     {infinite, good, 2, TRANSFORM_DEGENERATE},
    };
    for (const auto& t : cases) {
        CStitchTransform m;
        EXPECT_EQ(m.ComputeTransform(t.p1, t.p2, t.count), t.expected);
        EXPECT_EQ(m.a, 1.0); // untouched on failure
    }
}

TEST(Geometry, ThroughOrientsOriginPositive) {
    // c = 0: everything negated, c stays 0 and the origin is on the line.
    const C2DLine axis = C2DLine::Through({0, 0}, {10, 0});
    EXPECT_DOUBLE_EQ(axis.a, 0.0);
    EXPECT_DOUBLE_EQ(axis.b, 1.0);
    EXPECT_DOUBLE_EQ(axis.c, 0.0);
    EXPECT_DOUBLE_EQ(axis.ValueAt({3, 0}), 0.0);

    // Line x = 90 either way round: the origin side is positive, the value is the distance.
    for (const C2DLine& line : {C2DLine::Through({90, 0}, {90, 50}), C2DLine::Through({90, 50}, {90, 0})}) {
        EXPECT_DOUBLE_EQ(line.ValueAt({0, 0}), 90.0);
        EXPECT_DOUBLE_EQ(line.ValueAt({100, 7}), -10.0);
        EXPECT_DOUBLE_EQ(line.a * line.a + line.b * line.b, 1.0);
    }
}

TEST(Geometry, DistanceAndProjection) {
    const C2DSegment s{0, 0, 10, 0};
    EXPECT_DOUBLE_EQ(s.DistanceTo({5, 5}), 5.0);
    EXPECT_DOUBLE_EQ(s.DistanceTo({15, 3}), std::hypot(5.0, 3.0));
    EXPECT_DOUBLE_EQ(s.DistanceTo({-3, -4}), 5.0);
    const C2DPoint foot = C2DSegment{0, 0, 10, 10}.ProjectOnLine({10, 0});
    EXPECT_NEAR(foot.x, 5.0, 1e-12);
    EXPECT_NEAR(foot.y, 5.0, 1e-12);
    const C2DPoint start = C2DSegment{2, 3, 2, 3}.ProjectOnLine({9, 9});
    EXPECT_EQ(start.x, 2.0);
    EXPECT_EQ(start.y, 3.0);
    const C2DRect r = C2DRect{5, 1, -2, 7}.Normalize();
    EXPECT_EQ(r.x0, -2.0);
    EXPECT_EQ(r.x1, 5.0);
    EXPECT_EQ(r.y0, 1.0);
    EXPECT_EQ(r.y1, 7.0);
}

TEST(Geometry, Intersections) {
    const C2DRect box{0, 0, 100, 60};
    struct {
        const char* name;
        C2DLine line;
        std::vector<C2DPoint> expected;
    } cases[] = {
        // x = 90: edges top (y1) then bottom (y0), in the order of the edges
        {"vertical", C2DLine::Through({90, 0}, {90, 50}), {{90, 60}, {90, 0}}},
        // through the corner (x0, y1) = (0, 60) and (x1, y0) = (100, 0): corners first
        {"diagonal corners", C2DLine::Through({0, 60}, {100, 0}), {{0, 60}, {100, 0}}},
        {"missing", C2DLine::Through({200, 0}, {200, 10}), {}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        C2DPointArr found;
        EXPECT_EQ(t.line.IntersectRect(box, found), int(t.expected.size()));
        ASSERT_EQ(found.size(), t.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].x, t.expected[i].x, 1e-9);
            EXPECT_NEAR(found[i].y, t.expected[i].y, 1e-9);
        }
    }
    // A closed outline needs its first vertex again at the end for the fourth edge.
    C2DPolyline outline{{0, 0}, {100, 0}, {100, 60}, {0, 60}};
    const C2DLine horizontal = C2DLine::Through({-10, 30}, {10, 30});
    C2DPointArr open;
    EXPECT_EQ(horizontal.IntersectPolyline(outline, open), 1);
    EXPECT_NEAR(open[0].x, 100.0, 1e-9);
    outline.push_back(outline.front());
    C2DPointArr closed;
    EXPECT_EQ(horizontal.IntersectPolyline(outline, closed), 2);
    EXPECT_NEAR(closed[1].x, 0.0, 1e-9);
    EXPECT_NEAR(closed[1].y, 30.0, 1e-9);

    C2DPoint crossing;
    EXPECT_FALSE(horizontal.IntersectSegment({0, 0}, {10, 10}, crossing));
    EXPECT_TRUE(
        horizontal.IntersectSegment({0, 29.999999}, {10, 50}, crossing)); // within 1e-5: the end point
    EXPECT_EQ(crossing.y, 29.999999);
}

} // namespace
