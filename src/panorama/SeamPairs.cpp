/*
 * Lists the image pairs whose placed rectangles overlap, then runs the colour-cost graph-cut seam
 * finder on one pair at a time, asking the caller after each pair whether to go on.
 * OverlappingPairs fixes the order of the cuts; FindSeamsByPairs hands each pair's two masks to
 * the finder, which narrows them in place.
 */
#include "SeamPairs.h"

#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>

std::vector<std::pair<size_t, size_t>> OverlappingPairs(const std::vector<cv::Point>& corners,
                                                        const std::vector<cv::Size>& sizes) {
    std::vector<std::pair<size_t, size_t>> pairs;
    // Writing i + 1 < size keeps an empty list from wrapping round. n images give at most n(n-1)/2
    // tests: 4 images give 6.
    for (size_t i = 0; i + 1 < corners.size(); ++i)
        for (size_t j = i + 1; j < corners.size(); ++j) {
            cv::Rect roi;
            if (cv::detail::overlapRoi(corners[i], corners[j], sizes[i], sizes[j], roi))
                pairs.emplace_back(i, j);
        }
    return pairs;
}

bool FindSeamsByPairs(const std::vector<cv::UMat>& images, const std::vector<cv::Point>& corners,
                      std::vector<cv::UMat>& masks, const std::function<bool(size_t, size_t)>& pairDone) {
    std::vector<cv::Size> sizes;
    for (const cv::UMat& image : images)
        sizes.push_back(image.size());
    const std::vector<std::pair<size_t, size_t>> pairs = OverlappingPairs(corners, sizes);
    cv::detail::GraphCutSeamFinder finder(cv::detail::GraphCutSeamFinderBase::COST_COLOR);
    for (size_t p = 0; p < pairs.size(); ++p) {
        const auto [i, j] = pairs[p];
        // The UMat headers share their pixels, so the finder's cut lands in `masks`.
        std::vector<cv::UMat> pairMasks{masks[i], masks[j]};
        finder.find({images[i], images[j]}, {corners[i], corners[j]}, pairMasks);
        // The callback runs after the pair's cut. On false, the masks keep the cuts of pairs 1 to
        // p+1 and the later pairs stay uncut.
        if (!pairDone(p + 1, pairs.size())) return false;
    }
    return true;
}
