#include "AffineFit.h"

#include <gtest/gtest.h>

namespace {

CMatchVector Vec(double x1, double y1, double x2, double y2) {
    return {x1, y1, x2, y2, 1.0};
}

void ExpectIdentity(const CAffineFit& fit) {
    EXPECT_EQ(fit.a0, 0.0);
    EXPECT_EQ(fit.a1, 1.0);
    EXPECT_EQ(fit.a2, 0.0);
    EXPECT_EQ(fit.b0, 0.0);
    EXPECT_EQ(fit.b1, 0.0);
    EXPECT_EQ(fit.b2, 1.0);
}

} // namespace

TEST(AffineFit, RoundsHalvesAwayFromZero) {
    const struct {
        double v;
        int expected;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.5, -1}, {0.49, 0}, {-0.49, 0}, {7.0, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundToPixel(c.v), c.expected) << c.v;
    CAffineFit fit;
    fit.SetPairs({Vec(2.5, -2.5, 1.25, 9.75)});
    EXPECT_EQ(fit.pairs[0].x, 3);
    EXPECT_EQ(fit.pairs[0].y, -3);
    EXPECT_EQ(fit.pairs[0].X, 1.25);
}

TEST(AffineFit, FewPairsAndSingularSetsKeepTheIdentityOrFitExactly) {
    CAffineFit fit;
    FitAffine(fit); // no pairs
    ExpectIdentity(fit);
    EXPECT_EQ(fit.rmse, 0.0);

    // Two vectors with the same displacement: a pure translation.
    fit.SetPairs({Vec(10, 20, 13, 15), Vec(50, 90, 53, 85)});
    FitAffine(fit);
    EXPECT_NEAR(fit.a0, 3, 1e-9);
    EXPECT_NEAR(fit.a1, 1, 1e-12);
    EXPECT_NEAR(fit.a2, 0, 1e-12);
    EXPECT_NEAR(fit.b0, -5, 1e-9);
    EXPECT_NEAR(fit.b1, 0, 1e-12);
    EXPECT_NEAR(fit.b2, 1, 1e-12);
    EXPECT_EQ(fit.pairs.size(), 2u); // the made-up third pair is gone again
    EXPECT_EQ(fit.rmse, 0.0);

    // Two vectors under a rotation by 90 degrees with scale 2: X = 100 - 2y, Y = 7 + 2x.
    fit.SetPairs({Vec(10, 20, 60, 27), Vec(30, 5, 90, 67)});
    FitAffine(fit);
    EXPECT_NEAR(fit.a0, 100, 1e-9);
    EXPECT_NEAR(fit.a2, -2, 1e-12);
    EXPECT_NEAR(fit.b0, 7, 1e-9);
    EXPECT_NEAR(fit.b1, 2, 1e-12);

    fit.SetPairs({Vec(10, 20, 13, 15), Vec(10, 20, 40, 40)}); // same image-1 position: singular
    FitAffine(fit);
    ExpectIdentity(fit);

    // Three pairs in general position fit exactly and count as exact however wrong one is.
    fit.SetPairs({Vec(0, 0, 5, 5), Vec(100, 0, 105, 5), Vec(0, 100, 400, 900)});
    FitAffine(fit);
    EXPECT_NEAR(fit.a0, 5, 1e-9);
    EXPECT_NEAR(fit.a2, 3.95, 1e-9);
    EXPECT_EQ(fit.rmse, 0.0);
    EXPECT_EQ(fit.residuals, std::vector<double>(3, 0.0));
}

TEST(AffineFit, CollinearImageOnePositionsKeepTheIdentity) {
    // One row of real-sized coordinates: the determinant is zero, but computed in doubles it is not.
    std::vector<CMatchVector> row;
    for (int k = 0; k < 100; ++k)
        row.push_back(Vec(1000 + k, 3001, 1200 + k, 2900));
    CAffineFit fit;
    fit.SetPairs(row);
    FitAffine(fit);
    ExpectIdentity(fit);
    std::vector<CMatchVector> diagonal;
    for (int k = 0; k < 40; ++k)
        diagonal.push_back(Vec(1777 + 13 * k, 2003 + 29 * k, 5, 5));
    fit.SetPairs(diagonal);
    FitAffine(fit);
    ExpectIdentity(fit);
}

TEST(FilterVectors, RemovesTheWorstVectorOnePerPassAndTheFirstAmongEqualResiduals) {
    std::vector<CMatchVector> none;
    CAffineFit fit;
    FilterVectors(none, 3.0, fit);
    ExpectIdentity(fit);
    EXPECT_EQ(fit.rmse, 0.0);

    // A 5 x 4 grid of vectors of a translation by (4, -2), and two wrong ones among them.
    std::vector<CMatchVector> v;
    for (int k = 0; k < 20; ++k)
        v.push_back(Vec(30 * (k % 5), 40 * (k / 5), 30 * (k % 5) + 4, 40 * (k / 5) - 2));
    std::vector<CMatchVector> agreeing = v;
    FilterVectors(agreeing, 3.0, fit);
    EXPECT_EQ(agreeing, v);
    EXPECT_LT(fit.rmse, 1e-9);

    std::vector<CMatchVector> mixed = v;
    mixed.insert(mixed.begin() + 3, Vec(45, 45, 90, 45));
    mixed.insert(mixed.begin() + 11, Vec(15, 100, 19, 60));
    FilterVectors(mixed, 3.0, fit);
    EXPECT_EQ(mixed, v); // both wrong ones gone, the order of the others kept
    EXPECT_NEAR(fit.a0, 4, 1e-9);
    EXPECT_NEAR(fit.b0, -2, 1e-9);

    // Collinear image-1 positions: the identity stays and vectors leave until fewer than 4 remain.
    std::vector<CMatchVector> line;
    for (int k = 0; k < 7; ++k)
        line.push_back(Vec(10 * k, 5, 10 * k + 30, 5));
    FilterVectors(line, 3.0, fit);
    EXPECT_EQ(line.size(), 3u);
    ExpectIdentity(fit);
}

TEST(FilterVectors, AmongEqualLargestResidualsTheFirstLeaves) {
    // Square corners displaced in a checkerboard pattern: the affine fit is the identity and all four
    // residuals are exactly 4, so the first vector leaves and the remaining three fit exactly.
    const std::vector<CMatchVector> square = {Vec(0, 0, 4, 0), Vec(10, 0, 6, 0), Vec(0, 10, -4, 10),
                                              Vec(10, 10, 14, 10)};
    CAffineFit fit;
    fit.SetPairs(square);
    FitAffine(fit);
    EXPECT_EQ(fit.residuals, std::vector<double>(4, 4.0));
    std::vector<CMatchVector> v = square;
    FilterVectors(v, 3.0, fit);
    EXPECT_EQ(v, std::vector<CMatchVector>(square.begin() + 1, square.end()));
    EXPECT_EQ(fit.rmse, 0.0);
}

TEST(ReferencePoints, TurnAndChoiceOfTheBestSpreadPair) {
    std::vector<CMatchVector> v = {Vec(100, 10, 1, 2), Vec(100, 300, 3, 4.5), Vec(400, 20, 5, -6.5)};
    CIntPoint p11, p12, p21, p22;
    ASSERT_TRUE(ChooseReferencePoints(v, 0, p11, p12, p21, p22)); // scores 290, -290, -20
    EXPECT_EQ(p11, (CIntPoint{100, 10}));
    EXPECT_EQ(p12, (CIntPoint{100, 300}));
    EXPECT_EQ(p21, (CIntPoint{1, 2}));
    EXPECT_EQ(p22, (CIntPoint{3, 5}));
    ASSERT_TRUE(ChooseReferencePoints(v, 1, p11, p12, p21, p22)); // scores -290, 290, 20
    EXPECT_EQ(p11, (CIntPoint{100, 10}));
    EXPECT_EQ(p12, (CIntPoint{400, 20}));
    EXPECT_EQ(p22, (CIntPoint{5, -7}));

    // Equal scores: the lower first index, then the lower second index.
    std::vector<CMatchVector> tie = {Vec(0, 0, 0, 0), Vec(0, 50, 0, 0), Vec(0, 100, 0, 0), Vec(0, 150, 0, 0)};
    ASSERT_TRUE(ChooseReferencePoints(tie, 0, p11, p12, p21, p22));
    EXPECT_EQ(p11, (CIntPoint{0, 0}));
    EXPECT_EQ(p12, (CIntPoint{0, 150}));
    tie[3].y1 = 100; // now (0, 2) and (0, 3) both score 100
    ASSERT_TRUE(ChooseReferencePoints(tie, 0, p11, p12, p21, p22));
    EXPECT_EQ(p12, (CIntPoint{0, 100}));
    EXPECT_EQ(p11, (CIntPoint{0, 0}));

    std::vector<CMatchVector> one = {Vec(1, 1, 1, 1)};
    EXPECT_FALSE(ChooseReferencePoints(one, 0, p11, p12, p21, p22));
    std::vector<CMatchVector> flat = {Vec(0, 0, 0, 0), Vec(200000, 0, 0, 0)}; // score -200000
    EXPECT_FALSE(ChooseReferencePoints(flat, 0, p11, p12, p21, p22));

    std::vector<CMatchVector> turn = {Vec(3, 0, 4, 9)};
    TurnVectors(turn, 10, 20);
    EXPECT_EQ(turn[0], Vec(3, 9, 4, 10));
}
