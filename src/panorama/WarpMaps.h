// Where every pixel of a panorama region comes from in one photo, for cv::remap. The library's
// warpers walk all pixels on one thread; this builds the same maps on all of OpenCV's threads, and
// the coverage mask with them instead of warping a second, all-white picture. No Qt.
#pragma once

#include <opencv2/core.hpp>

enum PanoramaSurface : int { SURFACE_SPHERICAL, SURFACE_CYLINDRICAL, SURFACE_PLANE };

struct CWarpMaps {
    cv::Mat m_xmap, m_ymap; // CV_32F, source pixel coordinates (pixel centres at integers)
    cv::Mat m_mask;         // CV_8U, 255 where the nearest source pixel lies inside the source
};

// Maps for the surface pixels of `roi` (the surface of radius fScale, pixels) of a source image of
// srcSize seen by a camera with intrinsics K and rotation R (3 x 3, CV_32F). K may be any affine
// pixel mapping, so a decoded size that differs from the camera's, or rows stored bottom-up, are
// folded into it rather than resampled or copied first.
void BuildWarpMaps(PanoramaSurface surface, float fScale, const cv::Mat& K, const cv::Mat& R, cv::Rect roi,
                   cv::Size srcSize, CWarpMaps& maps);

// The intrinsics K (3 x 3, any depth) of a camera whose image of `size` is stored as `stored`: the
// same picture at another size, rows bottom-up. CV_32F, for BuildWarpMaps.
cv::Mat StoredIntrinsics(const cv::Mat& K, cv::Size size, cv::Size stored);
