// The automatic panorama on views of one generated scene, taken by a camera turned by known
// angles with different exposures: every view is found and placed, an unrelated picture is left
// out, cancel leaves no result, each projection gives one.
#include "Panorama.h"
#include "PanoramaScenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace panorama_scenes;

class PanoramaTest : public testing::Test {
  protected:
    // Runs once for the whole suite, so all tests share one folder of generated photos; the
    // process id in its name keeps parallel test processes apart.
    static void SetUpTestSuite() {
        s_dir = std::filesystem::temp_directory_path() / ("qm-pano-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_dir);
        ASSERT_TRUE(WriteTestPhotos(s_dir.string()));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }
    static std::string Path(const std::string& name) { return (s_dir / name).string(); }
    static std::vector<std::string> Views() {
        return {Path("view0.jpg"), Path("view1.jpg"), Path("view2.jpg")};
    }
    // The five arguments are, in order, work megapixels, feature type, match confidence, warp and
    // compose megapixels, all as text; the parse messages are not looked at.
    static CPanoramaParams Params(const char* pszWarp = "spherical") {
        std::vector<std::string> messages;
        return PanoramaParamsFrom("0.5", "orb", "0.3", pszWarp, "1.0", messages);
    }
    // AlphaRow counts rows from the bottom, so the top-down y is turned into Height() - 1 - y
    // before indexing.
    static int Alpha(const CRasterImage& image, uint32_t x, uint32_t y) {
        return image.AlphaRow(image.Height() - 1 - y)[x];
    }

    static std::filesystem::path s_dir;
};
// Out-of-class definition of the static folder path shared by the suite.
std::filesystem::path PanoramaTest::s_dir;

TEST_F(PanoramaTest, EveryViewIsPlacedAndBlendedAtTheRightSpan) {
    CPanoramaResult result;
    MakePanorama(Views(), Params(), nullptr, result);
    ASSERT_EQ(result.m_nCode, PANORAMA_OK) << result.m_strError;
    // m_used holds the indices into the input list of the photos that went into the image.
    EXPECT_EQ(result.m_used, (std::vector<size_t>{0, 1, 2}));
    ASSERT_TRUE(result.m_image.IsValid());
    ASSERT_TRUE(result.m_image.HasAlpha());
    // The views span 36 degrees plus one field of view; on the sphere that is the focal length
    // times the angle in radians. A wrong focal or rotation shows here.
    const double dSpan = (36 + 2 * std::atan(kViewW / 2.0 / kFocal) * 180 / kPi) * kPi / 180 * kFocal;
    // Worked: 2 times atan(200 / 400) is 53.13 degrees; plus 36 that gives 89.13 degrees, or 1.556
    // radians. Times 400 that is about 622 pixels, accepted within 8 percent, about 50 pixels.
    EXPECT_NEAR(result.m_image.Width(), dSpan, 0.08 * dSpan);
    // The height stays near one view's 300 rows, within 45.
    EXPECT_NEAR(result.m_image.Height(), kViewH, 0.15 * kViewH);
    // Covered in the middle, transparent in a corner the sphere leaves out.
    const CRasterImage& image = result.m_image;
    EXPECT_EQ(Alpha(image, image.Width() / 2, image.Height() / 2), 255);
    EXPECT_EQ(Alpha(image, image.Width() / 4, image.Height() / 2), 255);
    // At least one pixel of the top row must be fully transparent.
    int nTransparent = 0;
    for (uint32_t x = 0; x < image.Width(); ++x)
        nTransparent += Alpha(image, x, 0) == 0;
    EXPECT_GT(nTransparent, 0);
}

TEST_F(PanoramaTest, AnUnrelatedPictureIsLeftOut) {
    std::vector<std::string> paths = Views();
    // other.jpg goes in at index 1, so the three views now sit at 0, 2 and 3, which m_used must
    // report.
    paths.insert(paths.begin() + 1, Path("other.jpg"));
    CPanoramaResult result;
    MakePanorama(paths, Params(), nullptr, result);
    ASSERT_EQ(result.m_nCode, PANORAMA_OK) << result.m_strError;
    EXPECT_EQ(result.m_used, (std::vector<size_t>{0, 2, 3}));
}

TEST_F(PanoramaTest, EachProjectionGivesAResult) {
    for (const char* pszWarp : {"spherical", "cylindrical", "plane"}) {
        CPanoramaResult result;
        MakePanorama(Views(), Params(pszWarp), nullptr, result);
        EXPECT_EQ(result.m_nCode, PANORAMA_OK) << pszWarp << ": " << result.m_strError;
        EXPECT_TRUE(result.m_image.IsValid()) << pszWarp;
        EXPECT_GT(result.m_image.Width(), kViewW * 5 / 4) << pszWarp;
    }
}

TEST_F(PanoramaTest, CancelAtAnyStageLeavesNoResult) {
    // The stop values place the cancel in different stages; the callback returns 0, meaning
    // cancel, from the first report at or above the stop value.
    for (int nStopAt : {1, 45, 60, 75, 99}) {
        int nLast = 0;
        CPanoramaResult result;
        MakePanorama(
            Views(), Params(),
            [&](int nPercent) {
                nLast = std::max(nLast, nPercent);
                return nPercent >= nStopAt ? 0 : 1;
            },
            result);
        EXPECT_EQ(result.m_nCode, PANORAMA_CANCELLED) << nStopAt;
        EXPECT_FALSE(result.m_image.IsValid()) << nStopAt;
        // nLast below 100 shows the run stopped before reporting completion.
        EXPECT_LT(nLast, 100) << nStopAt;
    }
}

// Four copies of the three views make 12 photos, and 12 times 11 / 2 gives 66 pairs.
TEST_F(PanoramaTest, CancelIsAnsweredBetweenPairsWhileMatching) {
    // Twelve photos make 66 pairs; matching stops after the first few of them.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        for (const std::string& path : Views())
            paths.push_back(path);
    int nMatchingReports = 0, nLast = 0;
    CPanoramaResult result;
    MakePanorama(
        paths, Params(),
        [&](int nPercent) {
            nLast = std::max(nLast, nPercent);
            // Reports up to 40 percent pass; the first later report cancels, and a count of
            // exactly one shows that no further pair was matched after it.
            if (nPercent <= 40) return 1;
            ++nMatchingReports;
            return 0;
        },
        result);
    EXPECT_EQ(result.m_nCode, PANORAMA_CANCELLED);
    EXPECT_EQ(nMatchingReports, 1);
    // The cancel took effect before progress reached 50 percent.
    EXPECT_LT(nLast, 50);
}

TEST_F(PanoramaTest, CancelIsAnsweredBetweenPairsWhileCuttingSeams) {
    // The three views overlap pairwise; Cancel pressed when the seams start stops after one pair.
    int nSeamReports = 0, nLast = 0;
    CPanoramaResult result;
    MakePanorama(
        Views(), Params(),
        [&](int nPercent) {
            nLast = std::max(nLast, nPercent);
            if (nPercent <= 65) return 1;
            ++nSeamReports;
            return 0;
        },
        result);
    EXPECT_EQ(result.m_nCode, PANORAMA_CANCELLED);
    EXPECT_FALSE(result.m_image.IsValid());
    // One seam report means the cancel stopped the remaining two pairs.
    EXPECT_EQ(nSeamReports, 1);
    EXPECT_LT(nLast, 70);
}

TEST_F(PanoramaTest, TooFewOrUnreadablePhotosAreReported) {
    CPanoramaResult result;
    // A single photo is reported as too few.
    MakePanorama({Path("view0.jpg")}, Params(), nullptr, result);
    EXPECT_EQ(result.m_nCode, PANORAMA_TOO_FEW);
    // Two photos where one matches nothing are also reported as too few.
    MakePanorama({Path("view0.jpg"), Path("other.jpg")}, Params(), nullptr, result);
    EXPECT_EQ(result.m_nCode, PANORAMA_TOO_FEW);
    // A path that does not exist gives CANT_READ, and the error text names the file.
    MakePanorama({Path("view0.jpg"), Path("missing.jpg")}, Params(), nullptr, result);
    EXPECT_EQ(result.m_nCode, PANORAMA_CANT_READ);
    EXPECT_NE(result.m_strError.find("missing.jpg"), std::string::npos);
    EXPECT_FALSE(result.m_image.IsValid());
}

// Each case lists five text inputs, the expected parsed values and the message count. The first
// case's values, 5.0, 0.35, 10.0, orb and spherical, are what unparsable inputs fall back to.
TEST(PanoramaParamsTest, UnparsableValuesFallBackWithAMessage) {
    struct {
        const char *work, *features, *conf, *warp, *compose;
        double dWork, dConf, dCompose;
        const char *pszFeatures, *pszWarp;
        size_t nMessages;
    } const cases[] = {
        {"5.0", "orb", "0.35", "spherical", "10.0", 5.0, 0.35, 10.0, "orb", "spherical", 0},
        {"0.6", "surf", "0.3", "plane", "-1", 0.6, 0.3, -1, "surf", "plane", 0},
        {"abc", "orb", "0.3x", "cylindrical", "", 5.0, 0.35, 10.0, "orb", "cylindrical", 3},
        {"1", "brisk", "0.5", "fisheye", "2", 1.0, 0.5, 2.0, "orb", "spherical", 2},
    };
    // Worked: in the third case, abc, 0.3x and the empty string each fail, giving 5.0, 0.35 and
    // 10.0 with three messages, while orb and cylindrical pass. In the fourth, brisk and fisheye
    // become orb and spherical with two messages. In the second, -1 is kept as it stands.
    for (const auto& c : cases) {
        std::vector<std::string> messages;
        const CPanoramaParams p = PanoramaParamsFrom(c.work, c.features, c.conf, c.warp, c.compose, messages);
        EXPECT_DOUBLE_EQ(p.m_dWorkMegapix, c.dWork) << c.work;
        EXPECT_DOUBLE_EQ(p.m_dMatchConf, c.dConf) << c.conf;
        EXPECT_DOUBLE_EQ(p.m_dComposeMegapix, c.dCompose) << c.compose;
        EXPECT_EQ(p.m_strFeatures, c.pszFeatures);
        EXPECT_EQ(p.m_strWarp, c.pszWarp);
        EXPECT_EQ(messages.size(), c.nMessages) << c.work << " " << c.features << " " << c.warp;
    }
}

} // namespace
