// cv_scans_ref <result> <image1> <image2>: OpenCV's high-level stitcher in SCANS mode (flat
// originals: affine placement) with its default resolutions, the reference of bench/job_compare.sh.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching.hpp>

#include <cstdio>
#include <vector>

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
    return cv::imwrite(argv[1], pano) ? 0 : 7;
}
