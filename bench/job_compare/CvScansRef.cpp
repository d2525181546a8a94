// cv_scans_ref <result> <image1> <image2>: OpenCV's high-level stitcher in SCANS mode (flat
// originals: affine placement) with its default resolutions, the reference of bench/job_compare.sh.
// Prints where image 2's corners land in image 1 by the transform it found, one "x y" line each in
// the order top-left, top-right, bottom-left, bottom-right (pixel centres, image-1 pixels).
#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching.hpp>

#include <cstdio>
#include <vector>

namespace {

// Work-scale pixel to panorama plane: the camera's affine matrix after its intrinsics.
cv::Mat PlaneOf(const cv::detail::CameraParams& camera) {
    cv::Mat r;
    camera.R.convertTo(r, CV_64F);
    return r * camera.K().inv();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cv_scans_ref result image1 image2\n");
        return 2;
    }
    std::vector<cv::Mat> images;
    for (int i = 2; i < 4; ++i) {
        images.push_back(cv::imread(argv[i]));
        if (images.back().empty()) return 4;
    }
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::SCANS);
    cv::Mat pano;
    const cv::Stitcher::Status status = stitcher->stitch(images, pano);
    if (status != cv::Stitcher::OK) {
        std::fprintf(stderr, "stitching failed: %d\n", int(status));
        return 6;
    }
    if (!cv::imwrite(argv[1], pano)) return 7;
    const std::vector<int> used = stitcher->component();
    const std::vector<cv::detail::CameraParams> cameras = stitcher->cameras();
    if (used.size() != 2 || cameras.size() != 2) return 0; // one image left out: no placement to print
    // Image 2 to image 1 at the work scale, then full-resolution pixel centres on both sides.
    const cv::Mat m = PlaneOf(cameras[0]).inv() * PlaneOf(cameras[1]);
    const double s = stitcher->workScale();
    const double w = images[1].cols - 1, h = images[1].rows - 1;
    for (const cv::Point2d& corner :
         {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(0, h), cv::Point2d(w, h)}) {
        const cv::Mat p =
            (cv::Mat_<double>(3, 1) << (corner.x + 0.5) * s - 0.5, (corner.y + 0.5) * s - 0.5, 1);
        const cv::Mat q = m * p;
        const double z = q.at<double>(2);
        std::printf("%.3f %.3f\n", (q.at<double>(0) / z + 0.5) / s - 0.5,
                    (q.at<double>(1) / z + 0.5) / s - 0.5);
    }
    return 0;
}
