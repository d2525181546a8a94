/*
 * Tests FindRefPoints, which searches for matching vectors between two grey rasters over several
 * halved levels, and RunSearchJob and ChooseJobPoints, which turn those vectors into a result code
 * and reference points. Lines splits the CRLF report into lines. TextureRaster turns a synthetic
 * texture into a raster with its rows flipped. CScene renders two images of one texture related by
 * a known offset, scale and rotation, and its Map method tells where each found image-1 point
 * should lie in image 2. The tests cover the progress callback and cancelling, the report layout,
 * identical results on every thread count, degenerate images and parameters, and a raster too
 * large to search.
 */
#include "FindRefPoints.h"
#include "CornerDetector.h"
#include "SearchFixtures.h"
#include "SearchJob.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <set>

namespace {

// The report is split at each "\r\n". Any text after the last line end fails the expectation, and
// an empty report gives no lines. For example, "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& report) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(report.substr(start, end - start));
    EXPECT_EQ(start, report.size()) << "report must end with a line end";
    return lines;
}

// Picture row y goes to raster row height - 1 - y, so raster row 0 holds the picture's bottom
// line. This matches the bottom-up row order that GrayRasterTest checks for MakeSearchRaster.
CGrayRaster TextureRaster(int width, int height, uint32_t seed) {
    const CTestPicture p = MakeTexture(width, height, seed);
    std::vector<uint8_t> rows(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[size_t(height - 1 - y) * width + x] = uint8_t(p.At(x, y));
    return MakeRaster(width, height, rows);
}

// Image 1 is a crop of a texture; image 2 samples the texture at offset + scale * R(angle) * (u, v).
struct CScene {
    // The texture is larger than both images, so both crops and the rotated samples can be taken
    // from it.
    CTestPicture texture = MakeTexture(560, 460, 2024);
    double offset1x = 60, offset1y = 50;
    double offset2x = 95, offset2y = 30, scale = 1.0 / 1.04, angle = 0.025;
    CRasterImage image1, image2;

    CScene() {
        // Image 1 takes texture pixels at the whole-number offset (60, 50).
        MakeGrayImage(image1, 400, 300,
                      [&](int x, int y) { return texture.At(x + int(offset1x), y + int(offset1y)); });
        // Image 2 maps each (u, v) through a rotation by angle and the scale 1 / 1.04, then adds
        // offset2.
        MakeGrayImage(image2, 380, 320, [&](int u, int v) {
            const double c = std::cos(angle), s = std::sin(angle);
            return texture.Sample(offset2x + scale * (c * u - s * v), offset2y + scale * (s * u + c * v));
        });
    }
    // Where a top-down image-1 point lies in image 2.
    void Map(CIntPoint p, double& u, double& v) const {
        // Map inverts image 2's mapping. It moves into texture coordinates relative to offset2,
        // rotates by -angle and divides by the scale. With angle 0, the point (0, 0) gives q =
        // (-35, 20), so u = -36.4 and v = 20.8.
        const double qx = p.x + offset1x - offset2x, qy = p.y + offset1y - offset2y;
        const double c = std::cos(angle), s = std::sin(angle);
        u = (c * qx + s * qy) / scale;
        v = (-s * qx + c * qy) / scale;
    }
};

} // namespace

// With n levels the percents run from 10 to 90 in equal steps, followed by 100. Three levels step
// by 13 and one level steps by 40. A full run reports 4 lines per level plus 11 summary lines, so
// 3 levels give 23 lines and 1 level gives 15.
TEST(FindRefPoints, ProgressValuesAndStopPoints) {
    const struct {
        int scales;
        int stopAt; // the call answered with 0, or 0 for none
        std::vector<int> calls;
        bool completed;
        size_t reportLines;
    } cases[] = {
        {3, 0, {10, 23, 36, 49, 62, 75, 88, 100}, true, 23},
        {1, 0, {10, 50, 90, 100}, true, 15},
        {3, 10, {10}, false, 0},     // stop before the first level: nothing reported
        {3, 23, {10, 23}, false, 0}, // after the detection of level 1
        {3, 36, {10, 23, 36}, false, 4},
        {0, 0, {10, 50, 90, 100}, true, 15}, // nScales 0 runs as 1
    };
    for (const auto& c : cases) {
        CGrayRaster r1 = TextureRaster(160, 120, 1), r2 = TextureRaster(160, 120, 1);
        CSurfSearchParams params;
        params.nScales = c.scales;
        std::vector<int> calls;
        std::vector<CMatchVector> vectors;
        std::string report;
        // The callback answers 0 only at stopAt. After that, FindRefPoints makes no more calls and
        // returns false. Levels finished before the stop stay in the report, which is why a stop
        // at 36 leaves the first level's 4 lines.
        const bool completed = FindRefPoints(r1, r2, params, vectors, report, [&](int percent) {
            calls.push_back(percent);
            return percent == c.stopAt ? 0 : 1;
        });
        EXPECT_EQ(completed, c.completed) << c.scales << " " << c.stopAt;
        EXPECT_EQ(calls, c.calls) << c.scales << " " << c.stopAt;
        EXPECT_EQ(Lines(report).size(), c.reportLines) << c.scales << " " << c.stopAt;
    }
}

TEST(FindRefPoints, ReportLinesAndFullResolutionVectors) {
    // The same seed makes both rasters identical.
    CGrayRaster r1 = TextureRaster(300, 240, 5), r2 = TextureRaster(300, 240, 5);
    std::vector<CMatchVector> vectors;
    std::string report;
    // Default parameters give three levels, at the scales 1.00, 0.50 and 0.25.
    ASSERT_TRUE(FindRefPoints(r1, r2, CSurfSearchParams(), vectors, report, nullptr));
    const std::vector<std::string> lines = Lines(report);
    ASSERT_EQ(lines.size(), 23u);
    const char* scales[3] = {"Scale: 1.00", "Scale: 0.50", "Scale: 0.25"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(lines[4 * k], scales[k]);
        EXPECT_EQ(lines[4 * k + 1].rfind("Feature points on first  image = ", 0), 0u);
        EXPECT_EQ(lines[4 * k + 2].rfind("Feature points on second image = ", 0), 0u);
        EXPECT_EQ(lines[4 * k + 3].rfind("Vectors on this scale = ", 0), 0u);
    }
    EXPECT_EQ(lines[12], "");
    EXPECT_EQ(lines[13].rfind("Total vectors detected = ", 0), 0u);
    EXPECT_EQ(lines[14], "");
    EXPECT_EQ(lines[15], "Vectors after filtration = " + std::to_string(vectors.size()));
    EXPECT_EQ(lines[16].rfind("RMSE = ", 0), 0u);
    EXPECT_EQ(lines[16].size(), std::string("RMSE = 0.000000").size()); // identical images fit exactly
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "Affine coefs:");
    EXPECT_EQ(lines[19], "X = a0 + a1*x + a2*y;");
    EXPECT_EQ(lines[20], "Y = b0 + b1*x + b2*y;");
    EXPECT_EQ(lines[21].rfind("X = ", 0), 0u);
    EXPECT_EQ(lines[22].rfind("Y = ", 0), 0u);

    std::set<double> scalesSeen;
    for (const CMatchVector& v : vectors) {
        scalesSeen.insert(v.scale);
        // A vector's full-resolution coordinates are its level coordinates times 1 / scale. At
        // scale 0.25 the step is 4, so x1 and y2 must be multiples of 4.
        const double step = 1.0 / v.scale; // a level-k vector lies on the grid of 2^(k-1) pixels
        EXPECT_EQ(std::fmod(v.x1, step), 0.0);
        EXPECT_EQ(std::fmod(v.y2, step), 0.0);
        // Both rasters are the same picture, so every vector has zero displacement.
        EXPECT_EQ(v.x1, v.x2); // the same picture twice
        EXPECT_EQ(v.y1, v.y2);
    }
    EXPECT_EQ(scalesSeen, (std::set<double>{1.0, 0.5, 0.25}));
}

TEST(FindRefPoints, WindowHalvesWithEveryLevel) {
    // Six levels use the windows 31, 15, 7, 3, 1 and 0 on the smoothed, halved rasters.
    CGrayRaster r1 = TextureRaster(512, 384, 8), r2 = TextureRaster(512, 384, 9);
    // The expected counts repeat the pipeline on the first raster. It is smoothed once with size 5
    // and sigma 1.0, halved before each level after the first, and searched for corners with mask
    // 3, threshold 10 and a cap of 5000. The window is halved each level: 31, 15, 7, 3, 1, 0.
    CGrayRaster level = GaussianSmooth(r1, 5, 1.0);
    std::vector<std::string> expected;
    int window = 31;
    for (int k = 1; k <= 6; ++k) {
        if (k > 1) level = HalveRaster(level);
        std::vector<CIntPoint> corners;
        DetectCorners(level, 3, 10.0, window, 5000, corners);
        expected.push_back("Feature points on first  image = " + std::to_string(corners.size()));
        window /= 2;
    }
    CSurfSearchParams params;
    params.nScales = 6;
    std::vector<CMatchVector> vectors;
    std::string report;
    // Only the first-image lines are compared, since r2 is built from another seed.
    ASSERT_TRUE(FindRefPoints(r1, r2, params, vectors, report, nullptr));
    const std::vector<std::string> lines = Lines(report);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(lines[size_t(4 * k + 1)], expected[size_t(k)]) << k;
    EXPECT_NE(expected[4], expected[5]); // windows 1 and 0 at different sizes still differ in count
}

TEST(SearchJob, FindsPointsOfAKnownSimilarityTransform) {
    const CScene scene;
    // Both orientations must find points. Each chosen image-1 point, passed through Map, must land
    // within 1.5 pixels of its chosen image-2 point.
    for (int orientation : {0, 1}) {
        const CSearchJobResult r =
            RunSearchJob(scene.image1, scene.image2, CSurfSearchParams(), orientation, nullptr);
        ASSERT_EQ(r.m_nResult, SEARCH_POINTS_FOUND) << r.m_strReport;
        EXPECT_FALSE(r.m_bOutOfMemory);
        EXPECT_GT(r.m_nVectors, 5);
        const std::pair<CIntPoint, CIntPoint> pairs[2] = {{r.p11, r.p21}, {r.p12, r.p22}};
        for (const auto& [p1, p2] : pairs) {
            double u, v;
            scene.Map(p1, u, v);
            EXPECT_NEAR(p2.x, u, 1.5) << orientation << ": " << p1.x << "," << p1.y;
            EXPECT_NEAR(p2.y, v, 1.5) << orientation << ": " << p1.x << "," << p1.y;
        }
        // The pair is spread along the seam.
        const int spread = orientation == 0 ? std::abs(r.p12.y - r.p11.y) : std::abs(r.p12.x - r.p11.x);
        EXPECT_GT(spread, 200) << orientation;
    }
}

TEST(SearchJob, SameVectorsOnEveryRunAndThreadCount) {
    const CScene scene;
    std::vector<CMatchVector> first;
    std::string firstReport;
    // Threads run in the order 2, 1, 2. The first run's vectors and report become the reference,
    // and every later run must match them exactly.
    for (int threads : {2, 1, 2}) {
        omp_set_num_threads(threads);
        CGrayRaster r1 = MakeSearchRaster(scene.image1), r2 = MakeSearchRaster(scene.image2);
        std::vector<CMatchVector> vectors;
        std::string report;
        ASSERT_TRUE(FindRefPoints(r1, r2, CSurfSearchParams(), vectors, report, nullptr));
        if (first.empty()) {
            first = vectors;
            firstReport = report;
            ASSERT_GT(first.size(), 5u);
        }
        EXPECT_EQ(vectors, first) << threads;
        EXPECT_EQ(report, firstReport) << threads;
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(SearchJob, ResultCodesOfCancelFlatImagesAndBrokenParameters) {
    CRasterImage flat1, flat2;
    MakeGrayImage(flat1, 100, 80, [](int, int) { return 90.0; });
    MakeGrayImage(flat2, 60, 90, [](int, int) { return 200.0; });
    // Flat images give no corners, hence no vectors and SEARCH_TOO_FEW_VECTORS.
    CSearchJobResult r = RunSearchJob(flat1, flat2, CSurfSearchParams(), 0, nullptr);
    EXPECT_EQ(r.m_nResult, SEARCH_TOO_FEW_VECTORS);
    EXPECT_EQ(r.m_nVectors, 0);
    // Empty, single-pixel and one-row images are searched without trouble and find nothing.
    CRasterImage empty, dot, row;
    MakeGrayImage(dot, 1, 1, [](int, int) { return 10.0; });
    MakeGrayImage(row, 300, 1, [](int x, int) { return x % 7 * 30.0; });
    for (const CRasterImage* image : {&empty, &dot, &row}) {
        // Each degenerate image is passed as image 1, with flat1 as image 2 and orientation 1.
        r = RunSearchJob(*image, flat1, CSurfSearchParams(), 1, nullptr);
        EXPECT_EQ(r.m_nResult, SEARCH_TOO_FEW_VECTORS);
        EXPECT_FALSE(r.m_bOutOfMemory);
    }

    const CScene scene;
    int calls = 0;
    // The callback cancels at its first call. It must be called once, leave the report empty and
    // leave p11 at (-1, -1).
    r = RunSearchJob(scene.image1, scene.image2, CSurfSearchParams(), 0, [&](int) {
        ++calls;
        return 0;
    });
    EXPECT_EQ(r.m_nResult, SEARCH_CANCELED);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(r.m_strReport.empty());
    EXPECT_EQ(r.p11, (CIntPoint{-1, -1}));

    CSurfSearchParams broken;
    broken.nScales = -3;
    broken.nBestCorners = 0;
    broken.cornerMaskSize = -1;
    broken.localMaxMask = -31;
    broken.searchDist = -5.0;
    broken.rmseThreshold = std::nan("");
    CSurfSearchParams clamped = broken;
    // The first Clamp changes values and returns true. The NaN threshold becomes 3.0, and the
    // other fields rise to 1, 1, 1, 0 and 0.0. A second Clamp on values already in range returns
    // false.
    EXPECT_TRUE(clamped.Clamp());
    EXPECT_EQ(clamped.nScales, 1);
    EXPECT_EQ(clamped.nBestCorners, 1);
    EXPECT_EQ(clamped.cornerMaskSize, 1);
    EXPECT_EQ(clamped.localMaxMask, 0);
    EXPECT_EQ(clamped.searchDist, 0.0);
    EXPECT_EQ(clamped.rmseThreshold, 3.0);
    EXPECT_FALSE(clamped.Clamp());
    // The unclamped parameters run as one level, which gives the 15-line report, with one corner
    // per image.
    r = RunSearchJob(scene.image1, scene.image2, broken, 0, nullptr);
    EXPECT_EQ(r.m_nResult, SEARCH_TOO_FEW_VECTORS); // one corner per image cannot give 6 vectors
    EXPECT_EQ(Lines(r.m_strReport).size(), 15u);
}

TEST(SearchJob, SixVectorsAreNeededForAChoice) {
    std::vector<CMatchVector> vectors;
    for (int k = 0; k < 6; ++k)
        vectors.push_back({10.0 * k, 20.0 * k, 10.0 * k + 3, 20.0 * k + 4, 1.0});
    CSearchJobResult five, six;
    // Five vectors are one too few, so p11 keeps its (-1, -1).
    ChooseJobPoints(std::vector<CMatchVector>(vectors.begin(), vectors.begin() + 5), 0, five);
    EXPECT_EQ(five.m_nResult, SEARCH_TOO_FEW_VECTORS);
    EXPECT_EQ(five.p11, (CIntPoint{-1, -1}));
    ChooseJobPoints(vectors, 0, six);
    EXPECT_EQ(six.m_nResult, SEARCH_POINTS_FOUND);
    EXPECT_EQ(six.p11, (CIntPoint{0, 0}));
    // With orientation 0 the pair spans the first and last vectors. The last vector, k = 5, has
    // image-2 position (53, 104).
    EXPECT_EQ(six.p22, (CIntPoint{53, 104}));
    for (CMatchVector& v : vectors)
        v.x1 = 1e6 * v.x1; // every pair spreads far more across than along
    ChooseJobPoints(vectors, 0, six);
    EXPECT_EQ(six.m_nResult, SEARCH_NOT_SELECTABLE);
}

TEST(SearchJob, ARasterTooLargeForTheSearchIsReportedAsOutOfMemory) {
    CRasterImage wide; // one row of 600 million 1-bit pixels: 75 MB that are never touched
    ASSERT_TRUE(wide.Create(600000000u, 1, 1));
    // The job must flag the failure as out of memory, give error text and still return
    // SEARCH_TOO_FEW_VECTORS.
    const CSearchJobResult r = RunSearchJob(wide, wide, CSurfSearchParams(), 0, nullptr);
    EXPECT_TRUE(r.m_bOutOfMemory);
    EXPECT_FALSE(r.m_strError.empty());
    EXPECT_EQ(r.m_nResult, SEARCH_TOO_FEW_VECTORS);
}
