// Refinement of reference points at full resolution, on generated pairs whose true transform is
// known: image 2 shows the scene turned by 3 degrees and scaled by 0.95.
#include "RefinePoints.h"
#include "SearchFixtures.h"
#include "SearchJob.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(RefinePoint, MovesAPairThatIsPixelsOffOntoTheTrueCorrespondence) {
    const CTurnedPair& pair = Pair();
    const CGrayRaster raster1 = MakeSearchRaster(pair.image1), raster2 = MakeSearchRaster(pair.image2);
    // The true transform as the fit; the found image-2 point 3 pixels off.
    CAffineFit fit;
    const std::complex<double> o = pair.Image1ToImage2(0), ex = pair.Image1ToImage2(1) - o,
                               ey = pair.Image1ToImage2(std::complex<double>(0, 1)) - o;
    fit.a0 = o.real(), fit.a1 = ex.real(), fit.a2 = ey.real();
    fit.b0 = o.imag(), fit.b1 = ex.imag(), fit.b2 = ey.imag();
    for (const CIntPoint p1 : {CIntPoint{700, 150}, CIntPoint{650, 560}, CIntPoint{600, 333}}) {
        const std::complex<double> truth = pair.Image1ToImage2(std::complex<double>(p1.x, p1.y));
        const CIntPoint p2{int(std::lround(truth.real())) + 3, int(std::lround(truth.imag())) - 2};
        const CRefinedPoint r = RefinePoint(raster1, raster2, fit, p1, p2);
        ASSERT_TRUE(r.Moved()) << p1.x << "," << p1.y;
        EXPECT_GE(r.m_dScoreTo, r.m_dScoreFrom + REFINE_MIN_GAIN);
        EXPECT_LE(std::abs(r.m_to1.x - p1.x), REFINE_SHIFT_RADIUS);
        EXPECT_LE(std::abs(r.m_to1.y - p1.y), REFINE_SHIFT_RADIUS);
        const std::complex<double> moved = pair.Image1ToImage2(std::complex<double>(r.m_to1.x, r.m_to1.y));
        EXPECT_LT(std::abs(moved - std::complex<double>(r.m_to.x, r.m_to.y)), 0.5) << p1.x << "," << p1.y;
    }
    // A patch reaching over image 1's edge and a flat picture leave the pair alone.
    const CRefinedPoint edge = RefinePoint(raster1, raster2, fit, {5, 300}, {9, 9});
    EXPECT_FALSE(edge.Moved());
    CRasterImage flat;
    ASSERT_TRUE(MakeGrayImage(flat, 100, 100, [](int, int) { return 90.0; }));
    const CGrayRaster flatRaster = MakeSearchRaster(flat);
    EXPECT_FALSE(RefinePoint(flatRaster, raster2, fit, {50, 50}, {40, 40}).Moved());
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
    EXPECT_LE(after, 0.7) << "corners off by " << before << " px before, " << after << " px after\n"
                          << refined.m_strRefineReport;
}
