// Seams cut pair by pair against the library's all-pairs graph cut on a small generated set:
// the same masks, the pairs in the same order, and a stop after a pair leaves the later pairs uncut.
#include "SeamPairs.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>

#include <gtest/gtest.h>

namespace {

// Four overlapping photos as the seam stage sees them: smooth random colours (CV_32FC3, each its
// own) and masks of the covered part of a rotated rectangle, as a warp leaves them.
struct CSeamSet {
    std::vector<cv::UMat> m_images, m_masks;
    std::vector<cv::Point> m_corners;
};

CSeamSet MakeSeamSet() {
    CSeamSet set;
    cv::RNG rng(12345);
    const cv::Point corners[] = {{0, 0}, {70, 8}, {140, -6}, {40, 60}};
    for (int i = 0; i < 4; ++i) {
        cv::Mat noise(90, 120, CV_8UC3), image;
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 3);
        noise.convertTo(image, CV_32F);
        cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
        const cv::RotatedRect shape(cv::Point2f(60, 45), cv::Size2f(112, 80), float(4 * i - 6));
        cv::Point2f points[4];
        shape.points(points);
        std::vector<cv::Point> polygon(points, points + 4);
        cv::fillConvexPoly(mask, polygon, cv::Scalar(255));
        set.m_images.push_back(image.getUMat(cv::ACCESS_READ).clone());
        set.m_masks.push_back(mask.getUMat(cv::ACCESS_READ).clone());
        set.m_corners.push_back(corners[i]);
    }
    return set;
}

std::vector<cv::UMat> Clones(const std::vector<cv::UMat>& masks) {
    std::vector<cv::UMat> clones;
    for (const cv::UMat& mask : masks)
        clones.push_back(mask.clone());
    return clones;
}

bool Same(const cv::UMat& a, const cv::UMat& b) {
    return cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(SeamPairsTest, PairsAreTheOverlappingOnesInRowOrder) {
    const std::vector<cv::Point> corners{{0, 0}, {70, 8}, {140, -6}, {40, 60}, {500, 500}};
    const std::vector<cv::Size> sizes(corners.size(), cv::Size(120, 90));
    const std::vector<std::pair<size_t, size_t>> expected{{0, 1}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(OverlappingPairs(corners, sizes), expected);
}

TEST(SeamPairsTest, PairByPairGivesTheMasksOfOneCallOverAllPairs) {
    const CSeamSet set = MakeSeamSet();
    std::vector<cv::UMat> allAtOnce = Clones(set.m_masks), byPairs = Clones(set.m_masks);
    cv::detail::GraphCutSeamFinder(cv::detail::GraphCutSeamFinderBase::COST_COLOR)
        .find(set.m_images, set.m_corners, allAtOnce);
    std::vector<size_t> reports;
    EXPECT_TRUE(FindSeamsByPairs(set.m_images, set.m_corners, byPairs, [&](size_t nDone, size_t nPairs) {
        reports.push_back(nDone);
        EXPECT_EQ(nPairs, 5u);
        return true;
    }));
    EXPECT_EQ(reports, (std::vector<size_t>{1, 2, 3, 4, 5}));
    for (size_t i = 0; i < set.m_masks.size(); ++i) {
        // The cut must have taken something, or the comparison proves nothing.
        EXPECT_LT(cv::countNonZero(allAtOnce[i]), cv::countNonZero(set.m_masks[i])) << i;
        EXPECT_TRUE(Same(byPairs[i], allAtOnce[i])) << i;
    }
}

TEST(SeamPairsTest, AStopAfterAPairLeavesTheLaterPairsUncut) {
    const CSeamSet set = MakeSeamSet();
    // After (0, 1) photos 2 and 3 are untouched; after (0, 1), (0, 3) photo 2 still is.
    const struct {
        size_t nStopAfter;
        std::vector<bool> cut;
    } cases[] = {{1, {true, true, false, false}}, {2, {true, true, false, true}}};
    for (const auto& c : cases) {
        std::vector<cv::UMat> masks = Clones(set.m_masks);
        size_t nCalls = 0;
        EXPECT_FALSE(FindSeamsByPairs(set.m_images, set.m_corners, masks, [&](size_t nDone, size_t) {
            ++nCalls;
            return nDone < c.nStopAfter;
        }));
        EXPECT_EQ(nCalls, c.nStopAfter);
        for (size_t i = 0; i < masks.size(); ++i)
            EXPECT_EQ(!Same(masks[i], set.m_masks[i]), c.cut[i]) << c.nStopAfter << " " << i;
    }
}

} // namespace
