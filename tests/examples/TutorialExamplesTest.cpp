/*
 * Checks the tutorial example set that WriteTutorialExamples writes. Each file must load with its
 * expected format and size, and views of one task must differ. The bomber roundels must sit on the
 * marked points, BomberRightToLeft must carry the right bomber view onto the left one, and each
 * map view must match the sheet RenderMapSheet draws at its layout place. The set is written once
 * per suite into a mkdtemp folder, every test loads from there through CRasterImage, and the
 * folder is removed afterwards. ImageMagick's identify, when installed, reads one GIF as a second
 * decoder.
 */
#include "TutorialExamples.h"
#include "RasterImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The set is written once into a scratch folder for all tests of this file.
class TutorialExamplesTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable
        // buffer; tmpl.data() gives one.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qm-examples-XXXXXX").string();
        // A failed ASSERT here only returns from SetUpTestSuite and leaves s_bWritten false, so
        // every test then fails in SetUp.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        s_strFolder = tmpl;
        std::string strError;
        s_bWritten = WriteTutorialExamples(s_strFolder, strError);
        ASSERT_TRUE(s_bWritten) << strError;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(s_strFolder, ec);
    }
    // Stops each test at once when the set was not written, instead of letting every load fail on
    // its own.
    void SetUp() override { ASSERT_TRUE(s_bWritten); }

    static std::unique_ptr<CRasterImage> Load(const std::string& strRelative) {
        auto pImage = std::make_unique<CRasterImage>();
        // EXPECT rather than ASSERT because the function returns a value; after a failed load the
        // image object is still returned and the caller's own checks fail on it.
        EXPECT_TRUE(pImage->LoadFile(s_strFolder + "/" + strRelative)) << strRelative;
        return pImage;
    }

    static std::string s_strFolder;
    static bool s_bWritten;
};
std::string TutorialExamplesTest::s_strFolder;
bool TutorialExamplesTest::s_bWritten = false;

RGBQUAD At(const CRasterImage& image, int x, int y) {
    return image.PixelColor(x, y);
}

// What ImageMagick, an independent decoder, reads: "format width height colours".
std::string Identify(const std::string& strPath) {
    // The path is single-quoted so that the space in "Town plan" survives the shell; stderr is
    // discarded, so a missing identify gives empty output.
    const std::string strCommand = "identify -format '%m %w %h %k' '" + strPath + "' 2>/dev/null";
    FILE* pPipe = ::popen(strCommand.c_str(), "r");
    if (!pPipe) return {};
    char buffer[256] = {};
    // One read of at most 255 bytes; only the n bytes actually read become the result.
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pPipe);
    ::pclose(pPipe);
    return std::string(buffer, n);
}

// One expected file: path relative to the scratch folder, format constant, width and height.
struct CExpectedFile {
    const char* m_pszPath;
    uint32_t m_nFormat;
    uint32_t m_nWidth;
    uint32_t m_nHeight;
};

TEST_F(TutorialExamplesTest, EveryFileOfTheTutorialsIsThereWithItsFormatAndSize) {
    const CExpectedFile files[] = {
        {"Drawing/Town plan/town_plan_1.gif", FORMAT_GIF, 640, 480},
        {"Drawing/Town plan/town_plan_2.gif", FORMAT_GIF, 640, 480},
        {"Photo/Golden Horn Bay/1.jpg", FORMAT_JPG, 800, 600},
        {"Photo/Golden Horn Bay/2.jpg", FORMAT_JPG, 800, 600},
        {"Photo/Golden Horn Bay/3.jpg", FORMAT_JPG, 800, 600},
        {"Map/Germany/topLeft.jpg", FORMAT_JPG, 640, 480},
        {"Map/Germany/topRight.jpg", FORMAT_JPG, 640, 480},
        {"Map/Germany/bottomLeft.jpg", FORMAT_JPG, 640, 480},
        {"Map/Germany/bottomRight.jpg", FORMAT_JPG, 640, 480},
        {"Manual/Bomber/bomber_left.tif", FORMAT_TIF, kBomberWidth, kBomberHeight},
        {"Manual/Bomber/bomber_right.tif", FORMAT_TIF, kBomberWidth, kBomberHeight},
    };
    for (const CExpectedFile& file : files) {
        SCOPED_TRACE(file.m_pszPath);
        const std::unique_ptr<CRasterImage> pImage = Load(file.m_pszPath);
        EXPECT_EQ(pImage->Format(), file.m_nFormat);
        EXPECT_EQ(pImage->Width(), file.m_nWidth);
        EXPECT_EQ(pImage->Height(), file.m_nHeight);
    }
    // The drawings are palette images of at most 256 colours, as an independent reader sees them.
    const std::string strGif = Identify(s_strFolder + "/Drawing/Town plan/town_plan_1.gif");
    // Empty output is taken to mean identify is absent; the skip comes after the file checks above
    // have already run.
    if (strGif.empty()) GTEST_SKIP() << "ImageMagick's identify is not available";
    int nWidth = 0, nHeight = 0, nColours = 0;
    char szFormat[16] = {};
    // %15s bounds the format word to szFormat's 16 bytes, and all four fields must be converted.
    ASSERT_EQ(std::sscanf(strGif.c_str(), "%15s %d %d %d", szFormat, &nWidth, &nHeight, &nColours), 4)
        << strGif;
    EXPECT_STREQ(szFormat, "GIF");
    EXPECT_EQ(nWidth, 640);
    EXPECT_EQ(nHeight, 480);
    // %k is the count of unique colours in the image.
    EXPECT_LE(nColours, 256);
}

TEST_F(TutorialExamplesTest, TheViewsOfATaskAreNotCopiesOfEachOther) {
    const char* pairs[][2] = {{"Photo/Golden Horn Bay/1.jpg", "Photo/Golden Horn Bay/2.jpg"},
                              {"Map/Germany/topLeft.jpg", "Map/Germany/bottomRight.jpg"},
                              {"Drawing/Town plan/town_plan_1.gif", "Drawing/Town plan/town_plan_2.gif"}};
    for (const auto& pair : pairs) {
        const std::unique_ptr<CRasterImage> pA = Load(pair[0]), pB = Load(pair[1]);
        int nDifferent = 0;
        // Compares 100 pixels on the diagonal from (100, 100) to (199, 199), inside every view's
        // size; more than half must differ.
        for (int y = 0; y < 100; ++y)
            nDifferent += !(At(*pA, 100 + y, 100 + y) == At(*pB, 100 + y, 100 + y));
        EXPECT_GT(nDifferent, 50) << pair[0];
    }
}

TEST_F(TutorialExamplesTest, BomberRoundelsAreCentredOnTheMarkedPoints) {
    const std::unique_ptr<CRasterImage> pLeft = Load("Manual/Bomber/bomber_left.tif");
    const std::unique_ptr<CRasterImage> pRight = Load("Manual/Bomber/bomber_right.tif");
    const int points[][2] = {{kBomberLeftPoints.m_nX1, kBomberLeftPoints.m_nY1},
                             {kBomberLeftPoints.m_nX2, kBomberLeftPoints.m_nY2},
                             {kBomberRightPoints.m_nX1, kBomberRightPoints.m_nY1},
                             {kBomberRightPoints.m_nX2, kBomberRightPoints.m_nY2}};
    for (int i = 0; i < 4; ++i) {
        // The first two entries of points belong to the left view, the last two to the right view.
        const CRasterImage& image = i < 2 ? *pLeft : *pRight;
        const int x = points[i][0], y = points[i][1];
        SCOPED_TRACE(testing::Message() << "point " << i << " at " << x << "," << y);
        // Red centre, white ring three pixels out on every side, blue ring six out.
        const RGBQUAD centre = At(image, x, y);
        EXPECT_GT(centre.rgbRed, 150);
        EXPECT_LT(centre.rgbGreen, 80);
        // Steps of 3 pixels in the four axis directions; doubling the step reaches the blue ring 6
        // pixels out.
        for (const auto& [dx, dy] : {std::pair{3, 0}, {-3, 0}, {0, 3}, {0, -3}}) {
            const RGBQUAD ring = At(image, x + dx, y + dy);
            EXPECT_GT(ring.rgbGreen, 200);
            const RGBQUAD outer = At(image, x + 2 * dx, y + 2 * dy);
            EXPECT_GT(outer.rgbBlue, 100);
            EXPECT_LT(outer.rgbRed, 80);
        }
    }
}

// Stitching by the marked points is exact: every right-view pixel shows what the left view shows
// at the place the two point pairs map it to (bilinear between left pixels; both views were
// sampled from one scene, so only rounding and the lossless TIFF remain).
TEST_F(TutorialExamplesTest, BomberRightViewMapsOntoTheLeftViewByTheMarkedPoints) {
    const std::unique_ptr<CRasterImage> pLeft = Load("Manual/Bomber/bomber_left.tif");
    const std::unique_ptr<CRasterImage> pRight = Load("Manual/Bomber/bomber_right.tif");
    double dX = 0, dY = 0;
    // First the map itself: each marked right-view point must land on its left-view partner within
    // 1e-9.
    BomberRightToLeft(kBomberRightPoints.m_nX1, kBomberRightPoints.m_nY1, dX, dY);
    EXPECT_NEAR(dX, kBomberLeftPoints.m_nX1, 1e-9);
    EXPECT_NEAR(dY, kBomberLeftPoints.m_nY1, 1e-9);
    BomberRightToLeft(kBomberRightPoints.m_nX2, kBomberRightPoints.m_nY2, dX, dY);
    EXPECT_NEAR(dX, kBomberLeftPoints.m_nX2, 1e-9);
    EXPECT_NEAR(dY, kBomberLeftPoints.m_nY2, 1e-9);

    int nCompared = 0, nMaxDiff = 0;
    // Every third pixel in both directions; rows run from 2 to 8 short of the bottom.
    for (int v = 2; v < kBomberHeight - 8; v += 3)
        for (int u = 0; u < kBomberWidth; u += 3) {
            BomberRightToLeft(u, v, dX, dY);
            // The bilinear step reads ix + 1 and iy + 1, so positions outside the left view or on
            // its last column or row are skipped.
            if (dX < 0 || dY < 0 || dX >= kBomberWidth - 1 || dY >= kBomberHeight - 1) continue;
            // dX and dY are non-negative here, so truncation by int() equals the floor.
            const int ix = int(dX), iy = int(dY);
            const double tx = dX - ix, ty = dY - iy;
            const RGBQUAD p00 = At(*pLeft, ix, iy), p10 = At(*pLeft, ix + 1, iy);
            const RGBQUAD p01 = At(*pLeft, ix, iy + 1), p11 = At(*pLeft, ix + 1, iy + 1);
            const RGBQUAD right = At(*pRight, u, v);
            // The member pointer picks one channel; it interpolates along x on both rows, then
            // along y, rounds, and returns the absolute difference from the right pixel. Example:
            // p00 = 10, p10 = 20, tx = 0.25 gives top = 12.5.
            auto channel = [&](uint8_t RGBQUAD::*c) {
                const double top = p00.*c + (p10.*c - p00.*c) * tx, bottom = p01.*c + (p11.*c - p01.*c) * tx;
                return std::abs(int(std::lround(top + (bottom - top) * ty)) - int(right.*c));
            };
            nMaxDiff = std::max({nMaxDiff, channel(&RGBQUAD::rgbRed), channel(&RGBQUAD::rgbGreen),
                                 channel(&RGBQUAD::rgbBlue)});
            ++nCompared;
        }
    // Enough pairs must be compared for the bound to mean anything, and no channel of any pair may
    // differ by more than 2.
    EXPECT_GT(nCompared, 3000);
    EXPECT_LE(nMaxDiff, 2);
}

// Each map view shows the sheet where the published layout says it was cut: compared with the
// sheet sampled there it differs only by the JPEG coding, and a placement a few pixels off (or
// another view's) differs plainly.
TEST_F(TutorialExamplesTest, MapViewsShowTheSheetWhereTheLayoutPlacesThem) {
    CSceneCanvas scene;
    // The sheet the views are compared against.
    ASSERT_TRUE(RenderMapSheet(scene));
    const char* names[4] = {"topLeft.jpg", "topRight.jpg", "bottomLeft.jpg", "bottomRight.jpg"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(names[i]);
        const std::unique_ptr<CRasterImage> pView = Load(std::string("Map/Germany/") + names[i]);
        ASSERT_EQ(int(pView->Width()), kMapViewWidth);
        ASSERT_EQ(int(pView->Height()), kMapViewHeight);
        // Mean absolute channel difference against the sheet, the view's centre moved by (dx, dy).
        auto difference = [&](double dx, double dy) {
            // The view's rotation, converted from degrees to radians.
            const double a = kMapAngles[i] * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
            // View i sits in column i % 2 and row i / 2 of the layout; for bottomRight (i = 3),
            // one kMapStepX and one kMapStepY are added to the first view's centre.
            const double cx = kMapMargin + kMapViewWidth / 2.0 + (i % 2) * kMapStepX + dx;
            const double cy = kMapMargin + kMapViewHeight / 2.0 + (i / 2) * kMapStepY + dy;
            long nSum = 0, nCount = 0;
            for (int v = 0; v < kMapViewHeight; v += 4)
                for (int u = 0; u < kMapViewWidth; u += 4) {
                    // Offsets from the view's centre, where (W - 1) / 2 is the middle between the
                    // two central pixels; rotating them and adding (cx, cy) gives the sheet
                    // position.
                    const double du = u - (kMapViewWidth - 1) / 2.0, dv = v - (kMapViewHeight - 1) / 2.0;
                    uint8_t rgb[3];
                    SampleScene(scene, cx + du * ca - dv * sa, cy + du * sa + dv * ca, rgb);
                    const RGBQUAD c = At(*pView, u, v);
                    nSum += std::abs(rgb[0] - c.rgbRed) + std::abs(rgb[1] - c.rgbGreen) +
                            std::abs(rgb[2] - c.rgbBlue);
                    nCount += 3;
                }
            // nCount counts channels, so this is the mean difference per channel.
            return double(nSum) / double(nCount);
        };
        const double dAtPlace = difference(0, 0);
        // At the true place the mean must stay under 4 levels, and a shift of 4 pixels in x or y
        // must more than triple it.
        EXPECT_LT(dAtPlace, 4.0);
        EXPECT_GT(difference(4, 0), 3 * dAtPlace);
        EXPECT_GT(difference(0, 4), 3 * dAtPlace);
    }
}

} // namespace
