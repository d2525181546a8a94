/*
 * Tests how colour and indexed images become grey search rasters and windows, and the smoothing
 * and halving applied to them. MakeSearchRaster is checked against known grey weights and mask
 * handling. MakeSearchWindow is checked against crops of the whole raster. GaussianSmooth is
 * checked against ReferenceSmooth, a 5 x 5 kernel written out plainly, including sums that land
 * next to a rounding edge. Raster rows run bottom-up: image row y is stored in raster row height -
 * 1 - y.
 */
#include "GrayRaster.h"
#include "RasterImage.h"
#include "SearchFixtures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <utility>

TEST(SearchRaster, GreyOfEveryDepthInStoredRowOrderAndWhiteOutsideTheMask) {
    CRasterImage rgb;
    ASSERT_TRUE(rgb.Create(3, 2, 24));
    rgb.SetPixelColor(0, 0, RGBQUAD{10, 20, 200, 0}); // top-left: blue 10, green 20, red 200
    rgb.SetPixelColor(2, 1, RGBQUAD{255, 255, 255, 0});
    ASSERT_TRUE(rgb.CreateMask());
    rgb.Mask()->SetPixelIndex(1, 1, 0); // bottom-middle holds no data

    // The weights 306, 601 and 117 for red, green and blue add up to 1024, so the shift by 10
    // divides by 1024 and truncates.
    const CGrayRaster r = MakeSearchRaster(rgb);
    ASSERT_EQ(r.Width(), 3);
    ASSERT_EQ(r.Height(), 2);
    // Raster row 1 is the top line: (306*200 + 601*20 + 117*10) >> 10 = 72.
    EXPECT_EQ(r.Row(1)[0], 72);
    EXPECT_EQ(r.Row(0)[2], 255);
    // A pixel the mask marks as holding no data reads as white, 255, whatever its colour.
    EXPECT_EQ(r.Row(0)[1], 255); // masked
    // Pixel (0, 1) was never set and must read 0.
    EXPECT_EQ(r.Row(0)[0], 0);

    // Mask bits beyond the first byte of a row.
    CRasterImage wide;
    ASSERT_TRUE(wide.Create(20, 2, 24));
    ASSERT_TRUE(wide.CreateMask());
    // At 20 pixels per row, the holes at x = 9 and x = 17 fall in the row's second and third mask
    // bytes. Image row 0 is raster row 1.
    wide.Mask()->SetPixelIndex(9, 0, 0);
    wide.Mask()->SetPixelIndex(17, 1, 0);
    const CGrayRaster w = MakeSearchRaster(wide);
    for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(w.Row(1)[x], x == 9 ? 255 : 0) << x;
        EXPECT_EQ(w.Row(0)[x], x == 17 ? 255 : 0) << x;
    }

    CRasterImage indexed;
    ASSERT_TRUE(indexed.Create(2, 1, 4));
    // In RGBQUAD the red byte comes third, so palette entry 3 is pure red. Its grey is 306 * 255
    // >> 10 = 76.
    indexed.Palette()[3] = RGBQUAD{0, 0, 255, 0};
    indexed.SetPixelIndex(1, 0, 3);
    const CGrayRaster g = MakeSearchRaster(indexed);
    EXPECT_EQ(g.Row(0)[0], 0);
    EXPECT_EQ(g.Row(0)[1], (306 * 255) >> 10);

    // An empty image gives a raster without data.
    EXPECT_EQ(MakeSearchRaster(CRasterImage()).Data(), nullptr);
}

// Windows are the whole raster's pixels at the same places, whatever the depth, the mask's holes and
// bytes, or how far the rectangle reaches over the image's edges.
TEST(SearchRaster, WindowsHoldTheWholeRastersPixels) {
    CTestRandom rnd(11);
    CRasterImage rgb, indexed;
    ASSERT_TRUE(rgb.Create(45, 30, 24));
    ASSERT_TRUE(indexed.Create(45, 30, 8));
    for (int i = 0; i < 256; ++i)
        indexed.Palette()[i] =
            RGBQUAD{uint8_t(rnd.Below(256)), uint8_t(rnd.Below(256)), uint8_t(rnd.Below(256)), 0};
    for (long y = 0; y < 30; ++y)
        for (long x = 0; x < 45; ++x) {
            rgb.SetPixelColor(
                x, y, RGBQUAD{uint8_t(rnd.Below(256)), uint8_t(rnd.Below(256)), uint8_t(rnd.Below(256)), 0});
            indexed.SetPixelIndex(x, y, uint8_t(rnd.Below(256)));
        }
    // Holes in some rows only: other rows' whole mask bytes stay set.
    ASSERT_TRUE(rgb.CreateMask());
    ASSERT_TRUE(indexed.CreateMask());
    const std::pair<int, int> holes[] = {{3, 2},  {8, 5},  {15, 5},  {16, 9},
                                         {44, 9}, {0, 20}, {23, 29}, {31, 12}};
    for (const auto& [x, y] : holes) {
        rgb.Mask()->SetPixelIndex(x, y, 0);
        indexed.Mask()->SetPixelIndex(x, y, 0);
    }
    for (const CRasterImage* image : {&rgb, &indexed}) {
        const CGrayRaster whole = MakeSearchRaster(*image);
        // The rectangles lie inside the image, overhang each edge, have zero width, start exactly
        // at the right or bottom edge, or lie wholly outside it.
        const std::array<int, 4> rectangles[] = {{0, 0, 45, 30},      {3, 2, 10, 7},     {7, 4, 2, 30},
                                                 {9, 0, 8, 1},        {-5, -3, 20, 12},  {40, 25, 30, 30},
                                                 {-100, 10, 1000, 3}, {45, 0, 5, 5},     {0, 30, 5, 5},
                                                 {10, 10, 0, 5},      {-20, -20, 10, 10}};
        for (const auto& [left, top, width, height] : rectangles) {
            const CGrayWindow window = MakeSearchWindow(*image, left, top, width, height);
            // The expected window is the rectangle clamped to the 45 x 30 image. For example, {-5,
            // -3, 20, 12} gives x 0 to 15 and y 0 to 9, a 15 x 9 raster.
            const int x0 = std::clamp(left, 0, 45), y0 = std::clamp(top, 0, 30);
            const int x1 = std::clamp(left + width, x0, 45), y1 = std::clamp(top + height, y0, 30);
            const bool empty = x1 == x0 || y1 == y0; // no raster at all then
            ASSERT_EQ(window.raster.Width(), empty ? 0 : x1 - x0) << left << "," << top;
            ASSERT_EQ(window.raster.Height(), empty ? 0 : y1 - y0) << left << "," << top;
            EXPECT_EQ(window.imageWidth, 45);
            EXPECT_EQ(window.imageHeight, 30);
            // The scan goes one pixel past every edge, so Holds must also be false just outside
            // the image.
            for (int y = -1; y <= 30; ++y)
                for (int x = -1; x <= 45; ++x) {
                    const bool inside = !empty && x >= x0 && x < x1 && y >= y0 && y < y1;
                    ASSERT_EQ(window.Holds(x, y), inside) << x << "," << y;
                    if (inside) {
                        // At takes image coordinates, so image row y is compared with raster row
                        // 29 - y of the whole raster.
                        ASSERT_EQ(*window.At(x, y), whole.Row(29 - y)[x]) << x << "," << y;
                    }
                }
        }
    }
    EXPECT_EQ(MakeSearchWindow(CRasterImage(), 0, 0, 5, 5).raster.Data(), nullptr);
}

// The smoothing formula written out plainly, one pixel at a time. `nearEdges` counts the pixels
// whose scaled sum lies within 1e-4 of a rounding edge.
static CGrayRaster ReferenceSmooth(const CGrayRaster& in, int* nearEdges = nullptr) {
    // The kernel weight is exp(-(dr^2 + dc^2) / 2) / sqrt(2 pi). Because the sum is divided by the
    // total weight, the constant factor cancels.
    const int s = 5, h = 2;
    double k[5][5], sum = 0;
    for (int r = 0; r < s; ++r)
        for (int c = 0; c < s; ++c) {
            k[r][c] = std::exp(((h - c) * (h - c) + (h - r) * (h - r)) / -2.0) / std::sqrt(2 * M_PI);
            sum += k[r][c];
        }
    // The output starts as a copy of the input, so the two-pixel border keeps its input values.
    CGrayRaster out =
        MakeRaster(in.Width(), in.Height(),
                   std::vector<uint8_t>(in.Data(), in.Data() + size_t(in.Width()) * in.Height()));
    for (int i = h; i < in.Height() - h; ++i)
        for (int j = h; j < in.Width() - h; ++j) {
            double acc = 0;
            for (int r = 0; r < s; ++r)
                for (int c = 0; c < s; ++c)
                    acc += in.Row(i - h + r)[j - h + c] * k[r][c];
            const double v = acc / sum + 0.5;
            // v is at least 0.5 and acc is never negative, so truncating v rounds the weighted
            // mean with halves going up.
            out.Row(i)[j] = uint8_t(std::trunc(v));
            // v lies within 1e-4 of a whole number when the mean lies within 1e-4 of a half, where
            // the rounding direction is decided.
            if (nearEdges && std::fabs(v - std::round(v)) < 1e-4) ++*nearEdges;
        }
    return out;
}

TEST(SearchRaster, SmoothingMatchesThePlainFormulaOnAnyThreadCount) {
    CTestRandom rnd(7);
    std::vector<uint8_t> pixels(37 * 23);
    for (uint8_t& p : pixels)
        p = uint8_t(rnd.Below(256));
    const CGrayRaster in = MakeRaster(37, 23, pixels);
    const CGrayRaster expected = ReferenceSmooth(in);
    for (int threads : {1, 2, 3}) {
        omp_set_num_threads(threads);
        // Each thread count must give exactly the reference output.
        const CGrayRaster out = GaussianSmooth(in, 5, 1.0);
        EXPECT_TRUE(std::equal(out.Data(), out.Data() + 37 * 23, expected.Data())) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());

    // An impulse of 255 spreads as the normalised kernel: centre 255 * 0.16210282 -> 41.
    std::vector<uint8_t> impulse(9 * 9);
    impulse[4 * 9 + 4] = 255;
    const CGrayRaster spread = GaussianSmooth(MakeRaster(9, 9, impulse), 5, 1.0);
    EXPECT_EQ(spread.Row(4)[4], 41);
    EXPECT_EQ(spread.Row(4)[5], 25); // 255 * 0.0983203 = 25.07
}

// Noise and flat patches over half a million pixels: a few dozen sums land next to a rounding edge,
// where the smoothing must still round as the 2-D formula does.
TEST(SearchRaster, SmoothingOfALargeRasterEqualsThePlainFormulaEvenNextToRoundingEdges) {
    CTestRandom rnd(21);
    const int width = 901, height = 600;
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = (k / 50) % 3 == 0 ? uint8_t(k / 3000) : uint8_t(rnd.Below(256));
    const CGrayRaster in = MakeRaster(width, height, pixels);
    int nearEdges = 0;
    const CGrayRaster expected = ReferenceSmooth(in, &nearEdges);
    // This check makes sure the data actually reaches rounding edges, so the comparison below
    // tests them.
    EXPECT_GT(nearEdges, 10);
    const CGrayRaster out = GaussianSmooth(in, 5, 1.0);
    EXPECT_TRUE(std::equal(out.Data(), out.Data() + pixels.size(), expected.Data()));
}

TEST(SearchRaster, SmoothingLeavesSmallRastersAndTheBorderAlone) {
    // A raster with a side under 5 has no pixel with a full 5 x 5 neighbourhood, so it must come
    // back unchanged.
    const struct { int width, height; } sizes[] = {{4, 10}, {10, 4}, {1, 1}, {4, 4}};
    for (const auto& s : sizes) {
        CTestRandom rnd(uint32_t(s.width * 100 + s.height));
        std::vector<uint8_t> pixels(size_t(s.width) * s.height);
        for (uint8_t& p : pixels)
            p = uint8_t(rnd.Below(256));
        const CGrayRaster out = GaussianSmooth(MakeRaster(s.width, s.height, pixels), 5, 1.0);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), out.Data())) << s.width << "x" << s.height;
    }
    std::vector<uint8_t> pixels(6 * 6);
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = uint8_t(k * 7);
    const CGrayRaster out = GaussianSmooth(MakeRaster(6, 6, pixels), 5, 1.0);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            // In a 6 x 6 raster only rows and columns 2 and 3 are smoothed. Every other pixel must
            // keep its input value.
            const bool border = i < 2 || i > 3 || j < 2 || j > 3;
            if (border) {
                EXPECT_EQ(out.Row(i)[j], pixels[size_t(i) * 6 + j]);
            }
        }
    }
}

TEST(SearchRaster, HalvingTakesTruncatedMeansAndDropsOddEdges) {
    // 5 x 3: the last column and the last row are dropped.
    const std::vector<uint8_t> pixels = {1,  2,  10, 10, 99, //
                                         3,  5,  10, 11, 99, //
                                         99, 99, 99, 99, 99};
    // Each output pixel is the truncated mean of one 2 x 2 block. The odd last column and last row
    // are dropped, so 5 x 3 becomes 2 x 1.
    const CGrayRaster half = HalveRaster(MakeRaster(5, 3, pixels));
    ASSERT_EQ(half.Width(), 2);
    ASSERT_EQ(half.Height(), 1);
    EXPECT_EQ(half.Row(0)[0], 2);  // 11 / 4
    EXPECT_EQ(half.Row(0)[1], 10); // 41 / 4
    // One column halves to width 0, so the result holds no data.
    const CGrayRaster empty = HalveRaster(MakeRaster(1, 7, std::vector<uint8_t>(7, 5)));
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Data(), nullptr);
}
