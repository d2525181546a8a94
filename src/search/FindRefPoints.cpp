/*
 * Runs the reference-point search: both inputs are smoothed and released, then each pyramid level
 * detects corners in both rasters, matches them and appends its vectors scaled to full resolution.
 * After the last level all vectors go through the affine filtration and the fit is written to the
 * report. The progress callback is asked between stages, and an answer of 0 returns false at once.
 */
#include "FindRefPoints.h"

#include "AffineFit.h"
#include "CornerDetector.h"
#include "SurfMatch.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

void AppendFormat(std::string& report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring vsnprintf uses up `args`, so the real formatting needs this second list.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args); // %lf of a wild fit can be long
    va_end(args);
    if (length > 0) {
        const size_t old = report.size();
        // One extra byte holds vsnprintf's terminating zero; the next resize trims it off.
        report.resize(old + size_t(length) + 1);
        std::vsnprintf(report.data() + old, size_t(length) + 1, format, again);
        report.resize(old + size_t(length));
    }
    va_end(again);
}

} // namespace

bool FindRefPoints(CGrayRaster& input1, CGrayRaster& input2, const CSurfSearchParams& params,
                   std::vector<CMatchVector>& vectors, std::string& report,
                   const SearchProgressFn& progress) {
    CSurfSearchParams p = params;
    p.Clamp();
    // The levels are rasters of their own; each input goes as soon as it is smoothed.
    CGrayRaster raster1 = GaussianSmooth(input1, 5, 1.0);
    input1 = CGrayRaster();
    CGrayRaster raster2 = GaussianSmooth(input2, 5, 1.0);
    input2 = CGrayRaster();
    if (progress && progress(10) == 0) return false;

    CSurfFeatureArrays arrays;
    arrays.features1.reserve(size_t(p.nBestCorners));
    arrays.features2.reserve(size_t(p.nBestCorners));
    // Each level has two progress steps of `half` points within 80. For example, nScales 4 gives
    // 10 per step, so the reports run 20, 30, … 90.
    const int half = (80 / p.nScales) / 2;
    int percent = 10;
    double reduction = 1.0;
    int window = p.localMaxMask;
    std::vector<CIntPoint> corners1, corners2;
    std::vector<CMatchVector> level;
    for (int k = 1; k <= p.nScales; ++k) {
        if (k > 1) {
            raster1 = HalveRaster(raster1);
            raster2 = HalveRaster(raster2);
        }
        DetectCorners(raster1, p.cornerMaskSize, p.minCornerness, window, p.nBestCorners, corners1);
        DetectCorners(raster2, p.cornerMaskSize, p.minCornerness, window, p.nBestCorners, corners2);
        // The window shrinks with the rasters, which halve from the second level on.
        window /= 2;
        percent += half;
        if (progress && progress(percent) == 0) return false;

        AppendFormat(report, "Scale: %.2lf\r\n", 1.0 / reduction);
        AppendFormat(report, "Feature points on first  image = %i\r\n", int(corners1.size()));
        AppendFormat(report, "Feature points on second image = %i\r\n", int(corners2.size()));
        // The search distance is given at full resolution, so it is divided by the level's
        // reduction.
        MatchScale(raster1, raster2, p.searchDist / reduction, p.bestMatchesNumber, p.descriptorThreshold,
                   corners1, corners2, arrays, level, report);
        vectors.reserve(vectors.size() + level.size());
        // The level's vectors are in that level's pixels. At reduction 4, x1 = 100 becomes 400,
        // and scale records 0.25.
        for (CMatchVector v : level) {
            v.x1 *= reduction;
            v.y1 *= reduction;
            v.x2 *= reduction;
            v.y2 *= reduction;
            v.scale = 1.0 / reduction;
            vectors.push_back(v);
        }
        reduction *= 2.0;
        percent += half;
        if (progress && progress(percent) == 0) return false;
    }

    AppendFormat(report, "\r\nTotal vectors detected = %i\r\n", int(vectors.size()));
    CAffineFit fit;
    // The vectors of every level are filtered together with one fit.
    FilterVectors(vectors, p.rmseThreshold, fit);
    AppendFormat(report, "\r\nVectors after filtration = %i\r\nRMSE = %lf\r\n", int(vectors.size()),
                 fit.rmse);
    AppendFormat(report,
                 "\r\nAffine coefs:\r\nX = a0 + a1*x + a2*y;\r\nY = b0 + b1*x + b2*y;\r\n"
                 "X = %lf + %lf*x + %lf*y;\r\nY = %lf + %lf*x + %lf*y;\r\n",
                 fit.a0, fit.a1, fit.a2, fit.b0, fit.b1, fit.b2);
    if (progress) progress(100);
    return true;
}
