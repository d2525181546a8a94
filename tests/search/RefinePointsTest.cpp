// Refinement of reference points at full resolution, on generated pairs whose true transform is
// known: image 2 shows the scene turned by 3 degrees and scaled by 0.95.
#include "RefinePoints.h"
#include "SearchFixtures.h"
#include "SearchJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

namespace {

struct CTurnedPair {
    CTestPicture texture = MakeTexture(1500, 900, 77);
    double offset1x = 40, offset1y = 60;
    double offset2x = 520, offset2y = 90, scale = 0.95, angle = 3.0 * M_PI / 180.0;
    int width = 900, height = 700;
    CRasterImage image1, image2;

    CTurnedPair() {
        MakeGrayImage(image1, width, height,
                      [&](int x, int y) { return texture.At(x + int(offset1x), y + int(offset1y)); });
        MakeGrayImage(image2, width, height, [&](int u, int v) {
            const C2 p = ToScene(u, v);
            return texture.Sample(p.real(), p.imag());
        });
    }
    using C2 = std::complex<double>;
    // Texture position shown at image-2 pixel (u, v).
    C2 ToScene(double u, double v) const {
        return C2(offset2x, offset2y) + scale * std::polar(1.0, angle) * C2(u, v);
    }
    // Where image-2 position w truly lies in image 1, and where image 1 position p lies in image 2.
    C2 Image2ToImage1(C2 w) const { return ToScene(w.real(), w.imag()) - C2(offset1x, offset1y); }
    C2 Image1ToImage2(C2 p) const {
        return (p + C2(offset1x, offset1y) - C2(offset2x, offset2y)) / (scale * std::polar(1.0, angle));
    }
    // The largest distance between where the similarity of the two point pairs puts image 2's
    // corners in image 1 and where they truly are.
    double CornerError(CIntPoint p11, CIntPoint p12, CIntPoint p21, CIntPoint p22) const {
        const C2 a1(p11.x, p11.y), b1(p12.x, p12.y), a2(p21.x, p21.y), b2(p22.x, p22.y);
        double worst = 0.0;
        for (const C2 w : {C2(0, 0), C2(width - 1, 0), C2(width - 1, height - 1), C2(0, height - 1)})
            worst = std::max(worst, std::abs(a1 + (w - a2) * (b1 - a1) / (b2 - a2) - Image2ToImage1(w)));
        return worst;
    }
};

const CTurnedPair& Pair() {
    static const CTurnedPair pair;
    return pair;
}

} // namespace

// The true transform as the fit.
CAffineFit TrueFit(const CTurnedPair& pair) {
    CAffineFit fit;
    const std::complex<double> o = pair.Image1ToImage2(0), ex = pair.Image1ToImage2(1) - o,
                               ey = pair.Image1ToImage2(std::complex<double>(0, 1)) - o;
    fit.a0 = o.real(), fit.a1 = ex.real(), fit.a2 = ey.real();
    fit.b0 = o.imag(), fit.b1 = ex.imag(), fit.b2 = ey.imag();
    return fit;
}

std::complex<double> Complex(CIntPoint p) {
    return {double(p.x), double(p.y)};
}

CGrayWindow WholeWindow(const CRasterImage& image) {
    return MakeSearchWindow(image, 0, 0, int(image.Width()), int(image.Height()));
}

TEST(MatchPoint, FindsWhereAnImageOnePointLiesInImageTwoToAFractionOfAPixel) {
    const CTurnedPair& pair = Pair();
    const CGrayWindow window1 = WholeWindow(pair.image1), window2 = WholeWindow(pair.image2);
    const CAffineFit fit = TrueFit(pair);
    double worst = 0.0, squares = 0.0;
    int count = 0;
    for (const CIntPoint p1 : {CIntPoint{700, 150}, CIntPoint{650, 560}, CIntPoint{600, 333},
                               CIntPoint{820, 420}, CIntPoint{560, 620}, CIntPoint{760, 60}}) {
        const std::complex<double> truth = pair.Image1ToImage2(Complex(p1));
        // The found image-2 point a few pixels off.
        const CIntPoint p2{int(std::lround(truth.real())) + 3, int(std::lround(truth.imag())) - 2};
        const CPointMatch match = MatchPoint(window1, window2, fit, p1, p2);
        ASSERT_TRUE(match.m_bMatched) << p1.x << "," << p1.y;
        EXPECT_GE(match.m_dScoreTo, match.m_dScoreFrom + REFINE_MIN_GAIN);
        const double miss = std::abs(std::complex<double>(match.m_dX, match.m_dY) - truth);
        worst = std::max(worst, miss);
        squares += miss * miss, ++count;
    }
    // The picture is made of hard-edged rectangles, the hardest case for interpolation.
    EXPECT_LT(worst, 0.2);
    EXPECT_LT(std::sqrt(squares / count), 0.1);
}

// The refinement reads small windows of the images instead of whole search rasters: they must hold
// every pixel the match reads, whatever the fit's turn and scale, wherever the found point lies
// against the predicted one, and near the images' edges.
TEST(MatchPoint, WindowsGiveTheMatchOfTheWholeImages) {
    const CTurnedPair& pair = Pair();
    const CGrayWindow whole1 = WholeWindow(pair.image1), whole2 = WholeWindow(pair.image2);
    const CAffineFit truth = TrueFit(pair);
    int matched = 0;
    for (const auto& [scale, turn] : {std::pair{1.0, 0.0}, std::pair{2.5, 0.5}, std::pair{0.4, -1.2},
                                      std::pair{1.3, 3.0}, std::pair{4.0, 0.8}}) {
        // The true fit turned and scaled about image 2's point of (600, 333).
        const std::complex<double> m = scale * std::polar(1.0, turn), o = pair.Image1ToImage2({600, 333});
        CAffineFit fit = truth;
        const std::complex<double> ex = m * std::complex<double>(truth.a1, truth.b1),
                                   ey = m * std::complex<double>(truth.a2, truth.b2);
        fit.a1 = ex.real(), fit.b1 = ex.imag(), fit.a2 = ey.real(), fit.b2 = ey.imag();
        const std::complex<double> a0 = o - ex * 600.0 - ey * 333.0;
        fit.a0 = a0.real(), fit.b0 = a0.imag();
        for (const CIntPoint p1 : {CIntPoint{600, 333}, CIntPoint{700, 150}, CIntPoint{12, 12},
                                   CIntPoint{887, 687}, CIntPoint{10, 400}, CIntPoint{650, 560}}) {
            const std::complex<double> at =
                std::complex<double>(fit.a0, fit.b0) + ex * double(p1.x) + ey * double(p1.y);
            const CIntPoint predicted{int(std::lround(at.real())), int(std::lround(at.imag()))};
            for (const CIntPoint p2 : {predicted, CIntPoint{predicted.x + 3, predicted.y - 2},
                                       CIntPoint{5, 690}, CIntPoint{899, 0}, CIntPoint{-40, 300}}) {
                const std::array<CGrayWindow, 2> windows =
                    MatchPointWindows(pair.image1, pair.image2, fit, p1, p2);
                const CPointMatch inWindows = MatchPoint(windows[0], windows[1], fit, p1, p2);
                const CPointMatch inWhole = MatchPoint(whole1, whole2, fit, p1, p2);
                ASSERT_EQ(inWindows.m_bMatched, inWhole.m_bMatched) << p1.x << "," << p1.y << " " << scale;
                EXPECT_EQ(inWindows.m_dX, inWhole.m_dX);
                EXPECT_EQ(inWindows.m_dY, inWhole.m_dY);
                EXPECT_EQ(inWindows.m_dScoreFrom, inWhole.m_dScoreFrom);
                EXPECT_EQ(inWindows.m_dScoreTo, inWhole.m_dScoreTo);
                matched += inWhole.m_bMatched;
                if (scale == 1.0 && p2 == predicted) {
                    // A patch and its neighbourhood, not the picture.
                    EXPECT_LE(windows[0].raster.Width() * windows[0].raster.Height(), 21 * 21);
                    EXPECT_LE(windows[1].raster.Width() * windows[1].raster.Height(), 45 * 45);
                }
            }
        }
    }
    EXPECT_GE(matched, 6); // the true fit's points matched, so the sub-pixel steps were compared too
}

TEST(RefinePairs, RoundsBothPairsTogetherSoThatImageTwosCornersStayPut) {
    const CTurnedPair& pair = Pair();
    const CAffineFit fit = TrueFit(pair);
    // Image-1 points close together make every rounding count at image 2's far corners.
    double naiveSum = 0.0, jointSum = 0.0;
    for (const auto& [a1, b1] : {std::pair{CIntPoint{700, 150}, CIntPoint{650, 560}},
                                 std::pair{CIntPoint{600, 333}, CIntPoint{820, 420}},
                                 std::pair{CIntPoint{560, 620}, CIntPoint{760, 60}}}) {
        const auto truth = [&](CIntPoint p) { return pair.Image1ToImage2(Complex(p)); };
        const auto rounded = [](std::complex<double> z) {
            return CIntPoint{int(std::lround(z.real())), int(std::lround(z.imag()))};
        };
        // Found image-2 points a few pixels off; rounding the truth is what a match of each point on
        // its own, without moving image-1 points, would at best give.
        const CIntPoint a2{rounded(truth(a1)).x - 2, rounded(truth(a1)).y + 3};
        const CIntPoint b2{rounded(truth(b1)).x + 1, rounded(truth(b1)).y + 2};
        const std::array<CRefinedPoint, 2> r = RefinePairs(pair.image1, pair.image2, fit, {a1, b1}, {a2, b2});
        for (const CRefinedPoint& p : r) {
            EXPECT_TRUE(p.Moved());
            EXPECT_LE(std::abs(p.m_to1.x - p.m_from1.x), REFINE_SHIFT_RADIUS);
            EXPECT_LE(std::abs(p.m_to1.y - p.m_from1.y), REFINE_SHIFT_RADIUS);
            EXPECT_LT(std::abs(truth(p.m_to1) - Complex(p.m_to)), 0.5);
        }
        const double naive = pair.CornerError(a1, b1, rounded(truth(a1)), rounded(truth(b1)));
        const double joint = pair.CornerError(r[0].m_to1, r[1].m_to1, r[0].m_to, r[1].m_to);
        EXPECT_LT(joint, naive) << "rounded truth " << naive << " px, refined " << joint << " px";
        naiveSum += naive, jointSum += joint;
    }
    // What is left is the matches' own error, magnified at the far corners.
    EXPECT_LT(jointSum, 0.5 * naiveSum);
    // A patch reaching over image 1's edge leaves its pair alone; the other pair still moves.
    const std::complex<double> t = pair.Image1ToImage2(std::complex<double>(650, 560));
    const CIntPoint b2{int(std::lround(t.real())) + 2, int(std::lround(t.imag()))};
    const std::array<CRefinedPoint, 2> edge = RefinePairs(
        pair.image1, pair.image2, fit, {CIntPoint{5, 300}, CIntPoint{650, 560}}, {CIntPoint{9, 9}, b2});
    EXPECT_FALSE(edge[0].Moved());
    EXPECT_EQ(edge[0].m_dScoreFrom, -1.0);
    EXPECT_TRUE(edge[1].Moved());
    // A nearly degenerate fit sends the points beyond any image, or to no number: they stay.
    for (const double far : {1e300, 3e9, -3e9, std::nan("")}) {
        CAffineFit wild = fit;
        wild.b0 = far;
        const std::array<CRefinedPoint, 2> stay =
            RefinePairs(pair.image1, pair.image2, wild, {CIntPoint{700, 150}, CIntPoint{650, 560}},
                        {CIntPoint{400, 100}, CIntPoint{300, 500}});
        EXPECT_FALSE(stay[0].Moved()) << far;
        EXPECT_FALSE(stay[1].Moved()) << far;
    }
    // A flat picture matches nothing.
    CRasterImage flat;
    ASSERT_TRUE(MakeGrayImage(flat, 100, 100, [](int, int) { return 90.0; }));
    const std::array<CRefinedPoint, 2> none =
        RefinePairs(flat, pair.image2, fit, {CIntPoint{50, 50}, CIntPoint{30, 60}},
                    {CIntPoint{40, 40}, CIntPoint{20, 50}});
    EXPECT_FALSE(none[0].Moved());
    EXPECT_FALSE(none[1].Moved());
}

TEST(SearchJob, RefinementPutsImageTwosCornersWithinAPixelFractionAndIsOptIn) {
    const CTurnedPair& pair = Pair();
    const CSearchJobResult plain = RunSearchJob(pair.image1, pair.image2, CSurfSearchParams(), 0, nullptr);
    ASSERT_EQ(plain.m_nResult, SEARCH_POINTS_FOUND) << plain.m_strReport;
    EXPECT_FALSE(plain.m_bRefined);
    EXPECT_EQ(plain.m_strReport.find("Refined"), std::string::npos);

    CSurfSearchParams params;
    params.bRefinePoints = true;
    const CSearchJobResult refined = RunSearchJob(pair.image1, pair.image2, params, 0, nullptr);
    ASSERT_EQ(refined.m_nResult, SEARCH_POINTS_FOUND) << refined.m_strReport;
    ASSERT_TRUE(refined.m_bRefined);
    // The search itself is unchanged: same report up to the refinement's lines, same points found.
    EXPECT_EQ(refined.m_strReport.substr(0, plain.m_strReport.size()), plain.m_strReport);
    EXPECT_EQ(refined.m_refined[0].m_from1, plain.p11);
    EXPECT_EQ(refined.m_refined[0].m_from, plain.p21);
    EXPECT_EQ(refined.m_refined[1].m_from1, plain.p12);
    EXPECT_EQ(refined.m_refined[1].m_from, plain.p22);
    EXPECT_NE(refined.m_strReport.find("Refined pair 1: "), std::string::npos) << refined.m_strReport;
    EXPECT_NE(refined.m_strReport.find("Refined pair 2: "), std::string::npos) << refined.m_strReport;

    const double before = pair.CornerError(plain.p11, plain.p12, plain.p21, plain.p22);
    const double after = pair.CornerError(refined.p11, refined.p12, refined.p21, refined.p22);
    EXPECT_LE(after, 0.3) << "corners off by " << before << " px before, " << after << " px after\n"
                          << refined.m_strRefineReport;
}
