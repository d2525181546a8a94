// The stitch job: set-up codes, canvas bounds, result depth, hand-computed pixels, failures,
// cancel and progress, and the side-by-side join.
#include "Orvaneer.h"
#include "EngineFixtures.h"
#include "JobProgress.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Turns off smoothing, fill-corner combo stitching and colour correction, so every result pixel is
// a straight copy of one source pixel and can be predicted by hand; all other fields keep the
// COptions defaults, and tests switch on one feature at a time.
COptions PlainOptions() {
    COptions o;
    o.m_bIsSmoothStitchRaster = false;
    o.m_bIsComboStitching = false;
    o.m_nIsUseColorCorrection = 0;
    return o;
}

// At reads the result with alpha, while the fixtures build colours with reserved byte 0; setting
// it to 255 turns an expected source colour into the fully opaque pixel the result holds.
RGBQUAD Opaque(RGBQUAD c) {
    c.rgbReserved = 255;
    return c;
}

// The red and green channels carry the pixel's own coordinates, and blue 7 (here) or 200 (Scene2)
// tells the two sources apart, so each result pixel shows which image and which pixel it came
// from.
RGBQUAD Scene1(int x, int y) {
    return Rgb(x, y, 7);
}
RGBQUAD Scene2(int x, int y) {
    return Rgb(x, y, 200);
}

// Keeps both sources, the result and the stitcher in one object, so the pointers handed to SetUp
// stay valid through the stitch and the later checks; m_nCode holds the last Stitch code and stays
// -1 until a run.
struct CJob {
    std::unique_ptr<CRasterImage> m_image1, m_image2;
    CRasterImage m_result;
    COrvaneer m_orvaneer;
    int m_nCode = -1;

    CJob(std::unique_ptr<CRasterImage> image1, std::unique_ptr<CRasterImage> image2)
        : m_image1(std::move(image1)), m_image2(std::move(image2)) {}
    // Packs the two reference pairs, expects SetUp to return 0, then runs the stitch and stores
    // its code; the progress function is moved into SetUp, and orientation is passed through
    // unchanged.
    int Stitch(C2DPoint p11, C2DPoint p12, C2DPoint p21, C2DPoint p22, const COptions& options,
               JobProgressFn progress = {}, int orientation = 0) {
        const C2DPoint p1[2] = {p11, p12};
        const C2DPoint p2[2] = {p21, p22};
        // Progress reporting is switched on only when a function is given; SetUpCodes shows that
        // on = 1 with an empty function is rejected with code 7.
        const int on = progress ? 1 : 0;
        EXPECT_EQ(m_orvaneer.SetUp(m_image1.get(), m_image2.get(), &m_result, orientation, p1, p2, options,
                                   std::move(progress), on),
                  0);
        return m_nCode = m_orvaneer.Stitch();
    }
    // At reads with alpha, and Covered reads the result's coverage mask, which marks pixels that
    // came from source data rather than background.
    RGBQUAD At(int i, int j) const { return m_result.PixelColor(i, j, true); }
    bool Covered(int i, int j) const { return m_result.MaskBit(i, j); }
};

// Image 1 is 100 x 60; image 2 (100 x h2) is image 1 moved 80 pixels left: p21 - p11 = (-80, 0).
std::unique_ptr<CJob> ShiftedBy80(int h2 = 60) {
    // Image 1 uses Scene1 and image 2 Scene2, so the two sides stay distinguishable; a smaller h2
    // leaves rows under image 2 that only image 1 can fill.
    return std::make_unique<CJob>(MakeTrueColor(100, 60, Scene1), MakeTrueColor(100, h2, Scene2));
}

// The seam is x = 90 in image 1 and x = 10 in image 2 on the same rows, so canvas pixel x on image
// 2's side shows image 2's pixel x - 80.
int Run80(CJob& job, const COptions& options) {
    return job.Stitch({90, 10}, {90, 50}, {10, 10}, {10, 50}, options);
}

// Each case breaks exactly one argument. Codes 1 to 5 follow the argument order, an image that was
// never created counts as missing just like null, and code 7 means reporting is on but no function
// was given.
TEST(Orvaneer, SetUpCodes) {
    auto image = MakeTrueColor(4, 4, Scene1);
    const CRasterImage empty;
    CRasterImage result;
    const C2DPoint p[2] = {{0, 0}, {1, 1}};
    const COptions o;
    const JobProgressFn fn = ReportJobProgress;
    struct {
        const CRasterImage* im1;
        const CRasterImage* im2;
        CRasterImage* res;
        const C2DPoint* p1;
        const C2DPoint* p2;
        JobProgressFn fn;
        int on;
        int expected;
    } cases[] = {
        {nullptr, image.get(), &result, p, p, fn, 1, 1},
        {image.get(), nullptr, &result, p, p, fn, 1, 2},
        {image.get(), image.get(), nullptr, p, p, fn, 1, 3},
        {image.get(), image.get(), &result, nullptr, p, fn, 1, 4},
        {image.get(), image.get(), &result, p, nullptr, fn, 1, 5},
        {image.get(), image.get(), &result, p, p, {}, 1, 7},
        {&empty, image.get(), &result, p, p, fn, 1, 1},
        {image.get(), &empty, &result, p, p, fn, 1, 2},
    };
    for (const auto& t : cases) {
        COrvaneer job;
        EXPECT_EQ(job.SetUp(t.im1, t.im2, t.res, 0, t.p1, t.p2, o, t.fn, t.on), t.expected);
        EXPECT_EQ(job.Stitch(), STITCH_NO_TRANSFORM); // a failed set-up never stitches
    }
    COrvaneer job;
    // The side-by-side set-up numbers its failures the same way: 2 for a missing image 2 and 3 for
    // a missing result.
    EXPECT_EQ(job.SetUpSideBySide(image.get(), nullptr, &result, 0, o), 2);
    EXPECT_EQ(job.SetUpSideBySide(image.get(), image.get(), nullptr, 0, o), 3);
}

// With bImage1 true, p12 equals p11 = (90, 10); with it false, p22 equals p21 = (10, 10). Either
// degenerate pair must stop the job before a result is created.
TEST(Orvaneer, CoincidentReferencePointsAreRejected) {
    for (bool bImage1 : {true, false}) {
        auto job = ShiftedBy80();
        const C2DPoint p12 = bImage1 ? C2DPoint{90, 10} : C2DPoint{90, 50};
        const C2DPoint p22 = bImage1 ? C2DPoint{10, 50} : C2DPoint{10, 10};
        EXPECT_EQ(job->Stitch({90, 10}, p12, {10, 10}, p22, PlainOptions()), STITCH_NO_TRANSFORM);
        EXPECT_FALSE(job->m_result.IsValid());
    }
}

// Left, Top, Right and Bottom are canvas bounds in image-1 pixel coordinates, and the result's
// size must equal their differences. In the -80 case, image 2 spans x 80..180, giving Right 180.
TEST(Orvaneer, CanvasBounds) {
    struct {
        const char* name;
        bool bSmoothing;
        C2DPoint p11, p12, p21, p22;
        int w1, h1, w2, h2;
        int left, top, right, bottom;
    } cases[] = {
        // image 2 starts at image-1 x = 80; pixel centres plus one, or pixel edges: the same canvas
        {"-80 plain", false, {90, 10}, {90, 50}, {10, 10}, {10, 50}, 100, 60, 100, 60, 0, 0, 180, 60},
        {"-80 smoothing", true, {90, 10}, {90, 50}, {10, 10}, {10, 50}, 100, 60, 100, 60, 0, 0, 180, 60},
        // p11 and p12 above image 1 on the line x = 0: image 1 lies on the negative side and adds only
        // its edge x = 0; image 2 (moved 30 right) spans the rest
        {"points outside image 1",
         false,
         {0, -20},
         {0, -5},
         {-30, -20},
         {-30, -5},
         60,
         40,
         50,
         40,
         0,
         0,
         80,
         40},
        // image 2 twice as large (p21p22 half as long), placed below: scale 2 on the canvas
        {"scaled", false, {0, 30}, {40, 30}, {0, 0}, {20, 0}, 40, 40, 20, 10, 0, 0, 40, 49},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CJob job(MakeTrueColor(t.w1, t.h1, Scene1), MakeTrueColor(t.w2, t.h2, Scene2));
        COptions o = PlainOptions();
        o.m_bIsSmoothStitchRaster = t.bSmoothing;
        // Only "scaled" begins with 's', so it is the only case run with orientation 1.
        ASSERT_EQ(job.Stitch(t.p11, t.p12, t.p21, t.p22, o, {}, t.name[0] == 's' ? 1 : 0), STITCH_DONE);
        EXPECT_EQ(job.m_orvaneer.Left(), t.left);
        EXPECT_EQ(job.m_orvaneer.Top(), t.top);
        EXPECT_EQ(job.m_orvaneer.Right(), t.right);
        EXPECT_EQ(job.m_orvaneer.Bottom(), t.bottom);
        EXPECT_EQ(job.m_result.Width(), uint32_t(t.right - t.left));
        EXPECT_EQ(job.m_result.Height(), uint32_t(t.bottom - t.top));
    }
}

// With combo stitching off, pixels on image 2's side that lie outside image 2 become white
// background. With it on, they are filled from image 1 and counted as covered.
TEST(Orvaneer, PlainPixelsAndFillCorners) {
    // Image 2 is only 40 rows high: below it, image 2's side has no pixel of its own.
    for (bool bFill : {false, true}) {
        SCOPED_TRACE(bFill ? "fill corners" : "no fill");
        auto job = ShiftedBy80(40);
        COptions o = PlainOptions();
        o.m_bIsComboStitching = bFill;
        ASSERT_EQ(Run80(*job, o), STITCH_DONE);
        // x = 85 is left of the seam x = 90, so the pixel comes from image 1 unchanged.
        EXPECT_EQ(job->At(85, 20), Opaque(Scene1(85, 20)));
        // 95 - 80 = 15: the same row of image 2, whose pixel (15, 20) is encoded by Scene2.
        EXPECT_EQ(job->At(95, 20), Opaque(Scene2(15, 20)));
        // Row 39 is the last row of the 40-row image 2, and 175 - 80 = 95 lies inside its width of
        // 100.
        EXPECT_EQ(job->At(175, 39), Opaque(Scene2(95, 39)));
        EXPECT_TRUE(job->Covered(95, 20));
        // (95, 50): image 2's side, outside image 2, inside image 1
        EXPECT_EQ(job->At(95, 50), bFill ? Opaque(Scene1(95, 50)) : Opaque(Rgb(255, 255, 255)));
        EXPECT_EQ(job->Covered(95, 50), bFill);
        // (150, 50): neither image
        EXPECT_FALSE(job->Covered(150, 50));
        // The result takes its resolution from image 1.
        EXPECT_EQ(job->m_result.DpiX(), job->m_image1->DpiX());
    }
}

TEST(Orvaneer, CheckerboardOnTransparentBackground) {
    auto job = ShiftedBy80();
    // Clearing the whole mask leaves image 2 with no data, so every pixel right of the seam must
    // come out as background.
    PunchMaskHole(*job->m_image2, 0, 0, 99, 59); // image 2 holds no data: its whole side is background
    COptions o = PlainOptions();
    // With a transparent background, uncovered pixels hold a grey and white checkerboard instead
    // of plain white.
    o.m_nIsTransparentBackground = 1;
    ASSERT_EQ(Run80(*job, o), STITCH_DONE);
    ASSERT_TRUE(job->m_result.HasAlpha());
    struct {
        int i, j, grey;
    } cases[] = {{96, 0, 221},   {104, 0, 255}, {104, 8, 221}, {103, 9, 255},
                 {112, 15, 255}, {113, 6, 221}, {127, 16, 255}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.i << ", " << t.j);
        EXPECT_EQ(job->At(t.i, t.j), (RGBQUAD{uint8_t(t.grey), uint8_t(t.grey), uint8_t(t.grey), 0}));
        EXPECT_FALSE(job->Covered(t.i, t.j));
    }
    // Covered pixels on image 1's side stay fully opaque in the alpha channel.
    EXPECT_EQ(job->At(10, 10).rgbReserved, 255);
}

TEST(Orvaneer, HalfCoveredPixelWithSmoothing) {
    // A vertical seam through the centres of column 10; image 2's side holds no data.
    CJob job(MakeTrueColor(20, 10, [](int, int) { return Rgb(100, 50, 20); }),
             MakeTrueColor(20, 10, [](int, int) { return Rgb(1, 2, 3); }));
    PunchMaskHole(*job.m_image2, 0, 0, 19, 9);
    COptions o = PlainOptions();
    o.m_bIsSmoothStitchRaster = true;
    o.m_nSmoothValue = 4;
    o.m_nIsTransparentBackground = 1;
    // The same reference points in both images give the identity transform. The seam at x = 10.5
    // therefore splits column 10's 4 x 4 samples in half, and the canvas stays 20 pixels wide.
    ASSERT_EQ(job.Stitch({10.5, 0}, {10.5, 9}, {10.5, 0}, {10.5, 9}, o), STITCH_DONE);
    ASSERT_EQ(job.m_result.Width(), 20u);
    // 8 of 16 samples are white background: (8 * 100 + 8 * 255) / 16 = 177.5 -> 178; alpha 255 - 128
    EXPECT_EQ(job.At(10, 5), (RGBQUAD{138, 153, 178, 127}));
    EXPECT_FALSE(job.Covered(10, 5));
    EXPECT_EQ(job.At(9, 5), (RGBQUAD{20, 50, 100, 255})); // all samples on image 1's side
    EXPECT_TRUE(job.Covered(9, 5));
    EXPECT_EQ(job.At(12, 5), (RGBQUAD{255, 255, 255, 0})); // 12 ^ 5 = 9: a white square
    EXPECT_EQ(job.At(0, 0), (RGBQUAD{20, 50, 100, 255}));  // fast path
}

TEST(Orvaneer, ResultDepth) {
    const auto palette = TestPalette(256);
    auto otherPalette = palette;
    // Flipping the lowest red bit of entry 7 makes the "different palettes" case differ in a
    // single bit, so only an exact palette comparison can tell them apart.
    otherPalette[7].rgbRed ^= 1;
    struct {
        const char* name;
        int bpp1, bpp2;
        bool bSamePalette, bSmoothing;
        uint32_t expected;
    } cases[] = {
        {"same 8-bit palettes", 8, 8, true, false, 8},
        {"same palettes, smoothing", 8, 8, true, true, 24},
        {"different palettes", 8, 8, false, false, 24},
        {"8 and 4 bits", 8, 4, true, false, 24},
        {"two-colour palettes always match", 1, 1, false, false, 1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // MakeIndexed reduces x + y modulo 2^bpp, so every index fits the image's depth.
        const auto index = [](int x, int y) { return x + y; };
        CJob job(MakeIndexed(100, 60, t.bpp1, palette, index),
                 MakeIndexed(100, 60, t.bpp2, t.bSamePalette ? palette : otherPalette, index));
        COptions o = PlainOptions();
        o.m_bIsSmoothStitchRaster = t.bSmoothing;
        ASSERT_EQ(Run80(job, o), STITCH_DONE);
        EXPECT_EQ(job.m_result.Bpp(), t.expected);
        // The result stays 8 bits only with equal palettes, the same depth on both sides and
        // smoothing off. In that case image 1's palette must be copied entry for entry.
        if (t.expected == 8) {
            EXPECT_TRUE(std::equal(palette.begin(), palette.end(), job.m_result.Palette()));
        }
    }
}

TEST(Orvaneer, CanvasTooLargeFailsQuickly) {
    // p21p22 is 100000 times shorter than p11p12: image 2 would cover about 10^6 x 10^6 pixels.
    const auto palette = TestPalette(256);
    const auto index = [](int x, int y) { return x ^ y; };
    struct {
        const char* name;
        bool bProgress, bAnswer;
        int nQuestions;
    } cases[] = {{"no progress function: no question", false, true, 0},
                 {"question answered no", true, false, 1},
                 {"question answered yes: retried, fails again", true, true, 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        // Both images are 20 x 20. With a scale of 100000 (see the comment above), the canvas
        // can't be allocated, so every case must end with STITCH_NO_RESULT.
        CJob job(MakeIndexed(20, 20, 8, palette, index), MakeIndexed(20, 20, 8, palette, index));
        int nQuestions = 0;
        std::string strQuestion;
        // Counts the questions and keeps the last text; the answer comes from the case. A question
        // is expected only when a progress function is on.
        job.m_orvaneer.SetQuestionFn([&](const std::string& q) {
            ++nQuestions;
            strQuestion = q;
            return t.bAnswer;
        });
        std::vector<std::string> reports;
        job.m_orvaneer.SetErrorReportFn([&](const std::string& text) { reports.push_back(text); });
        COptions o = PlainOptions();
        o.m_bIsSmoothStitchRaster = true;
        o.m_bIsShowCxImageErrorReport = true;
        // This progress function never cancels, so the failure can come only from the allocation.
        const JobProgressFn progress = t.bProgress ? JobProgressFn([](int) { return 1; }) : JobProgressFn();
        EXPECT_EQ(job.Stitch({0, 0}, {0, 100000}, {0, 0}, {0, 1}, o, progress), STITCH_NO_RESULT);
        EXPECT_FALSE(job.m_result.IsValid());
        EXPECT_FALSE(job.m_result.LastError().empty());
        EXPECT_EQ(nQuestions, t.nQuestions);
        // The container's text is shown first, once, and only where a progress function is on.
        ASSERT_EQ(reports.size(), t.bProgress ? 1u : 0u);
        if (t.bProgress) {
            EXPECT_NE(reports[0].find("memory"), std::string::npos) << reports[0];
        }
        if (nQuestions) {
            EXPECT_EQ(strQuestion,
                      "The images can't be stitched because lack of free memory.\nDo you want try to "
                      "stitch images without raster smoothing?");
        }
        // Smoothing is switched off only when the question was asked and answered yes; the retry
        // without smoothing still fails.
        EXPECT_EQ(job.m_orvaneer.IsSmoothing(), !(t.bAnswer && nQuestions));
    }
}

TEST(Orvaneer, ProgressAndCancel) {
    // Progress may be reported from several threads in any order, so values are collected under a
    // mutex into a multiset and compared without regard to order.
    std::mutex lock;
    std::multiset<int> reported;
    auto job = ShiftedBy80();
    // The counter reaches 10, 20, ..., 60 of 60 rows, and 100 * count / 60 truncates to 16, 33,
    // 50, 66, 83 and 100.
    ASSERT_EQ(job->Stitch({90, 10}, {90, 50}, {10, 10}, {10, 50}, PlainOptions(),
                          [&](int percent) {
                              std::lock_guard<std::mutex> guard(lock);
                              reported.insert(percent);
                              return 1;
                          }),
              STITCH_DONE);
    // Rows 0, 10, ..., 50 of 60 each add 10 rows to the counter.
    EXPECT_EQ(reported, (std::multiset<int>{16, 33, 50, 66, 83, 100}));

    // A progress function that returns 0 cancels the job, and Stitch then returns
    // STITCH_CANCELLED.
    auto cancelled = ShiftedBy80();
    EXPECT_EQ(
        cancelled->Stitch({90, 10}, {90, 50}, {10, 10}, {10, 50}, PlainOptions(), [](int) { return 0; }),
        STITCH_CANCELLED);

    // While g_bJobCancel is false, ReportJobProgress stores the percent in g_nJobProgress and
    // returns 1. Once the flag is true, it returns 0 and leaves the stored 42 in place.
    g_bJobCancel = false;
    EXPECT_EQ(ReportJobProgress(42), 1);
    EXPECT_EQ(g_nJobProgress.load(), 42);
    g_bJobCancel = true;
    EXPECT_EQ(ReportJobProgress(43), 0);
    EXPECT_EQ(g_nJobProgress.load(), 42);
    auto viaShared = ShiftedBy80();
    EXPECT_EQ(viaShared->Stitch({90, 10}, {90, 50}, {10, 10}, {10, 50}, PlainOptions(), ReportJobProgress),
              STITCH_CANCELLED);
    // These flags are global and shared with later tests, so the cancel flag must be cleared
    // again.
    g_bJobCancel = false;
}

// Every way of cancelling must leave the result empty: not valid, with no mask and no alpha, zero
// width, and LastError set to COrvaneer::CANCELLED_TEXT.
TEST(Orvaneer, CancelLeavesNoHalfMadeResult) {
    // Cancelled in the shift fit, in the compositing, with and without alpha, and in a side-by-side
    // join: each time the result holds nothing a caller could take for a picture.
    struct {
        const char* name;
        bool bShift, bTransparent, bSideBySide;
    } const cases[] = {
        {"compositing", false, false, false},
        {"compositing, transparent", false, true, false},
        {"shift fit", true, false, false},
        {"side by side, transparent", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COptions o = PlainOptions();
        o.m_bIsImageShift = c.bShift;
        o.m_nIsTransparentBackground = c.bTransparent ? 1 : 0;
        auto job = ShiftedBy80();
        int nCode = 0;
        // The side-by-side join is cancelled through the global flag. The flag is set only around
        // StitchSideBySide and cleared right after, so later cases and tests run normally.
        if (c.bSideBySide) {
            job->m_orvaneer.SetUpSideBySide(job->m_image1.get(), job->m_image2.get(), &job->m_result, 0, o);
            g_bJobCancel = true;
            nCode = job->m_orvaneer.StitchSideBySide();
            g_bJobCancel = false;
            EXPECT_EQ(nCode, SIDE_BY_SIDE_CANCELLED);
        } else {
            // Here the progress function answers 0 at its first report; with bShift on, this
            // happens during the shift fit.
            nCode = job->Stitch({90, 10}, {90, 50}, {10, 10}, {10, 50}, o, [](int) { return 0; });
            EXPECT_EQ(nCode, STITCH_CANCELLED);
        }
        EXPECT_FALSE(job->m_result.IsValid());
        EXPECT_FALSE(job->m_result.HasMask());
        EXPECT_FALSE(job->m_result.HasAlpha());
        EXPECT_EQ(job->m_result.Width(), 0u);
        EXPECT_EQ(job->m_result.LastError(), COrvaneer::CANCELLED_TEXT);
    }
}

// Each case stitches twice with identical inputs. Only the second run has the feature on, and its
// inputs leave that feature nothing to do, so the two images must match byte for byte.
TEST(Orvaneer, GuardsLeaveTheResultAsWithoutTheFeature) {
    // Each pair must give identical pictures: the second run's feature has nothing defined to do.
    struct {
        const char* name;
        int w2, h2;
        C2DPoint p11, p12, p21, p22;
        int orientation;
        void (*feature)(COptions&);
    } cases[] = {
        // image 2's corners all lie within 3 pixels of the seam line: D = 0, no blending
        {"correction distance 0",
         2,
         60,
         {90, 10},
         {90, 50},
         {0, 10},
         {0, 50},
         0,
         [](COptions& o) { o.m_nIsUseColorCorrection = 1; }},
        // p11 and p12 on one row: the shift index is undefined
        {"shift with equal rows",
         100,
         60,
         {10, 30},
         {60, 30},
         {10, 5},
         {60, 5},
         1,
         [](COptions& o) { o.m_bIsImageShift = true; }},
        {"shift with step 0",
         100,
         60,
         {90, 10},
         {90, 50},
         {10, 10},
         {10, 50},
         0,
         [](COptions& o) { o.m_bIsImageShift = true, o.m_dProfileDelta = 0.0; }},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CJob plain(MakeTrueColor(100, 60, Scene1), MakeTrueColor(t.w2, t.h2, Scene2));
        CJob guarded(MakeTrueColor(100, 60, Scene1), MakeTrueColor(t.w2, t.h2, Scene2));
        COptions o = PlainOptions();
        ASSERT_EQ(plain.Stitch(t.p11, t.p12, t.p21, t.p22, o, {}, t.orientation), STITCH_DONE);
        // The options change only after the plain run, so the guarded run differs from it by the
        // feature alone.
        t.feature(o);
        ASSERT_EQ(guarded.Stitch(t.p11, t.p12, t.p21, t.p22, o, {}, t.orientation), STITCH_DONE);
        // The sizes are compared first, so the memcmp length is valid for both buffers.
        ASSERT_EQ(plain.m_result.ImageBytes(), guarded.m_result.ImageBytes());
        EXPECT_EQ(0,
                  std::memcmp(plain.m_result.Bits(), guarded.m_result.Bits(), plain.m_result.ImageBytes()));
    }
}

// Orientation 0 places image 2 to the right of image 1, and 1 places it below. The shorter side is
// centred, and any odd difference rounds down: (101 - 50) / 2 = 25. Result pixel = image position
// minus (Left, Top); in "right, taller", Top = -50 puts image 1's (0, 0) at row 50.
TEST(Orvaneer, SideBySideCanvases) {
    struct {
        const char* name;
        int orientation, w1, h1, w2, h2;
        int left, top, right, bottom;
        int i2, j2; // result pixel showing image 2's pixel (0, 0)
        int i1, j1; // result pixel showing image 1's pixel (0, 0)
    } cases[] = {
        {"right, smaller", 0, 100, 200, 50, 100, 0, 0, 150, 200, 100, 50, 0, 0},
        {"right, taller", 0, 100, 100, 50, 200, 0, -50, 150, 150, 100, 0, 0, 50},
        {"below, wider", 1, 100, 100, 200, 50, -50, 0, 150, 150, 0, 100, 50, 0},
        {"odd height difference", 0, 100, 101, 50, 50, 0, 0, 150, 101, 100, 25, 0, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        CJob job(MakeTrueColor(t.w1, t.h1, Scene1), MakeTrueColor(t.w2, t.h2, Scene2));
        COptions o = PlainOptions();
        ASSERT_EQ(job.m_orvaneer.SetUpSideBySide(job.m_image1.get(), job.m_image2.get(), &job.m_result,
                                                 t.orientation, o),
                  0);
        ASSERT_EQ(job.m_orvaneer.StitchSideBySide(), SIDE_BY_SIDE_DONE);
        EXPECT_EQ(job.m_orvaneer.Left(), t.left);
        EXPECT_EQ(job.m_orvaneer.Top(), t.top);
        EXPECT_EQ(job.m_result.Width(), uint32_t(t.right - t.left));
        EXPECT_EQ(job.m_result.Height(), uint32_t(t.bottom - t.top));
        EXPECT_EQ(job.At(t.i2, t.j2), Opaque(Scene2(0, 0)));
        EXPECT_EQ(job.At(t.i1, t.j1), Opaque(Scene1(0, 0)));
        EXPECT_TRUE(job.Covered(t.i2, t.j2));
    }
    // Corners beside the smaller image are background with mask 0.
    CJob job(MakeTrueColor(100, 200, Scene1), MakeTrueColor(50, 100, Scene2));
    COptions o = PlainOptions();
    o.m_nIsTransparentBackground = 1;
    job.m_orvaneer.SetUpSideBySide(job.m_image1.get(), job.m_image2.get(), &job.m_result, 0, o);
    ASSERT_EQ(job.m_orvaneer.StitchSideBySide(), SIDE_BY_SIDE_DONE);
    // Image 2 covers x 100..149 and rows 50..149, so (120, 10) above it and (149, 150) below it
    // are background.
    EXPECT_FALSE(job.Covered(120, 10));
    EXPECT_FALSE(job.Covered(149, 150));
    EXPECT_EQ(job.At(120, 10), (RGBQUAD{221, 221, 221, 0})); // (120 ^ 10) % 16 = 2

    // Shared palettes keep the depth; a cancelled job says so.
    const auto palette = TestPalette(16);
    // Image 2 (10 x 10) goes below the 30 x 20 image 1 and is centred: (30 - 10) / 2 = 10 across
    // and 20 down.
    CJob indexed(MakeIndexed(30, 20, 4, palette, [](int x, int) { return x; }),
                 MakeIndexed(10, 10, 4, palette, [](int, int y) { return y; }));
    indexed.m_orvaneer.SetUpSideBySide(indexed.m_image1.get(), indexed.m_image2.get(), &indexed.m_result, 1,
                                       PlainOptions());
    ASSERT_EQ(indexed.m_orvaneer.StitchSideBySide(), SIDE_BY_SIDE_DONE);
    // Both images share a 4-bit palette, so the result keeps 4 bits per pixel.
    EXPECT_EQ(indexed.m_result.Bpp(), 4u);
    EXPECT_EQ(indexed.m_result.PixelIndex(13, 25), 5); // image 2 at (10, 20): its pixel (3, 5)
    // The flag is raised before the second set-up on the same result and lowered after the join,
    // so only this run sees it.
    g_bJobCancel = true;
    indexed.m_orvaneer.SetUpSideBySide(indexed.m_image1.get(), indexed.m_image2.get(), &indexed.m_result, 1,
                                       PlainOptions());
    EXPECT_EQ(indexed.m_orvaneer.StitchSideBySide(), SIDE_BY_SIDE_CANCELLED);
    g_bJobCancel = false;
}

} // namespace

namespace {

TEST(Orvaneer, ArbitraryReferencePointsStayWithinTheCanvas) {
    // Points anywhere around two tiny images, including outside them, on top of each other and in
    // reversed order: every stitch either fails with a code or fills a canvas of its bounds.
    const auto palette = TestPalette(16);
    // One thread: many tiny jobs, and the thread split has its own test.
    const int nThreads = omp_get_max_threads();
    omp_set_num_threads(1);
    uint32_t seed = 12345;
    // A linear congruential step whose bits above the lowest 8 are mapped to -range..range; with
    // range 12, the modulus is 25, giving -12..12.
    const auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(2 * range + 1)) - range;
    };
    for (int n = 0; n < 200; ++n) {
        CJob job(MakeIndexed(6, 5, 4, palette, [](int x, int y) { return x + y; }),
                 MakeTrueColor(5, 7, Scene2));
        COptions o;
        // The options change with different periods (2, 3, 5, 7), so the 200 cases cover many
        // combinations; transparency turns on when n is a multiple of 7.
        o.m_bIsSmoothStitchRaster = n % 2 == 0;
        o.m_nSmoothValue = 2;
        o.m_bIsComboStitching = n % 3 == 0;
        o.m_bIsImageShift = n % 5 == 0;
        o.m_nIsTransparentBackground = n % 7 == 0;
        const C2DPoint p11{double(next(12)), double(next(12))};
        const C2DPoint p12{double(next(12)), double(next(12))};
        const C2DPoint p21{double(next(12)), double(next(12))};
        // Image 2's pair at most 8 times shorter than image 1's keeps the canvases small.
        const double lu = std::hypot(p12.x - p11.x, p12.y - p11.y);
        C2DPoint p22{p21.x + next(12), p21.y + next(12)};
        // If image 2's pair is over 8 times shorter, p22 becomes p21 plus image 1's vector. The
        // pair then has the same length, scale 1. When lu is 0, the test is never true and p22
        // stays as drawn.
        if (std::hypot(p22.x - p21.x, p22.y - p21.y) * 8 < lu)
            p22 = {p21.x + (p12.x - p11.x), p21.y + (p12.y - p11.y)};
        const int code = job.Stitch(p11, p12, p21, p22, o, {}, n % 2);
        // Either pair collapsing to a single point gives the degenerate transform, so no canvas is
        // expected.
        const bool bCoincident = lu == 0 || (p22.x == p21.x && p22.y == p21.y);
        SCOPED_TRACE(testing::Message() << "case " << n);
        if (bCoincident) {
            EXPECT_EQ(code, STITCH_NO_TRANSFORM);
            continue;
        }
        ASSERT_EQ(code, STITCH_DONE);
        const COrvaneer& s = job.m_orvaneer;
        EXPECT_EQ(job.m_result.Width(), uint32_t(s.Right() - s.Left()));
        EXPECT_EQ(job.m_result.Height(), uint32_t(s.Bottom() - s.Top()));
        // The canvas always holds image 1's origin corner.
        EXPECT_LE(s.Left(), 0);
        EXPECT_LE(s.Top(), 0);
        // Every successful stitch must create a coverage mask alongside the result.
        EXPECT_TRUE(job.m_result.HasMask());
    }
    // Restores the thread count saved before the loop.
    omp_set_num_threads(nThreads);
}

} // namespace
