// Seam analysis: interpolation, window means, the shift-curve fit and the colour statistics.
#include "SeamAnalysis.h"
#include "EngineFixtures.h"
#include "Orvaneer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(SeamAnalysis, InterpolateLinear) {
    const C2DPoint points[] = {{0, 10}, {1, 20}, {1, 30}, {4, 0}};
    struct {
        double x, y;
    } cases[] = {
        {-5, 10},      // below the first point
        {9, 0},        // above the last
        {0.00005, 10}, // within 1e-4 of the first point
        {3.99995, 0},  // within 1e-4 of the last
        {2.5, 15},     // between (1, 30) and (4, 0)
        {0.5, 15},     // between (0, 10) and (1, 20)
        {1.00005, 30}, // within 1e-4 of an inner point: that point's y
    };
    for (const auto& t : cases)
        EXPECT_NEAR(InterpolateLinear(points, 4, t.x), t.y, 1e-9) << "x = " << t.x;
}

TEST(SeamAnalysis, WindowMeanRoundsAndSkipsUncovered) {
    // Columns alternate 1 and 2 in red: the mean 1.5 rounds away from zero to 2.
    auto image = MakeTrueColor(50, 50, [](int x, int y) { return Rgb(1 + x % 2, 10, y < 25 ? 0 : 255); });
    EXPECT_EQ(WindowMean(CSourceView(*image), 25, 25, 20),
              (RGBQUAD{128, 10, 2, 0})); // blue (0 * 800 + 255 * 800) / 1600
    // Window clipped at the corner: columns 0..9, stored rows 0..9 (the bottom rows, blue 255).
    EXPECT_EQ(WindowMean(CSourceView(*image), 0, 0, 10), (RGBQUAD{255, 10, 2, 0}));
    // Without coverage the odd columns drop out.
    for (int x = 1; x < 50; x += 2)
        PunchMaskHole(*image, x, 0, x, 49);
    EXPECT_EQ(WindowMean(CSourceView(*image), 25, 25, 20).rgbRed, 1);
    PunchMaskHole(*image, 0, 0, 49, 49);
    EXPECT_EQ(WindowMean(CSourceView(*image), 25, 25, 20), RGBQUAD{});
}

// x and y of the fit's curve from (0, 0) over (cx, cy) to (g, 0), solved for the curve's x = k.
double CurveAt(double cx, double cy, double g, double k) {
    const double qa = g - 2 * cx, qb = 2 * cx;
    const double t = std::fabs(qa) < 1e-12 ? k / qb : (-qb + std::sqrt(qb * qb + 4 * qa * k)) / (2 * qa);
    return 2 * t * (1 - t) * cy;
}

TEST(SeamAnalysis, ConstantProfilesGiveTheFirstCurve) {
    auto grey = [](int, int) { return Rgb(90, 90, 90); };
    auto image1 = MakeTrueColor(40, 40, grey);
    auto image2 = MakeTrueColor(40, 40, grey);
    CRasterImage result;
    COptions o;
    o.m_bIsSmoothStitchRaster = false;
    o.m_nIsUseColorCorrection = 0;
    o.m_bIsComboStitching = false;
    o.m_bIsImageShift = true;
    const C2DPoint p1[2] = {{30, 0}, {30, 29}};
    const C2DPoint p2[2] = {{0, 0}, {0, 29}};
    COrvaneer job;
    job.SetUp(image1.get(), image2.get(), &result, 0, p1, p2, o);
    ASSERT_EQ(job.Stitch(), STITCH_DONE);
    ASSERT_EQ(job.Profile1().size(), 30u); // t = 0, 1, ..., 29
    EXPECT_EQ(job.Profile1(), job.Profile2());
    const std::vector<double>& shift = job.Shift();
    ASSERT_EQ(shift.size(), 30u);
    // Every candidate fits exactly; the first one (cy = -20, cx = 1) stays.
    for (size_t k = 0; k < shift.size(); ++k)
        EXPECT_NEAR(shift[k], CurveAt(1, -20, 29, double(k)), 2e-3) << k;
    EXPECT_NEAR(*std::min_element(shift.begin(), shift.end()), -10.0, 0.05);
}

struct CStatRun {
    std::unique_ptr<CRasterImage> m_image1, m_image2;
    CRasterImage m_result;
    COrvaneer m_job;
};

// Image 2 (40 x 30) sits right of the seam x = 30 of image 1 (40 x 30), unscaled.
std::unique_ptr<CStatRun> RunStatistics(RGBQUAD (*colour2)(int, int),
                                        void (*holes)(CRasterImage&) = nullptr) {
    auto run = std::make_unique<CStatRun>();
    run->m_image1 = MakeTrueColor(40, 30, [](int, int) { return Rgb(100, 100, 100); });
    run->m_image2 = MakeTrueColor(40, 30, colour2);
    if (holes) holes(*run->m_image2);
    COptions o;
    o.m_bIsSmoothStitchRaster = false;
    o.m_nIsUseColorCorrection = 1;
    const C2DPoint p1[2] = {{30, 0}, {30, 29}};
    const C2DPoint p2[2] = {{0, 0}, {0, 29}};
    run->m_job.SetUp(run->m_image1.get(), run->m_image2.get(), &run->m_result, 0, p1, p2, o);
    EXPECT_EQ(run->m_job.Stitch(), STITCH_DONE);
    return run;
}

TEST(SeamAnalysis, ColourDifferencesAndCorrectionDistance) {
    auto run = RunStatistics([](int, int) { return Rgb(130, 90, 110); });
    const COrvaneer& job = run->m_job;
    ASSERT_EQ(job.DiffR().size(), 30u); // one per canvas row
    for (size_t k = 0; k < 30; ++k) {
        EXPECT_EQ(job.DiffR()[k], 30);
        EXPECT_EQ(job.DiffG()[k], -10);
        EXPECT_EQ(job.DiffB()[k], 10);
    }
    // Image 2's far corners lie 39 pixels from the seam line: 39 / 3.
    EXPECT_EQ(job.CorrectionDistance(), 13);
    // At the seam both sides move halfway: image 2 at x = 30 (v = 0) gets red 130 - 15.
    EXPECT_EQ(run->m_result.PixelColor(30, 10).rgbRed, 115);
    // One pixel into image 1: ratio 1 * 1024 / 13 = 78, weight (1024 - 78) / 2 = 473;
    // red 100 + floor(473 * 30 / 1024) = 113, green 100 + floor(-4730 / 1024) = 95.
    EXPECT_EQ(run->m_result.PixelColor(29, 10).rgbRed, 113);
    EXPECT_EQ(run->m_result.PixelColor(29, 10).rgbGreen, 95);
}

TEST(SeamAnalysis, EmptyEntriesTakeNeighbourValues) {
    // One channel equal on both sides: every entry counts as empty and blending changes nothing.
    auto equalGreen = RunStatistics([](int, int) { return Rgb(130, 100, 110); });
    for (size_t k = 0; k < 30; ++k)
        EXPECT_EQ(equalGreen->m_job.DiffR()[k], 0);
    EXPECT_EQ(equalGreen->m_result.PixelColor(30, 10).rgbRed, 130);

    // Row k samples image 2 at row k + 1 (t = k + 0.5 rounds up). Holes in rows 0..4 and 10..19
    // beside the seam leave entries 0..3, 9..18 and 29 (below image 2) without samples: the first
    // gap takes entry 4's values (backward pass), the others their predecessor's (forward pass).
    auto gaps = RunStatistics([](int, int y) { return Rgb(100 + 5 * y, 20 + 3 * y, 230 - 5 * y); },
                              [](CRasterImage& image) {
                                  PunchMaskHole(image, 0, 0, 3, 4);
                                  PunchMaskHole(image, 0, 10, 3, 19);
                              });
    const std::vector<int16_t>& r = gaps->m_job.DiffR();
    const std::vector<int16_t>& b = gaps->m_job.DiffB();
    ASSERT_NE(r[8], r[19]); // so that a backward fill of the second gap would show
    const struct { size_t first, last, source; } filled[] = {{0, 3, 4}, {9, 18, 8}, {29, 29, 28}};
    for (const auto& gap : filled) {
        for (size_t k = gap.first; k <= gap.last; ++k) {
            EXPECT_EQ(r[k], r[gap.source]) << k;
            EXPECT_EQ(b[k], b[gap.source]) << k;
        }
    }
}

} // namespace

namespace {

// The fit written out plainly: every candidate in order, each value by InterpolateLinear.
std::vector<double> PlainFit(const std::vector<uint8_t>& profile1, const std::vector<uint8_t>& profile2,
                             double delta) {
    const int n = int(profile1.size());
    const double g = n - 1;
    std::vector<C2DPoint> p2;
    for (int i = 0; i < n; ++i)
        p2.push_back({double(i), double(profile2[size_t(i)])});
    const auto curveAt = [&](double cx, double cy) {
        std::vector<C2DPoint> curve;
        for (int j = 0; j <= 1000; ++j) {
            const double t = j / 1000.0;
            curve.push_back({2 * t * (1 - t) * cx + t * t * g, 2 * t * (1 - t) * cy});
        }
        std::vector<double> s;
        for (int k = 0; k < n; ++k)
            s.push_back(InterpolateLinear(curve.data(), 1001, k));
        return s;
    };
    double best = 1e101;
    std::vector<double> bestShift;
    for (int cy = -20; cy <= 20; ++cy) {
        for (int m = 1; m * delta <= g; ++m) {
            const std::vector<double> s = curveAt(m * delta, cy);
            double error = 0;
            for (int k = 0; k < n; ++k) {
                const double d = profile1[size_t(k)] - InterpolateLinear(p2.data(), n, k + s[size_t(k)]);
                error += d * d;
            }
            if (error < best) {
                best = error;
                bestShift = s;
            }
        }
    }
    return bestShift;
}

TEST(SeamAnalysis, ShiftFitMatchesPlainSearch) {
    // Image 2 shows image 1's stripes slightly stretched along the seam, so the best curve bends.
    struct {
        double delta;
        int length;
    } cases[] = {{1.0, 40}, {0.75, 25}, {2.5, 60}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "delta " << t.delta);
        auto image1 = MakeTrueColor(
            70, 70, [](int x, int y) { return Rgb(int(128 + 120 * std::sin(y * 0.7)), x, 50); });
        auto image2 = MakeTrueColor(70, 70, [](int x, int y) {
            return Rgb(int(128 + 120 * std::sin((y + 0.04 * (y - 5) * (45 - y)) * 0.7)), x, 50);
        });
        CRasterImage result;
        COptions o;
        o.m_bIsSmoothStitchRaster = false;
        o.m_nIsUseColorCorrection = 0;
        o.m_bIsComboStitching = false;
        o.m_bIsImageShift = true;
        o.m_dProfileDelta = t.delta;
        const C2DPoint p1[2] = {{30, 5}, {30, 5.0 + t.length}};
        const C2DPoint p2[2] = {{10, 5}, {10, 5.0 + t.length}};
        COrvaneer job;
        job.SetUp(image1.get(), image2.get(), &result, 0, p1, p2, o);
        ASSERT_EQ(job.Stitch(), STITCH_DONE);
        const std::vector<double> expected = PlainFit(job.Profile1(), job.Profile2(), t.delta);
        ASSERT_EQ(job.Shift().size(), expected.size());
        EXPECT_EQ(job.Shift(), expected);
        EXPECT_NE(job.Shift(), PlainFit(job.Profile1(), job.Profile1(), t.delta)); // not the first curve
    }
}

} // namespace
