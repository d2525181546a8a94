/*
 * Checks the corner detector against plain versions written out here. ReferenceCornerness sums
 * Sobel products over an m x m mask in doubles and takes the smaller eigenvalue of the mean
 * structure tensor. ReferenceSuppress keeps a value only when it reaches the threshold and no
 * pixel in its window is greater. ComputeCornerness, MeasureCornerness, CornernessOfSumRows and
 * SuppressNonMaxima must match these bit for bit under several OpenMP thread counts, and
 * DetectCorners must return the surviving corners strongest first. Each test that changes the
 * thread count sets it back to the processor count at its end.
 */
#include "CornerDetector.h"
#include "SearchFixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace {

// The corner measure written out plainly: Sobel at every mask pixel, sums in doubles.
CFloatRaster ReferenceCornerness(const CGrayRaster& p, int m) {
    CFloatRaster map;
    map.SetSize(p.Height(), p.Width());
    // hm is half the mask, rounded down. For an even mask such as m = 4, hm = 2, so the mask
    // covers rows i-2 to i+1: one more row above the centre than below. Pixels closer than hm to
    // an edge are never written here.
    const int hm = m / 2, W = p.Width(), H = p.Height();
    auto P = [&](int row, int col) { return int(p.Row(row)[col]); };
    for (int i = hm; i < H - hm; ++i)
        for (int j = hm; j < W - hm; ++j) {
            double sxx = 0, sxy = 0, syy = 0;
            for (int k = 0; k < m; ++k)
                for (int l = 0; l < m; ++l) {
                    const int y = i - hm + k, x = j - hm + l;
                    int gx = 0, gy = 0;
                    // Sobel needs a neighbour on every side. A mask pixel on the raster's
                    // outermost ring therefore adds a zero gradient instead of reading outside the
                    // raster, but it still counts in the division by m * m.
                    if (x >= 1 && x <= W - 2 && y >= 1 && y <= H - 2) {
                        // gx is the right column minus the left column, weighted 1, 2, 1. gy is
                        // the lower row minus the upper row, weighted the same way.
                        gx = 2 * (P(y, x + 1) - P(y, x - 1)) + P(y - 1, x + 1) + P(y + 1, x + 1) -
                             P(y - 1, x - 1) - P(y + 1, x - 1);
                        gy = 2 * (P(y + 1, x) - P(y - 1, x)) + P(y + 1, x - 1) + P(y + 1, x + 1) -
                             P(y - 1, x - 1) - P(y - 1, x + 1);
                    }
                    sxx += gx * gx;
                    sxy += gx * gy;
                    syy += gy * gy;
                }
            // The result is the smaller eigenvalue of [[sxx, sxy], [sxy, syy]], which is (trace -
            // sqrt((sxx - syy)^2 + 4 sxy^2)) / 2. For example, sxx = 4, syy = 1 and sxy = 0 give
            // (5 - 3) / 2 = 1. It is computed in double and only then narrowed to float.
            sxx /= m * m, sxy /= m * m, syy /= m * m;
            map.Row(i)[j] = float(((sxx + syy) - std::sqrt((sxx - syy) * (sxx - syy) + 4 * sxy * sxy)) * 0.5);
        }
    return map;
}

// Suppression written out plainly: compare with every pixel of the window.
void ReferenceSuppress(CFloatRaster& map, int window, float t) {
    // A window of 7 gives a radius of 3. Windows 0 and 1 both give radius 0, so every value at or
    // above t is kept. Pixels closer than r to an edge are never written into out.
    const int r = window / 2;
    CFloatRaster out;
    out.SetSize(map.Height(), map.Width());
    for (int i = r; i < map.Height() - r; ++i)
        for (int j = r; j < map.Width() - r; ++j) {
            const float v = map.Row(i)[j];
            // Only a strictly greater neighbour removes v, so equal values on a plateau all
            // survive. The outer loop also tests keep, so the scan stops at the first row that
            // holds a greater value.
            bool keep = v >= t;
            for (int a = i - r; a <= i + r && keep; ++a)
                for (int b = j - r; b <= j + r; ++b)
                    keep = keep && !(map.Row(a)[b] > v);
            if (keep) out.Row(i)[j] = v;
        }
    map = std::move(out);
}

// Each draw from rnd.Below(levels) is scaled by 255 / (levels - 1) in integer division. With 4
// levels the step is 85, which gives 0, 85, 170 and 255. Levels must be at least 2.
CGrayRaster RandomRaster(int width, int height, uint32_t seed, int levels) {
    CTestRandom rnd(seed);
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (uint8_t& p : pixels)
        p = uint8_t(rnd.Below(levels) * (255 / (levels - 1)));
    return MakeRaster(width, height, pixels);
}

// Floats are compared exactly with no tolerance, so any difference in rounding from the reference
// fails the test.
bool SameMap(const CFloatRaster& a, const CFloatRaster& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + size_t(a.Width()) * a.Height(), b.Data());
}

} // namespace

// Mask sizes include 1 and even sizes, and every pairing of mask and thread count must give
// exactly the reference map.
TEST(Cornerness, EqualsThePlainSumOverTheMaskForEveryMaskSizeAndThreadCount) {
    const CGrayRaster raster = RandomRaster(41, 29, 3, 256);
    for (int m : {1, 2, 3, 4, 5, 8}) {
        const CFloatRaster expected = ReferenceCornerness(raster, m);
        for (int threads : {1, 2, 5}) {
            omp_set_num_threads(threads);
            // Window 0 and a threshold below every value leave the map as it was measured.
            EXPECT_TRUE(SameMap(ComputeCornerness(raster, m, 0, -1.0), expected)) << m << " " << threads;
        }
    }
    // The thread count is set back so that later tests do not inherit the last value set here.
    omp_set_num_threads(omp_get_num_procs());
}

TEST(Cornerness, EqualsThePlainFormulaWhereEdgesMakeTheSmallerEigenvalueTiny) {
    // Straight edges make the structure tensor nearly singular: the smaller eigenvalue is a
    // difference of two large numbers, where roundings matter most.
    const int width = 160, height = 120;
    // Builds a width x height raster from value(x, y), storing the pixel at index y * width + x of
    // the vector passed to MakeRaster.
    auto pattern = [&](auto value) {
        std::vector<uint8_t> pixels(size_t(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * width + x] = uint8_t(value(x, y));
        return MakeRaster(width, height, pixels);
    };
    // rnd is captured by reference in the last pattern, so the faint noise depends on the order in
    // which pattern visits pixels.
    CTestRandom rnd(8);
    const CGrayRaster rasters[] = {
        RandomRaster(width, height, 4, 2), // black and white noise: edges everywhere
        pattern([](int x, int y) { return (x + 2 * y) / 7 % 2 * 255; }),
        pattern([](int x, int y) { return (3 * x - y + 400) / 5 % 2 * 200 + 20; }),
        pattern([](int x, int y) { return (x + y) % 256; }),      // a ramp: one gradient everywhere
        pattern([](int x, int y) { return x * x / 50 + y % 3; }), // curved ramp with a ripple
        pattern([&](int, int) { return 120 + rnd.Below(3); }),    // faint noise
    };
    // MeasureCornerness gives the map without suppression, so it is compared directly with the
    // reference for masks 1, 3 and 5.
    for (const CGrayRaster& raster : rasters)
        for (int m : {1, 3, 5})
            EXPECT_TRUE(SameMap(MeasureCornerness(raster, m), ReferenceCornerness(raster, m))) << m;
}

TEST(Cornerness, RowsOfMaskSumsGiveTheNumbersOfTheDivisionsEvenForSingularTensors) {
    // Gradients in one direction make the tensor singular: the true value is 0, and what the
    // roundings leave of it depends on how the means were formed.
    CTestRandom rnd(17);
    for (int m : {2, 3, 5}) {
        const int count = 4000;
        std::vector<double> sxx(count), sxy(count), syy(count);
        for (int k = 0; k < count; ++k) {
            // gx = kx * g and gy = ky * g are proportional, so sxx * syy equals sxy^2 exactly and
            // the tensor is singular. For every fourth k, the extra rnd.Below(3) - 1 added to gy
            // makes the tensor only nearly singular.
            const int ky = rnd.Below(5) - 2, kx = 1 + rnd.Below(3);
            for (int p = 0; p < m * m; ++p) {
                const int g = rnd.Below(681) - 340;
                const int gx = kx * g, gy = ky * g + (k % 4 == 0 ? rnd.Below(3) - 1 : 0);
                sxx[size_t(k)] += gx * gx, sxy[size_t(k)] += gx * gy, syy[size_t(k)] += gy * gy;
            }
        }
        std::vector<float> out(count);
        std::vector<int32_t> unsure(count);
        // The row function gets the raw sums, the divisor m * m and an int32 array of count
        // entries named unsure. Each of its outputs must equal CornernessOfSums on the same three
        // sums, so the row path may not round differently from the single-value path.
        CornernessOfSumRows(sxx.data(), sxy.data(), syy.data(), count, m * m, unsure.data(), out.data());
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(out[size_t(k)], CornernessOfSums(sxx[size_t(k)], sxy[size_t(k)], syy[size_t(k)], m * m))
                << m << " " << k;
    }
}

// In every case one side of the raster is smaller than the mask, so no pixel has a full mask
// around it and the whole map must be zero.
TEST(Cornerness, TinyAndFlatRastersGiveAnAllZeroMapAndNoCorners) {
    const struct {
        int width, height, mask;
    } cases[] = {{2, 40, 3}, {40, 2, 3}, {1, 1, 3}, {4, 40, 5}, {6, 6, 7}};
    for (const auto& c : cases) {
        const CGrayRaster raster = RandomRaster(c.width, c.height, 11, 256);
        const CFloatRaster map = ComputeCornerness(raster, c.mask, 0, -1.0);
        for (int k = 0; k < c.width * c.height; ++k)
            ASSERT_EQ(map.Data()[k], 0.0f) << c.width << "x" << c.height;
    }
    std::vector<CIntPoint> corners{{1, 1}};
    // A flat raster has zero gradients, so no value reaches the threshold of 10. The vector, which
    // starts with one entry, must come back empty, which shows it is cleared rather than appended
    // to.
    DetectCorners(MakeRaster(50, 50, std::vector<uint8_t>(2500, 77)), 3, 10.0, 31, 5000, corners);
    EXPECT_TRUE(corners.empty());
}

TEST(Suppression, KeepsPlateausAndLocalMaximaLikeTheFullWindowScan) {
    // Few distinct values make many equal neighbours, so plateaus are common.
    for (int window : {31, 15, 7, 3, 1, 0}) {
        // With 4 levels the values are 0, 85, 170 and 255, so the threshold of 85 drops the zeros
        // and equal neighbours are frequent. The seed changes with the window.
        CGrayRaster levels = RandomRaster(70, 45, uint32_t(window + 1), 4);
        CFloatRaster map;
        map.SetSize(45, 70);
        for (int k = 0; k < 70 * 45; ++k)
            map.Data()[k] = float(levels.Data()[k]);
        CFloatRaster expected;
        expected.SetSize(45, 70);
        std::copy_n(map.Data(), 70 * 45, expected.Data());
        // The reference takes a float threshold and SuppressNonMaxima a double; 85 is exact in
        // both types.
        ReferenceSuppress(expected, window, 85.0f);
        for (int threads : {1, 2, 3}) {
            omp_set_num_threads(threads);
            CFloatRaster suppressed;
            suppressed.SetSize(45, 70);
            std::copy_n(map.Data(), 70 * 45, suppressed.Data());
            SuppressNonMaxima(suppressed, window, 85.0);
            EXPECT_TRUE(SameMap(suppressed, expected)) << window << " " << threads;
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(Suppression, EqualMaximaBothSurviveAndAGreaterNeighbourRemoves) {
    CFloatRaster map;
    map.SetSize(9, 9);
    map.Row(3)[3] = 50.0f;
    map.Row(3)[5] = 50.0f; // equal maximum in the same 3 x 3 window
    map.Row(6)[6] = 20.0f;
    map.Row(7)[7] = 21.0f; // beats (6, 6); at the border of radius 1 it survives itself
    map.Row(0)[0] = 99.0f; // inside the border of radius 1: cleared
    // The threshold of 10 is below every nonzero value set here, so only the window comparison and
    // the border decide what survives.
    SuppressNonMaxima(map, 3, 10.0);
    EXPECT_EQ(map.Row(3)[3], 50.0f);
    EXPECT_EQ(map.Row(3)[5], 50.0f);
    EXPECT_EQ(map.Row(6)[6], 0.0f);
    EXPECT_EQ(map.Row(7)[7], 21.0f);
    EXPECT_EQ(map.Row(0)[0], 0.0f);
}

TEST(DetectCorners, KeepsTheStrongestFirstAndIsDeterministic) {
    const CGrayRaster raster = RandomRaster(120, 90, 5, 256);
    // The expected corners are every positive value left after the reference suppression with
    // window 7 and threshold 10.
    CFloatRaster map = ReferenceCornerness(raster, 3);
    ReferenceSuppress(map, 7, 10.0f);
    std::vector<float> scores;
    for (int k = 0; k < 120 * 90; ++k)
        if (map.Data()[k] > 0) scores.push_back(map.Data()[k]);
    // Sorting through reverse iterators orders the scores from largest to smallest.
    std::sort(scores.rbegin(), scores.rend());
    ASSERT_GT(scores.size(), 30u);

    std::vector<CIntPoint> all, best;
    // With a cap far above the count, every corner comes back. With a cap of 30, the result must
    // be the first 30 of that list, and the k-th corner must carry the k-th largest score.
    DetectCorners(raster, 3, 10.0, 7, 100000, all);
    DetectCorners(raster, 3, 10.0, 7, 30, best);
    ASSERT_EQ(all.size(), scores.size());
    ASSERT_EQ(best.size(), 30u);
    for (size_t k = 0; k < best.size(); ++k) {
        EXPECT_EQ(map.Row(best[k].y)[best[k].x], scores[k]) << k;
        EXPECT_EQ(best[k], all[k]);
        // Window 7 has radius 3, so x is at least 3 and y at most 90 - 1 - 3 = 86.
        EXPECT_GE(best[k].x, 3); // no corner closer than the radius to an edge
        EXPECT_LE(best[k].y, 90 - 4);
    }
}
