// The parallel warp maps against the library's own warpers: the same source coordinates, the same
// coverage, and the same warped pixels when the photo is read from bottom-up rows at another size.
#include "WarpMaps.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/warpers.hpp>

#include <cmath>

namespace {

struct CCase {
    const char* pszName;
    PanoramaSurface surface;
    cv::Ptr<cv::WarperCreator> creator;
};

std::vector<CCase> Cases() {
    return {{"spherical", SURFACE_SPHERICAL, cv::makePtr<cv::SphericalWarper>()},
            {"cylindrical", SURFACE_CYLINDRICAL, cv::makePtr<cv::CylindricalWarper>()},
            {"plane", SURFACE_PLANE, cv::makePtr<cv::PlaneWarper>()}};
}

// A camera turned about all three axes, focal 300, principal point off centre.
void Camera(cv::Mat& K, cv::Mat& R) {
    K = (cv::Mat_<float>(3, 3) << 300, 0, 95, 0, 300, 68, 0, 0, 1);
    const double a = 0.05, b = 0.3, c = -0.02;
    const cv::Matx33d pitch(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
    const cv::Matx33d yaw(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
    const cv::Matx33d roll(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
    cv::Mat(yaw * pitch * roll).convertTo(R, CV_32F);
}

// Smooth waves in both directions, so that a wrong row or column shows but resampling does not.
cv::Mat Picture(cv::Size size) {
    cv::Mat picture(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            picture.at<cv::Vec3b>(y, x) =
                cv::Vec3b(cv::saturate_cast<uchar>(128 + 100 * std::sin(x / 9.0)),
                          cv::saturate_cast<uchar>(128 + 100 * std::sin(y / 7.0)),
                          cv::saturate_cast<uchar>(128 + 100 * std::sin((x + y) / 13.0)));
    return picture;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

// Mean absolute difference over the three channels where `mask` is set.
double MeanDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff, mask);
    return (m[0] + m[1] + m[2]) / 3;
}

} // namespace

TEST(WarpMapsTest, MapsAndCoverageEqualTheLibraryWarpers) {
    const cv::Size size(190, 140);
    cv::Mat K, R;
    Camera(K, R);
    const cv::Mat white(size, CV_8U, cv::Scalar::all(255));
    for (const CCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        const cv::Ptr<cv::detail::RotationWarper> warper = c.creator->create(280.f);
        cv::Mat xmap, ymap, mask;
        const cv::Rect built = warper->buildMaps(size, K, R, xmap, ymap);
        warper->warp(white, K, R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, mask);
        const cv::Rect roi = warper->warpRoi(size, K, R);
        EXPECT_EQ(roi.tl(), built.tl());
        CWarpMaps maps;
        BuildWarpMaps(c.surface, 280.f, K, R, roi, size, maps);
        EXPECT_LE(MaxDiff(maps.m_xmap, xmap), 1e-3);
        EXPECT_LE(MaxDiff(maps.m_ymap, ymap), 1e-3);
        EXPECT_EQ(MaxDiff(maps.m_mask, mask), 0);
        EXPECT_GT(cv::countNonZero(maps.m_mask), size.area() / 2);
    }
}

TEST(WarpMapsTest, BottomUpRowsAtAnotherSizeWarpLikeTheCameraImage) {
    // The camera sees a 190 x 140 image; it is stored twice as large and bottom-up. Sampling the
    // stored rows through the folded intrinsics matches warping the camera image itself, up to the
    // difference between the two pictures' own pixels.
    const cv::Size size(190, 140), stored(380, 280);
    cv::Mat K, R;
    Camera(K, R);
    const cv::Mat large = Picture(stored);
    cv::Mat camera, bottomUp;
    cv::resize(large, camera, size, 0, 0, cv::INTER_LINEAR);
    cv::flip(large, bottomUp, 0);
    for (const CCase& c : Cases()) {
        SCOPED_TRACE(c.pszName);
        const cv::Ptr<cv::detail::RotationWarper> warper = c.creator->create(280.f);
        cv::Mat expected;
        const cv::Point tl = warper->warp(camera, K, R, cv::INTER_LINEAR, cv::BORDER_REFLECT, expected);
        CWarpMaps maps;
        BuildWarpMaps(c.surface, 280.f, StoredIntrinsics(K, size, stored), R, cv::Rect(tl, expected.size()),
                      stored, maps);
        cv::Mat warped;
        cv::remap(bottomUp, warped, maps.m_xmap, maps.m_ymap, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        ASSERT_EQ(warped.size(), expected.size());
        // Compared where both sample inside, away from the reflected borders.
        cv::Mat inner;
        cv::erode(maps.m_mask, inner, cv::Mat(), cv::Point(-1, -1), 3);
        const double dMean = MeanDiff(warped, expected, inner);
        EXPECT_LT(dMean, 3.0);
        // Read right side up, the same maps give a picture far from the expected one.
        cv::Mat wrong;
        cv::remap(large, wrong, maps.m_xmap, maps.m_ymap, cv::INTER_LINEAR, cv::BORDER_REFLECT);
        EXPECT_GT(MeanDiff(wrong, expected, inner), 10 * dMean);
    }
}
