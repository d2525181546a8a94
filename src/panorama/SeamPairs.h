// Seams between warped photos found one overlapping pair at a time, so that a job can stop between
// pairs: the library's graph-cut finder cuts all pairs in one call, which takes seconds for many
// photos. The pairs are taken in the library's order (i < j, row by row) and each cut updates the
// masks in place, so the masks come out the same as from that one call. No Qt.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <utility>
#include <vector>

// The pairs (i < j) of images placed at `corners` with `sizes` whose rectangles overlap, in the
// order their seams are cut.
std::vector<std::pair<size_t, size_t>> OverlappingPairs(const std::vector<cv::Point>& corners,
                                                        const std::vector<cv::Size>& sizes);

// Cuts the masks (CV_8U, updated in place) of the images (CV_32FC3) along the colour-cost graph
// cut, pair by pair. pairDone(nDone, nPairs) is called after each pair; when it returns false the
// cutting stops there and this returns false.
bool FindSeamsByPairs(const std::vector<cv::UMat>& images, const std::vector<cv::Point>& corners,
                      std::vector<cv::UMat>& masks, const std::function<bool(size_t, size_t)>& pairDone);
