// cv_stitcher_ref <work_megapix> <compose_megapix> <result> <photo>...: OpenCV's high-level stitcher
// in PANORAMA mode at the given resolutions, the reference the panorama benchmark compares with.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/stitching.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr,
                     "usage: cv_stitcher_ref work_megapix compose_megapix result photo1 photo2 ...\n");
        return 2;
    }
    std::vector<cv::Mat> photos;
    for (int i = 4; i < argc; ++i) {
        photos.push_back(cv::imread(argv[i]));
        if (photos.back().empty()) return 4;
    }
    cv::Ptr<cv::Stitcher> stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    stitcher->setRegistrationResol(std::atof(argv[1]));
    stitcher->setCompositingResol(std::atof(argv[2]));
    cv::Mat pano;
    const cv::Stitcher::Status status = stitcher->stitch(photos, pano);
    if (status != cv::Stitcher::OK) {
        std::fprintf(stderr, "stitching failed: %d\n", int(status));
        return 6;
    }
    std::printf("%d x %d\n", pano.cols, pano.rows);
    return cv::imwrite(argv[3], pano) ? 0 : 7;
}
