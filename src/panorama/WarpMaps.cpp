/*
 * Builds cv::remap maps from panorama surface pixels back to source pixels. Rows of a region are
 * split across threads, and each runs a library projector's backward mapping. The same pass marks
 * which surface pixels land on a source pixel. BuildWarpMaps sizes the outputs and picks the
 * projector type for the surface. StoredIntrinsics folds a rescaled, bottom-up storage into K, so
 * the same maps read the stored image directly.
 */
#include "WarpMaps.h"

#include <opencv2/stitching/detail/warpers.hpp>

namespace {

template <class P>
void BuildRows(P projector, cv::Rect roi, cv::Size srcSize, cv::Range rows, CWarpMaps& maps) {
    for (int r = rows.start; r < rows.end; ++r) {
        float* pX = maps.m_xmap.ptr<float>(r);
        float* pY = maps.m_ymap.ptr<float>(r);
        uchar* pMask = maps.m_mask.ptr<uchar>(r);
        // The maps are indexed from the region's corner, while the projector takes absolute
        // surface coordinates.
        const float v = float(roi.y + r);
        for (int c = 0; c < roi.width; ++c) {
            float x = 0, y = 0;
            projector.mapBackward(float(roi.x + c), v, x, y);
            pX[c] = x;
            pY[c] = y;
            // Nearest-neighbour sampling rounds the same way.
            const int nX = cvRound(x), nY = cvRound(y);
            // Casting to unsigned turns negatives into huge values, so one comparison per axis
            // checks 0 <= n < size.
            pMask[c] =
                unsigned(nX) < unsigned(srcSize.width) && unsigned(nY) < unsigned(srcSize.height) ? 255 : 0;
        }
    }
}

template <class P>
void BuildAll(float fScale, const cv::Mat& K, const cv::Mat& R, cv::Rect roi, cv::Size srcSize,
              CWarpMaps& maps) {
    P projector;
    projector.scale = fScale;
    projector.setCameraParams(K, R);
    cv::parallel_for_(cv::Range(0, roi.height),
                      [&](const cv::Range& rows) { BuildRows(projector, roi, srcSize, rows, maps); });
}

} // namespace

void BuildWarpMaps(PanoramaSurface surface, float fScale, const cv::Mat& K, const cv::Mat& R, cv::Rect roi,
                   cv::Size srcSize, CWarpMaps& maps) {
    // create keeps existing buffers of the same size and type, so maps reused across calls are not
    // reallocated.
    maps.m_xmap.create(roi.size(), CV_32F);
    maps.m_ymap.create(roi.size(), CV_32F);
    maps.m_mask.create(roi.size(), CV_8U);
    switch (surface) {
    case SURFACE_PLANE:
        return BuildAll<cv::detail::PlaneProjector>(fScale, K, R, roi, srcSize, maps);
    case SURFACE_CYLINDRICAL:
        return BuildAll<cv::detail::CylindricalProjector>(fScale, K, R, roi, srcSize, maps);
    case SURFACE_SPHERICAL:
        return BuildAll<cv::detail::SphericalProjector>(fScale, K, R, roi, srcSize, maps);
    }
}

cv::Mat StoredIntrinsics(const cv::Mat& K, cv::Size size, cv::Size stored) {
    // Pixel centres scale about the image corners, then the rows turn over.
    const double a = double(stored.width) / size.width, b = double(stored.height) / size.height;
    // Example: a size 1000 wide stored 500 wide gives a = 0.5 and an offset of -0.25. Camera
    // pixels 0 and 1 then map to -0.25 and 0.25, straddling stored pixel 0.
    const cv::Matx33d scale(a, 0, (a - 1) / 2, 0, b, (b - 1) / 2, 0, 0, 1);
    // Stored row y becomes height - 1 - y. It works in stored rows, so it comes after the scaling.
    const cv::Matx33d flip(1, 0, 0, 0, -1, stored.height - 1, 0, 0, 1);
    cv::Mat_<double> Kd;
    K.convertTo(Kd, CV_64F);
    cv::Mat result;
    // The product applies K first, then the scaling, then the flip.
    cv::Mat(flip * scale * cv::Matx33d(Kd)).convertTo(result, CV_32F);
    return result;
}
